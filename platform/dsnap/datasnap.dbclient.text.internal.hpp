// datasnap.dbclient.text.internal.hpp: UTF-8 text helpers shared by indexes and filter expressions.
#pragma once

#include <string_view>

#include "datasnap.dbclient.hpp"

namespace datasnap::dbclient::engine {

// Case-insensitive three-way comparison (Unicode case folding; ASCII takes a fast path).
DSNAP_API int CompareTextCI(std::string_view A, std::string_view B);
// Byte-wise three-way comparison (the order of code points for valid UTF-8).
inline int CompareText(std::string_view A, std::string_view B) noexcept {
  const int c = A.compare(B);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
// Appends the case-folded form of AText to AOut.
DSNAP_API void FoldCase(std::string_view AText, sys::String& AOut);
DSNAP_API void UpperCase(std::string_view AText, sys::String& AOut);
DSNAP_API void LowerCase(std::string_view AText, sys::String& AOut);
// Number of code points (invalid bytes count as one each).
DSNAP_API std::size_t CodePointCount(std::string_view AText) noexcept;
// Byte offset of code point AIndex (0-based), clamped to the end.
DSNAP_API std::size_t CodePointOffset(std::string_view AText, std::size_t AIndex) noexcept;

}  // namespace datasnap::dbclient::engine
