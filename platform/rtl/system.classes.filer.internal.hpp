// system.classes.filer.internal.hpp: text encoding helpers shared by the parser, the reader, the
// writer and the converters of the form format.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system.hpp"

namespace sys::classes {
class TStream;
}

namespace sys::classes::detail {

bool IsAscii(std::string_view AText) noexcept;
// False (and a partial result) when AText is not valid UTF-8.
bool Utf8ToUtf16(std::string_view AText, std::u16string& AResult);
// False when AText holds a lone surrogate.
bool Utf16ToUtf8(std::u16string_view AText, String& AResult);

// ObjectTextToBinary that also gives, for TReader::SetTextLines, where in the binary each object
// header and property starts and the text line it came from.
void ObjectTextToBinary(TStream* AInput, TStream* AOutput, std::vector<std::pair<std::int64_t, int>>* ALines);

}  // namespace sys::classes::detail
