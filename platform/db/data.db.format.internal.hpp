// data.db.format.internal.hpp: the framework's FormatFloat masks, for the DisplayFormat and
// EditFormat of numeric fields.
#pragma once

#include "system.hpp"

namespace data::db::detail {

// Formats AValue with a FormatFloat mask: up to three ';'-separated sections (positive,
// negative, zero), digit placeholders '0' (always shown) and '#' (shown when significant), '.'
// the decimal point, ',' thousands separators, E+/E-/e+/e- with '0's for an exponent, text in
// quotes or any other character copied. Text before the first placeholder and after the last
// one stays in place. An empty mask gives the shortest round-trip text.
sys::String FormatFloat(std::string_view AFormat, double AValue);

}  // namespace data::db::detail
