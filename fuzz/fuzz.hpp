// fuzz.hpp: what every fuzz target shares: the check that only documented exceptions escape a
// reader, and a property check that stops the fuzzer with a message naming what broke.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "system.hpp"

namespace fuzz {

// Stops the run: libFuzzer saves the input as a crash.
[[noreturn]] inline void Fail(const char* AWhat, std::string_view ADetail = {}) {
  std::fprintf(stderr, "fuzz property broken: %s%s%.*s\n", AWhat, ADetail.empty() ? "" : ": ",
               static_cast<int>(ADetail.size()), ADetail.data());
  std::abort();
}

inline void Check(bool ACondition, const char* AWhat, std::string_view ADetail = {}) {
  if (!ACondition) Fail(AWhat, ADetail);
}

// Runs AFn. True when it returns; false when it raises one of the documented exception types E...;
// any other framework exception stops the run with its class and message, and anything that is
// not a framework exception escapes, which libFuzzer reports as a crash.
template <class... E, class F>
bool Accepts(F&& AFn) {
  try {
    AFn();
    return true;
  } catch (const sys::Exception& e) {
    if ((... || (dynamic_cast<const E*>(&e) != nullptr))) return false;
    std::fprintf(stderr, "undocumented exception %s: %s\n", e.ClassName(), e.Message().c_str());
    std::abort();
  }
}

// Well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
inline bool IsUtf8(std::string_view S) {
  std::size_t i = 0;
  while (i < S.size()) {
    const auto c = static_cast<unsigned char>(S[i]);
    std::size_t n = c < 0x80                ? 0
                    : c >= 0xC2 && c < 0xE0 ? 1
                    : c >= 0xE0 && c < 0xF0 ? 2
                    : c >= 0xF0 && c < 0xF5 ? 3
                                            : 9;
    if (n == 9 || i + n >= S.size()) return false;
    std::uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(S[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

// Hands out the fuzzer's bytes as small numbers first and the rest as text.
class TInput {
 public:
  TInput(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
  std::uint8_t Byte() {
    if (FPos >= FSize) return 0;
    return FData[FPos++];
  }
  // Up to the next 0 byte (or the end), which is consumed.
  std::string_view Part() {
    std::size_t start = FPos;
    while (FPos < FSize && FData[FPos] != 0) ++FPos;
    std::string_view s(reinterpret_cast<const char*>(FData) + start, FPos - start);
    if (FPos < FSize) ++FPos;
    return s;
  }
  std::string_view Rest() {
    std::string_view s(reinterpret_cast<const char*>(FData) + FPos, FSize - FPos);
    FPos = FSize;
    return s;
  }
  bool AtEnd() const noexcept { return FPos >= FSize; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

}  // namespace fuzz
