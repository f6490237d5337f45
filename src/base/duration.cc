#include "base/duration.h"

#include <cstdint>

namespace base {
namespace {

// Appends `v / 10^digits` as a decimal with up to `digits` decimals, trailing
// zeros (and a bare point) dropped.
void AppendFixed(std::string* out, uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  *out += std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string decimals(digits, '0');
  for (int i = digits - 1; i >= 0; --i) {
    decimals[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  decimals.erase(decimals.find_last_not_of('0') + 1);
  *out += '.';
  *out += decimals;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0";
  std::string out;
  // Work on the magnitude as unsigned so the most negative value still works.
  uint64_t u = static_cast<uint64_t>(ns);
  if (ns < 0) {
    out += '-';
    u = ~u + 1;
  }
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro,
                     kSecond = 1000 * kMilli, kMinute = 60 * kSecond,
                     kHour = 60 * kMinute;
  if (u < kMicro) {
    out += std::to_string(u);
    out += "ns";
  } else if (u < kMilli) {
    AppendFixed(&out, u, 3);
    out += "\xC2\xB5s";  // U+00B5 MICRO SIGN
  } else if (u < kSecond) {
    AppendFixed(&out, u, 6);
    out += "ms";
  } else {
    if (u >= kHour) {
      out += std::to_string(u / kHour);
      out += 'h';
    }
    if (u >= kMinute) {
      out += std::to_string(u / kMinute % 60);
      out += 'm';
    }
    AppendFixed(&out, u % kMinute, 9);
    out += 's';
  }
  return out;
}

}  // namespace base
