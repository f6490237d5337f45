#include "ftp/ftp.h"
// Placeholder until the client lands.
namespace ftp {
void Init() {}
void check(const base::Status&) {}
Connection::Connection(std::string, std::string) {}
Connection::~Connection() {}
void Connection::Connect() {}
void Connection::Type(std::string_view) {}
void Connection::Quit() {}
base::Status Connection::NameList(std::vector<std::string>*) { return {}; }
base::Status Connection::Download(const std::string&, const std::string&) { return {}; }
}  // namespace ftp
