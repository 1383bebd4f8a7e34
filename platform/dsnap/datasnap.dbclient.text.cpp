// datasnap.dbclient.text.cpp: case mapping and comparison of UTF-8 text through utf8proc.
#include <utf8proc.h>

#include "datasnap.dbclient.text.internal.hpp"

namespace datasnap::dbclient::engine {

namespace {

bool IsAscii(std::string_view A) noexcept {
  for (unsigned char c : A)
    if (c >= 0x80) return false;
  return true;
}

unsigned char AsciiLower(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Decodes one code point at AText[APos], advancing APos; an invalid byte decodes as itself.
utf8proc_int32_t Next(std::string_view AText, std::size_t& APos) noexcept {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(AText.data() + APos),
                                  static_cast<utf8proc_ssize_t>(AText.size() - APos), &cp);
  // An invalid byte still advances APos by one, so loops over broken text end. A lone 0xFF yields
  // code point 255, which Append writes as two bytes; mapped text can thus be longer than its
  // input.
  if (n <= 0) {
    cp = static_cast<unsigned char>(AText[APos]);
    ++APos;
  } else {
    APos += static_cast<std::size_t>(n);
  }
  return cp;
}

void Append(utf8proc_int32_t ACp, sys::String& AOut) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(ACp, buf);
  AOut.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

template <class F>
void MapEach(std::string_view AText, sys::String& AOut, F AMap) {
  // The input size is only a first guess, as a mapped code point can take more or fewer bytes than
  // the original.
  AOut.reserve(AOut.size() + AText.size());
  std::size_t i = 0;
  while (i < AText.size()) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    if (c < 0x80) {
      AOut.push_back(static_cast<char>(AMap(c)));
      ++i;
    } else {
      Append(AMap(Next(AText, i)), AOut);
    }
  }
}

}  // namespace

int CompareTextCI(std::string_view A, std::string_view B) {
  const std::size_t n = std::min(A.size(), B.size());
  std::size_t i = 0;
  for (; i < n; ++i) {
    const unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    // Stops at the first position where either text leaves ASCII. All before it matched byte for
    // byte apart from case, so in valid UTF-8 both tails start on a code point boundary.
    if ((a | b) >= 0x80) break;
    const unsigned char la = AsciiLower(a), lb = AsciiLower(b);
    if (la != lb) return la < lb ? -1 : 1;
  }
  // One text ran out with no difference found, so the shorter sorts first: "abc" against "ABCD"
  // gives -1.
  if (i == n && (IsAscii(A.substr(n)) && IsAscii(B.substr(n))))
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
  sys::String fa, fb;
  FoldCase(A.substr(i), fa);
  FoldCase(B.substr(i), fb);
  return CompareText(fa, fb);
}

void FoldCase(std::string_view AText, sys::String& AOut) {
  MapEach(AText, AOut, [](utf8proc_int32_t c) {
    // Maps one code point to one code point, so "ß" does not match "ss".
    return c < 0x80 ? AsciiLower(static_cast<unsigned char>(c)) : utf8proc_tolower(c);
  });
}

void UpperCase(std::string_view AText, sys::String& AOut) {
  MapEach(AText, AOut, [](utf8proc_int32_t c) { return utf8proc_toupper(c); });
}

void LowerCase(std::string_view AText, sys::String& AOut) {
  MapEach(AText, AOut, [](utf8proc_int32_t c) { return utf8proc_tolower(c); });
}

std::size_t CodePointCount(std::string_view AText) noexcept {
  std::size_t count = 0, i = 0;
  while (i < AText.size()) {
    Next(AText, i);
    ++count;
  }
  return count;
}

std::size_t CodePointOffset(std::string_view AText, std::size_t AIndex) noexcept {
  std::size_t i = 0;
  // In "aéb", index 2 gives byte offset 3, since "é" takes two bytes; index 9 stops at the end,
  // offset 4.
  while (AIndex > 0 && i < AText.size()) {
    Next(AText, i);
    --AIndex;
  }
  return i;
}

}  // namespace datasnap::dbclient::engine
