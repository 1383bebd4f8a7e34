// vcl.kqpicture.internal.hpp: the compiled form of a picture and the character functions that the
// compiler and the matcher share.
#pragma once

#include <utf8proc.h>

#include <cstdint>

#include "vcl.kqpicture.hpp"

namespace vcl::kqpicture {

// A byte that is not valid UTF-8 is a character of its own, numbered above every code point.
inline constexpr std::uint32_t kInvalidByte = 0x110000;

enum TOp : std::uint8_t {
  opLiteral,      // the character Char, compared case-insensitively
  opDigit,        // #
  opLetter,       // ?
  opUpperLetter,  // &
  opLowerLetter,  // ~
  opAny,          // @
  opAnyUpper,     // !
  opSplit,        // go on at X, and (later in picture order) at Y
  opJump,         // go on at X; only while compiling
  opMatch,        // the picture ends here
};

struct TkqPicture::TInstr {
  TOp Op = opJump;
  std::uint8_t TextLen = 0;   // literal: length in bytes of its text in the picture
  std::uint32_t TextOff = 0;  // literal: offset of its text in the picture
  std::uint32_t X = 0;        // next position (the preferred one for a split)
  std::uint32_t Y = 0;        // split: the other position
  std::uint32_t Char = 0;     // literal: the character and its simple case mappings
  std::uint32_t Lower = 0;
  std::uint32_t Upper = 0;
};

// Decodes one character at AText (AEnd > AText); ALen receives its length in bytes. Overlong forms,
// surrogates and values above U+10FFFF are not valid: their first byte becomes a character.
inline std::uint32_t DecodeChar(const unsigned char* AText, const unsigned char* AEnd,
                                unsigned& ALen) noexcept {
  const unsigned b0 = AText[0];
  if (b0 < 0x80) {
    ALen = 1;
    return b0;
  }
  const std::ptrdiff_t avail = AEnd - AText;
  auto cont = [&](std::ptrdiff_t i) { return i < avail && (AText[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    ALen = 2;
    return ((b0 & 0x1F) << 6) | (AText[1] & 0x3F);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const std::uint32_t c = ((b0 & 0x0F) << 12) | ((AText[1] & 0x3F) << 6) | (AText[2] & 0x3F);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      ALen = 3;
      return c;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const std::uint32_t c =
        ((b0 & 0x07) << 18) | ((AText[1] & 0x3F) << 12) | ((AText[2] & 0x3F) << 6) | (AText[3] & 0x3F);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      ALen = 4;
      return c;
    }
  }
  ALen = 1;
  return kInvalidByte + b0;
}

inline void EncodeChar(std::uint32_t AChar, String& AOut) {
  if (AChar >= kInvalidByte) {
    AOut.push_back(static_cast<char>(AChar - kInvalidByte));
  } else if (AChar < 0x80) {
    AOut.push_back(static_cast<char>(AChar));
  } else if (AChar < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (AChar >> 6)), static_cast<char>(0x80 | (AChar & 0x3F))};
    AOut.append(b, 2);
  } else if (AChar < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (AChar >> 12)),
                       static_cast<char>(0x80 | ((AChar >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (AChar & 0x3F))};
    AOut.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (AChar >> 18)), static_cast<char>(0x80 | ((AChar >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((AChar >> 6) & 0x3F)), static_cast<char>(0x80 | (AChar & 0x3F))};
    AOut.append(b, 4);
  }
}

// Unicode general category L; an invalid byte is no letter.
inline bool IsLetterChar(std::uint32_t AChar) noexcept {
  if (AChar < 0x80) return ((AChar | 0x20) - 'a') < 26;
  if (AChar >= kInvalidByte) return false;
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(AChar));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

// Simple (one-to-one) case mappings; an invalid byte maps to itself.
inline std::uint32_t ToLowerChar(std::uint32_t AChar) noexcept {
  if (AChar < 0x80) return AChar - 'A' < 26 ? AChar + 32 : AChar;
  if (AChar >= kInvalidByte) return AChar;
  return static_cast<std::uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(AChar)));
}

inline std::uint32_t ToUpperChar(std::uint32_t AChar) noexcept {
  if (AChar < 0x80) return AChar - 'a' < 26 ? AChar - 32 : AChar;
  // utf8proc maps ß to ẞ, which Unicode's simple mapping does not: ß has no one-to-one upper case.
  if (AChar >= kInvalidByte || AChar == 0xDF) return AChar;
  return static_cast<std::uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(AChar)));
}

}  // namespace vcl::kqpicture
