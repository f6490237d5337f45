#include "base/win32.h"

#include <windows.h>

#include <algorithm>


namespace base {
namespace {

// Conversions go in pieces of at most this many input units: the calls take
// int sizes.
constexpr size_t kPiece = 1 << 20;

}  // namespace

std::wstring Widen(std::string_view utf8) {
  std::wstring out;
  while (!utf8.empty()) {
    size_t take = utf8.size();
    if (take > kPiece) {
      take = kPiece;
      // Never split a character: back off to the start of one.
      while (take > 0 && (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80) --take;
      if (take == 0) take = kPiece;
    }
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(take),
                                  nullptr, 0);
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(take), &out[at], n);
    utf8.remove_prefix(take);
  }
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  std::string out;
  while (!utf16.empty()) {
    size_t take = utf16.size();
    if (take > kPiece) {
      take = kPiece;
      if (IS_HIGH_SURROGATE(utf16[take - 1])) --take;  // keep a pair together
    }
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(take),
                                  nullptr, 0, nullptr, nullptr);
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(take), &out[at], n,
                          nullptr, nullptr);
    utf16.remove_prefix(take);
  }
  return out;
}

std::wstring FilePath(std::string_view path) {
  std::wstring wide = Widen(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.starts_with(L"\\\\?\\")) return wide;
  // Only the folder goes through the system's resolution, which would turn
  // a last name like "CON" into the console device.
  std::wstring folder, name = wide;
  size_t sep = wide.rfind(L'\\');
  if (sep != std::wstring::npos) {
    folder = wide.substr(0, sep + 1);  // "C:\" and "\" stay roots
    name = wide.substr(sep + 1);
  } else if (wide.size() >= 2 && wide[1] == L':') {
    folder = wide.substr(0, 2);  // "C:name": relative to that drive's folder
    name = wide.substr(2);
  }
  if (folder.empty()) folder = L".";
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()),
                                 full.data(), nullptr);
    if (n == 0) return wide;  // the call will fail on it and say why
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.empty() || full.back() != L'\\') full += L'\\';
  full += name;
  if (full.starts_with(L"\\\\.\\")) return full;  // a device path as given
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

unsigned long WriteAll(void* handle, std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    DWORD take = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(handle, data.data(), take, &put, nullptr)) return ::GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;  // no progress: never spin on it
    data.remove_prefix(put);
  }
  return 0;
}

std::string ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0) {
    out = Narrow(std::wstring_view(text, n));
    // MAX_WIDTH_MASK turns line ends into spaces; the text still ends
    // with a period and blanks.
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  }
  if (text != nullptr) ::LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

}  // namespace base
