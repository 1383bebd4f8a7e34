// system.classes.filer.internal.hpp: text encoding helpers shared by the parser, the reader, the
// writer and the converters of the form format.
#pragma once

#include <string>
#include <string_view>

#include "system.hpp"

namespace sys::classes::detail {

bool IsAscii(std::string_view AText) noexcept;
// False (and a partial result) when AText is not valid UTF-8.
bool Utf8ToUtf16(std::string_view AText, std::u16string& AResult);
// False when AText holds a lone surrogate.
bool Utf16ToUtf8(std::u16string_view AText, String& AResult);

}  // namespace sys::classes::detail
