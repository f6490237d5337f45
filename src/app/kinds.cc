#include "app/kinds.h"

#include <initializer_list>

namespace app {

std::string_view Extension(std::string_view filename) {
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view tail = filename.substr(dot);
  if (tail.find_first_of("/\\") != std::string_view::npos) return {};
  return tail;
}

namespace {

bool ExtensionIn(std::string_view filename,
                 std::initializer_list<std::string_view> exts) {
  std::string_view ext = Extension(filename);
  for (std::string_view e : exts)
    if (ext == e) return true;
  return false;
}

bool All(std::string_view) { return true; }
bool Tp(std::string_view f) { return ExtensionIn(f, {".tp"}); }
bool Ls(std::string_view f) { return ExtensionIn(f, {".ls"}); }
bool Vr(std::string_view f) { return ExtensionIn(f, {".vr"}); }
bool Va(std::string_view f) { return ExtensionIn(f, {".va"}); }
bool Sv(std::string_view f) { return ExtensionIn(f, {".sv"}); }
bool Vision(std::string_view f) {
  return ExtensionIn(f, {".vd", ".vda", ".zip"});
}
bool App(std::string_view f) {
  return ExtensionIn(f, {".tp"}) || f == "numreg.vr" || f == "posreg.vr";
}
bool Ascii(std::string_view f) {
  return ExtensionIn(f, {".ls", ".va", ".dat", ".dg", ".xml"});
}
bool Bin(std::string_view f) {
  return ExtensionIn(f, {".zip", ".sv", ".tp", ".vr"});
}

}  // namespace

const Kind kKinds[10] = {
    {"all", "*.*", All},
    {"tp", "*.tp", Tp},
    {"ls", "*.ls", Ls},
    {"vr", "*.vr", Vr},
    {"va", "*.va", Va},
    {"sv", "*.sv", Sv},
    {"vision", "*.vd, *.vda, *.zip", Vision},
    {"app", "*.tp, numreg.vr, posreg.vr", App},
    {"ascii", "*.ls, *.va, *.dat, *.dg, *.xml", Ascii},
    {"bin", "*.zip, *.sv, *.tp, *.vr", Bin},
};

}  // namespace app
