// Against a real FTP server: list and download files byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "ftp/connection.h"
#include "ftp/ftp.h"
#include "testing/pyftpd.h"
#include "testing/files.h"
#include "testing/output_files.h"

namespace {

namespace fs = std::filesystem;

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb || fs::file_size(a) != fs::file_size(b)) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount() ||
        !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return true;
}

TEST(PyFtpdTest, ListsAndDownloadsByteForByte) {
  ASSERT_TRUE(ftp::Init().ok());
  testing_util::TempDir served, local;
  std::mt19937 gen(7);
  auto make = [&](const std::string& name, size_t size) {
    std::ofstream f(served.path() / name, std::ios::binary);
    std::string chunk(1 << 16, '\0');
    for (size_t left = size; left > 0;) {
      for (char& ch : chunk) ch = static_cast<char>(gen());
      size_t n = std::min(left, chunk.size());
      f.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  };
  make("empty.bin", 0);
  make("one.bin", 1);
  make("prog.tp", 4096);
  make("with space.va", 12345);
  make("big.bin", 50u << 20);
  testing_util::WriteFile(served.path() / "lines.ls", "a\nb\r\nc\r");  // no EOL fix-up

  testing_util::PyFtpd server("127.0.0.1", served.path());
  ASSERT_TRUE(server.ready()) << server.error();

  ftp::Connection conn("127.0.0.1", server.port_text());
  ASSERT_TRUE(conn.Connect().ok());
  ftp::Listing listing;
  base::Status st = conn.NameList(&listing);
  ASSERT_TRUE(st.ok()) << st.text();
  std::vector<std::string> files(listing.begin(), listing.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"big.bin", "empty.bin", "lines.ls",
                                             "one.bin", "prog.tp", "with space.va"}));
  ASSERT_TRUE(conn.Type("I").ok());
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    testing_util::DiskFile file((local.path() / name).string());
    ASSERT_TRUE(file.ok());
    st = conn.Download(name, file);
    ASSERT_TRUE(st.ok()) << st.text();
    EXPECT_TRUE(SameBytes(served.path() / name, local.path() / name));
  }
  testing_util::MemoryFile missing;
  st = conn.Download("missing.bin", missing);
  EXPECT_EQ(st.text().rfind("550 ", 0), 0u) << st.text();
  ASSERT_TRUE(conn.Quit().ok());
}

}  // namespace
