// Format, case mapping, comparison and the text conversions of numbers, booleans and dates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "system.sysutils.hpp"
#include "system.variants.hpp"

namespace {

using namespace sys;
using namespace sys::sysutils;

// Lets a table row write its arguments as a braced list. The rows are formatted while the table is
// being built, so an error raised by one of them ends the test before any comparison.
String Fmt(const char* AFormat, TVarRecs AArgs) {
  return Format(AFormat, AArgs);
}

TEST(FormatTest, Specifiers) {
  const String name = "Name";
  struct Case {
    String Got;
    const char* Expected;
  };
  // The precision has a different meaning per specifier: minimum digits for d and x, significant
  // digits for e and g, decimals for f, n and m, and characters, not bytes, for s. Rounding
  // follows the decimal value, so 1.005 gives 1.01 although the double is slightly smaller, and a
  // result of zero loses its minus sign. An explicit index also moves the place where the next
  // plain specifier continues: after index 1 and index 0, the plain one takes argument 1 again,
  // giving b a b. An asterisk consumes an argument as width, precision or index.
  const Case table[] = {
      {Fmt("%d|%5d|%-5d|%.4d|%.4d", {42, 42, 42, 42, -42}), "42|   42|42   |0042|-0042"},
      {Fmt("%d %d", {std::int64_t{-9223372036854775807LL - 1}, 18446744073709551615ULL}),
       "-9223372036854775808 18446744073709551615"},
      {Fmt("%u %u", {-1, 7u}), "4294967295 7"},
      {Fmt("%x %X %.4x %x", {255, 255, 10, -1}), "FF FF 000A FFFFFFFF"},
      {Fmt("%x", {std::int64_t{-1}}), "FFFFFFFFFFFFFFFF"},
      {Fmt("%e|%.3e|%e", {1234.5, -0.000123456, 0.0}),
       "1.23450000000000E+003|-1.23E-004|0.00000000000000E+000"},
      {Fmt("%f|%.0f|%.3f|%f|%f", {3.14159, 2.5, -0.0005, 1e-10, -0.001}), "3.14|3|-0.001|0.00|0.00"},
      {Fmt("%.2f|%.1f|%.1f", {1.005, 0.25, -0.25}), "1.01|0.3|-0.3"},
      {Fmt("%g|%g|%g|%g|%g", {0.1 + 0.2, 1e20, 1.5e-7, 100.0, 123456789012345678.0}),
       "0.3|1E20|1.5E-7|100|1.23456789012346E17"},
      {Fmt("%.3g|%g", {3.14159, 0.0001}), "3.14|0.0001"},
      {Fmt("%n|%.0n|%n|%.1n", {1234567.891, 999.5, -1234.0, 0.04}), "1,234,567.89|1,000|-1,234.00|0.0"},
      {Fmt("%m|%m|%.0m", {1234.5, -1234.5, Currency::FromRaw(12345)}),
       "\xC2\xA4"
       "1,234.50|(\xC2\xA4"
       "1,234.50)|\xC2\xA4"
       "1"},
      {Fmt("%f|%.4f", {Currency::FromRaw(-15), Currency::FromRaw(123456789)}), "0.00|12345.6789"},
      {Fmt("%s|%5s|%-5s|%.2s|%s", {"ab", name, "ab", name, 'c'}), "ab| Name|ab   |Na|c"},
      {Fmt("%.2s|%3s|", {"\xC3\xA9t\xC3\xA9", "\xC3\xA9"}), "\xC3\xA9t|  \xC3\xA9|"},
      {Fmt("%s", {static_cast<const char*>(nullptr)}), ""},
      {Fmt("%p", {reinterpret_cast<const void*>(std::uintptr_t{0xBEEF})}), "000000000000BEEF"},
      {Fmt("100%% %s", {"done"}), "100% done"},
      {Fmt("%1:s %0:s %s", {"a", "b", "c"}), "b a b"},
      {Fmt("%*d|%-*d|%.*f|%*.*f", {4, 7, 3, 7, 1, 2.25, 6, 2, 1.0}), "   7|7  |2.3|  1.00"},
      {Fmt("%*:s", {2, "x", "y"}), "y"},
      {Fmt("%f %g %e",
           {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}),
       "INF -INF NAN"},
      {Fmt("%D %S %F", {1, "s", 1.0}), "1 s 1.00"},
      {Fmt("no args", {}), "no args"},
  };
  for (const Case& c : table) EXPECT_EQ(c.Got, c.Expected);
}

TEST(FormatTest, VariantArguments) {
  // A raw Currency of 25000 is 2.5, as the raw value counts ten-thousandths.
  variants::Variant i(12), s("text"), d(2.5), cur(Currency::FromRaw(25000)), n = variants::Null();
  // Inside a variant an integer is accepted by %s, while a bare int is refused in the test below.
  // Null gives empty text.
  EXPECT_EQ(Format("%d %s %.1f %s %.2f [%s]", {i, s, d, i, cur, n}), "12 text 2.5 12 2.50 []");
  // The content of a text variant is not parsed as a number for %d or %f; a kind that does not fit
  // raises.
  EXPECT_THROW(Format("%d", {s}), EConvertError);
  EXPECT_THROW(Format("%f", {s}), EConvertError);
  EXPECT_THROW(Format("%s", {variants::Variant(TBytes{1})}), EConvertError);
}

TEST(FormatTest, InvalidFormatOrArgument) {
  struct Case {
    const char* Format;
    int Args;  // how many int arguments to pass
  };
  // The rows cover formats that stop too early, an unknown letter, too few arguments, an index
  // past the last argument, a width too large to hold, and arguments of the wrong kind. An int is
  // not widened for the floating-point specifiers, so %f with 7 is an error.
  const Case cases[] = {
      {"%", 1},
      {"abc%", 1},
      {"%d %d", 1},
      {"%q", 1},
      {"%5", 1},
      {"%3:d", 2},
      {"%-", 1},
      {"%.", 1},
      {"%*d", 0},
      {"%s", 1},
      {"%f", 1},
      {"%e", 1},
      {"%g", 1},
      {"%n", 1},
      {"%m", 1},
      {"%p", 1},
      {"%99999999999d", 1},
  };
  for (const Case& c : cases) {
    try {
      // The length of a braced list is fixed in the source, so each number of arguments needs a
      // call of its own.
      if (c.Args == 0)
        Format(c.Format, {});
      else if (c.Args == 1)
        Format(c.Format, {7});
      else
        Format(c.Format, {7, 8});
      ADD_FAILURE() << c.Format << " did not raise";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Format '" + String(c.Format) + "' invalid or incompatible with argument");
    }
  }
  EXPECT_THROW(Format("%d", {1.5}), EConvertError);
  // The asterisk needs an integer; the text in its place is refused although the value after it
  // would fit.
  EXPECT_THROW(Format("%*d", {"x", 1}), EConvertError);
  EXPECT_THROW(Format("%x", {Currency::FromRaw(1)}), EConvertError);
}

TEST(StringsTest, CaseMapping) {
  const struct {
    const char* Text;
    const char* Upper;
    const char* Lower;
  } cases[] = {
      {"abcXYZ 123", "ABCXYZ 123", "abcxyz 123"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // été / ÉTÉ
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                                         // ß has no simple upper case
      {"\xC4\xB0stanbul", "\xC4\xB0STANBUL", "istanbul"},            // İ lowers to i
      {"\xCE\xA3\xCF\x83", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // Σσ
      {"a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // invalid bytes stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCase(c.Text), c.Upper) << c.Text;
    EXPECT_EQ(LowerCase(c.Text), c.Lower) << c.Text;
  }
}

TEST(StringsTest, Comparison) {
  EXPECT_TRUE(SameText("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));
  EXPECT_TRUE(SameText("Field", "fIELD"));
  // Comparison without case expands nothing either, so ß never equals SS.
  EXPECT_FALSE(
      SameText("stra\xC3\x9F"
               "e",
               "STRASSE"));
  EXPECT_FALSE(SameText("ab", "abc"));
  EXPECT_EQ(CompareText("", ""), 0);
  EXPECT_GT(CompareStr("apple", "Banana"), 0);  // ordinal: 'a' > 'B'
  // e is 0x65 and é starts with 0xC3, so bytes above 0x7F must count as larger and not as negative
  // chars.
  EXPECT_LT(CompareStr("e", "\xC3\xA9"), 0);
  EXPECT_EQ(CompareStr("x", "x"), 0);
}

// CompareText maps to simple upper case; AnsiCompareText folds, so more case variants meet.
TEST(StringsTest, FoldedComparisonAgainstUpperCaseComparison) {
  // Two columns, because the functions differ on purpose in the Kelvin and ß rows: upper-casing
  // leaves those characters distinct, and their code points decide the order, while folding makes
  // each pair equal. For invalid bytes both give the same answer.
  const struct {
    const char* A;
    const char* B;
    int Text;  // sign of CompareText
    int Ansi;  // sign of AnsiCompareText
  } cases[] = {
      {"apple", "Banana", -1, -1},
      {"b", "A", 1, 1},
      {"_", "a", 1, 1},  // ASCII letters order as upper case
      {"ab", "ABC", -1, -1},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0, 0},  // été / ÉTÉ
      {"\xE2\x84\xAA", "k", 1, 0},                       // the Kelvin sign folds to K
      {"\xC3\x9F", "\xE1\xBA\x9E", -1, 0},               // ß / ẞ
      {"a\xFF", "a\xF4\x8F\xBF\xBF", 1, 1},              // invalid bytes after U+10FFFF
      {"a\xFE", "A\xFF", -1, -1},                        // and by their value
  };
  // Reduces the results to -1, 0 or 1, so the test relies on their sign and not on their size.
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(CompareText(c.A, c.B)), c.Text) << c.A << " / " << c.B;
    // Swapping the operands must reverse the sign, since sorting needs an order that is the same
    // from both sides.
    EXPECT_EQ(sign(CompareText(c.B, c.A)), -c.Text) << c.B << " / " << c.A;
    EXPECT_EQ(sign(AnsiCompareText(c.A, c.B)), c.Ansi) << c.A << " / " << c.B;
    EXPECT_EQ(sign(AnsiCompareText(c.B, c.A)), -c.Ansi) << c.B << " / " << c.A;
  }
}

TEST(StringsTest, Trim) {
  // Control characters such as \x01 are trimmed like blanks, while the blank between a and b
  // stays.
  const String s = "\t\r\n  a b \x01";
  EXPECT_EQ(Trim(s), "a b");
  EXPECT_EQ(TrimLeft(s), "a b \x01");
  EXPECT_EQ(TrimRight(s), "\t\r\n  a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x");  // non-ASCII is never trimmed
}

TEST(ConvertTest, Integers) {
  const struct {
    const char* Text;
    bool Ok;
    int Value;
  } ints[] = {
      {"0", true, 0},
      {"-17", true, -17},
      {"+5", true, 5},
      {"   42", true, 42},
      {"$FF", true, 255},
      {"0x1f", true, 31},
      {"x10", true, 16},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"$100000000", false, 0},
      {"42 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"1.0", false, 0},
      {"12a", false, 0},
      {"--1", false, 0},
      {"+-1", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : ints) {
    int v = 12345;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
      EXPECT_EQ(StrToInt(c.Text), c.Value);
    } else {
      // For each text that TryStrToInt refuses, the Def form gives the default and the plain form
      // raises, so the three must agree.
      EXPECT_EQ(StrToIntDef(c.Text, -99), -99);
      try {
        StrToInt(c.Text);
        ADD_FAILURE() << c.Text;
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + String(c.Text) + "' is not a valid integer value");
      }
    }
  }
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64(" 4294967296"), 4294967296LL);
  // One above the largest 64-bit value, so the default comes back.
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 7), 7);
  EXPECT_THROW(StrToInt64("x"), EConvertError);
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(-1), "FFFFFFFF");
  // The digit count is a minimum. A negative 64-bit value shows all sixteen digits even when one
  // is asked for, and a negative int shows eight.
  EXPECT_EQ(IntToHex(std::int64_t{-2}, 1), "FFFFFFFFFFFFFFFE");
  EXPECT_EQ(IntToHex(0), "0");
}

TEST(ConvertTest, Floats) {
  const struct {
    double Value;
    const char* Text;
  } out[] = {
      {0.0, "0"},
      {1.5, "1.5"},
      {-2.0, "-2"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1E15"},
      {123456789012345.0, "123456789012345"},
      {1e-4, "0.0001"},
      {1.5e-5, "1.5E-5"},
      {-1e100, "-1E100"},
      {5e-324, "5E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
  };
  for (const auto& c : out) EXPECT_EQ(FloatToStr(c.Value), c.Text) << c.Text;

  const struct {
    const char* Text;
    bool Ok;
    double Value;
  } in[] = {
      {"1.5", true, 1.5},  {" -2.5e3 ", true, -2500},
      {"+.5", true, 0.5},  {"5.", true, 5},
      {"1E-400", true, 0}, {"inf", true, std::numeric_limits<double>::infinity()},
      {"1,5", false, 0},   {"", false, 0},
      {".", false, 0},     {"1e", false, 0},
      {"1e+", false, 0},   {"1e400", false, 0},
      {"0x10", false, 0},  {"1 000", false, 0},
      {"e5", false, 0},    {"--1", false, 0},
  };
  for (const auto& c : in) {
    double v = -1;
    EXPECT_EQ(TryStrToFloat(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    } else {
      try {
        StrToFloat(c.Text);
        ADD_FAILURE() << c.Text;
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + String(c.Text) + "' is not a valid floating point value");
      }
    }
  }
  // The comparison is exact, with no tolerance, because the text must restore the same double. For
  // -0.0 only the value is checked, as -0.0 equals 0.0.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3e200, 123456.789e-300, 9007199254740993.0, -0.0})
    EXPECT_EQ(StrToFloat(FloatToStr(v)), v);
  // NaN differs from itself, so EXPECT_EQ could not show this.
  EXPECT_TRUE(std::isnan(StrToFloat("NAN")));
}

TEST(ConvertTest, CurrencyAndBoolean) {
  const struct {
    std::int64_t Raw;
    const char* Text;
  } curr[] = {
      {0, "0"}, {125000, "12.5"}, {-1, "-0.0001"}, {30000, "3"}, {INT64_MIN, "-922337203685477.5808"}};
  for (const auto& c : curr) {
    EXPECT_EQ(CurrToStr(Currency::FromRaw(c.Raw)), c.Text);
    EXPECT_EQ(StrToCurr(c.Text).Raw(), c.Raw) << c.Text;
  }
  // 1.23455 is 12345.5 ten-thousandths and becomes 12346; the negative amount mirrors it.
  EXPECT_EQ(StrToCurr("1.23455").Raw(), 12346);
  EXPECT_EQ(StrToCurr("-1.23455").Raw(), -12346);
  EXPECT_EQ(StrToCurr("1.5e2").Raw(), 1500000);
  EXPECT_EQ(StrToCurr("0.00004").Raw(), 0);
  // The exponent is beyond the int range here and must still give a clean zero.
  EXPECT_EQ(StrToCurr("1e-9999999999").Raw(), 0);
  EXPECT_EQ(StrToCurr("0e9223372036854775807").Raw(), 0);  // at once, not one step per power of ten
  EXPECT_EQ(StrToCurr("-0.000e+0050000000000500").Raw(), 0);
  // The first text is one ten-thousandth above the largest amount; only its negative fits. The
  // long exponents must be reported as errors and not wrap round to small ones.
  for (const char* bad :
       {"922337203685477.5808", "abc", "1e30", "", "1e9223372036854775807", "0.1e99999999999"}) {
    try {
      StrToCurr(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + String(bad) + "' is not a valid floating point value");
    }
  }
  // 1.5 times 2.25 is 3.375, raw 33750. The product of the raw values carries the factor 10000
  // twice, so one has to be divided out.
  EXPECT_EQ((Currency(1.5) * Currency(2.25)).Raw(), 33750);
  EXPECT_EQ((Currency(1.0) / Currency(3.0)).Raw(), 3333);
  EXPECT_EQ(Currency(0.00005).Raw(), 0);  // ties to even
  // A Currency's double comes back as that Currency, also where the product by 10000 rounds
  // across a half (as -281474976394.439 does), wherever doubles tell amounts apart.
  std::int64_t lost = 0;
  // Each base starts 2000 neighbouring raw amounts. The first range contains -2814749763944390,
  // the raw form of the amount named above, and the last lies just below 2 to the power of 52.
  for (std::int64_t base : {std::int64_t{-2814749763945000}, std::int64_t{2814749763943000},
                            std::int64_t{-1000}, std::int64_t{4503599627360000}})
    for (std::int64_t raw = base; raw < base + 2000 && lost == 0; ++raw)
      if (Currency(Currency::FromRaw(raw).ToDouble()).Raw() != raw) lost = raw;
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(Currency(-1.23456).Raw(), -12346);
  // Amounts that do not fit raise and never wrap round.
  EXPECT_THROW(Currency(1e300), EOverflow);
  EXPECT_THROW(Currency::FromRaw(INT64_MAX) + Currency::FromRaw(1), EOverflow);
  EXPECT_THROW(Currency(1.0) / Currency(), EZeroDivide);

  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false, true), "False");
  const struct {
    const char* Text;
    bool Ok;
    bool Value;
  } bools[] = {{"True", true, true}, {"false", true, false}, {"TRUE", true, true},  {"0", true, false},
               {"-1", true, true},   {"2.5", true, true},    {"yes", false, false}, {"", false, false}};
  for (const auto& c : bools) {
    bool v;
    EXPECT_EQ(TryStrToBool(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  try {
    StrToBool("yes");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'yes' is not a valid boolean value");
  }
}

TEST(DateTimeTest, EncodeDecode) {
  const struct {
    Word Y, M, D, H, N, S, Z;
    double Value;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},       {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},     {1899, 12, 30, 12, 0, 0, 0, 0.5},
      {2000, 2, 29, 18, 0, 0, 0, 36585.75},  {1, 1, 1, 0, 0, 0, 0, -693593.0},
      {9999, 12, 31, 0, 0, 0, 0, 2958465.0}, {2024, 3, 1, 0, 0, 0, 0, 45352.0},
  };
  for (const auto& c : cases) {
    TDateTime dt = EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.Z);
    EXPECT_DOUBLE_EQ(dt.Value, c.Value);
    Word y, m, d, h, n, s, z;
    // Decodes the value from the table and not the encoded result, so that matching mistakes in
    // both directions cannot cancel out.
    DecodeDateTime(TDateTime(c.Value), y, m, d, h, n, s, z);
    EXPECT_EQ(y, c.Y);
    EXPECT_EQ(m, c.M);
    EXPECT_EQ(d, c.D);
    EXPECT_EQ(h, c.H);
  }
  Word h, n, s, z;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, z);
  // Packs the four parts into one number to check them together: 230000000 + 5900000 + 59000 +
  // 999.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 235959999);
  // The time is less than a thousandth of a millisecond short of midnight, so it rounds to 24:00,
  // which must appear as 00:00:00.000.
  DecodeTime(TDateTime(0.99999999999), h, n, s, z);  // rounds into the next day
  EXPECT_EQ(h + n + s + z, 0);

  const struct {
    Word Y, M, D;
  } invalid[] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1}, {2024, 0, 1},
                 {2024, 4, 31}, {0, 1, 1},     {10000, 1, 1}};
  for (const auto& c : invalid) {
    TDateTime dt;
    EXPECT_FALSE(TryEncodeDate(c.Y, c.M, c.D, dt));
    try {
      EncodeDate(c.Y, c.M, c.D);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  try {
    EncodeTime(24, 0, 0, 0);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to time encode");
  }
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  // A month that does not exist gives 0 and raises nothing.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 1)), 6);  // a Friday
  // The day number is -1.25 cut towards zero, -1. Rounding down to -2 would give a Thursday.
  EXPECT_EQ(DayOfWeek(TDateTime(-1.25)), 6);        // 1899-12-29 was a Friday
  double now = Now().Value;
  EXPECT_GT(now, EncodeDate(2020, 1, 1).Value);
  EXPECT_EQ(Date().Value, std::trunc(Date().Value));
}

TEST(DateTimeTest, Text) {
  TDateTime dt = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
  EXPECT_EQ(DateToStr(dt), "2024-03-05");
  // Milliseconds are written only when they are not zero; compare 13:00:00 below.
  EXPECT_EQ(TimeToStr(dt), "07:08:09.045");
  EXPECT_EQ(DateTimeToStr(dt), "2024-03-05 07:08:09.045");
  // At midnight the time is left out altogether.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(TimeToStr(EncodeTime(13, 0, 0, 0)), "13:00:00");
  EXPECT_EQ(DateTimeToStr(TDateTime(-1.25)), "1899-12-29 06:00:00");
  // Covers a time with milliseconds, a negative value, a time without a date, the last second of
  // year 9999 and the first day of year 1.
  for (double v : {dt.Value, -1.25, 0.5, 2958465.999988426, -693593.0})
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(TDateTime(v))).Value, v);
  EXPECT_DOUBLE_EQ(StrToDateTime(" 2024-03-05T07:08 ").Value, EncodeDateTime(2024, 3, 5, 7, 8, 0, 0).Value);
  // The digits after the point are a decimal fraction, so .5 is 500 milliseconds and not 5.
  EXPECT_DOUBLE_EQ(StrToTime("7:08:09.5").Value, EncodeTime(7, 8, 9, 500).Value);
  // A time without a date belongs to day 0, so noon is 0.5.
  EXPECT_DOUBLE_EQ(StrToDateTime("12:00").Value, 0.5);
  // The year is taken as written; no century is added to a short one.
  EXPECT_DOUBLE_EQ(StrToDate("1-1-1").Value, -693593.0);

  // Parse selects the function under test, and Kind is the word its error message must contain.
  const struct {
    const char* Text;
    TDateTime (*Parse)(std::string_view);
    const char* Kind;
  } bad[] = {
      {"2023-02-29", StrToDate, "date"},
      {"2024-3", StrToDate, "date"},
      {"2024/03/05", StrToDate, "date"},
      {"12024-01-01", StrToDate, "date"},
      {"2024-03-05 10:00", StrToDate, "date"},
      {"", StrToDate, "date"},
      {"24:00:00", StrToTime, "time"},
      {"10:60", StrToTime, "time"},
      {"10", StrToTime, "time"},
      {"10:00:00.1234", StrToTime, "time"},
      {"2024-03-05 25:00", StrToDateTime, "date and time"},
      {"2024-03-05x10:00", StrToDateTime, "date and time"},
      {"2024-03-05T", StrToDateTime, "date and time"},
  };
  for (const auto& c : bad) {
    try {
      c.Parse(c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + String(c.Text) + "' is not a valid " + c.Kind);
    }
  }
}

TEST(DateTimeTest, FormatDateTime) {
  TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  const struct {
    const char* Format;
    const char* Expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
      {"yy/m/d h:n:s.z", "24-3-5 14:7:9.45"},
      {"hh:mm", "14:07"},
      {"h \"h\" mm 'min'", "14 h 07 min"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
      {"hh:nn am/pm", "02:07 pm"},
      {"h:nn A/P", "2:07 P"},
      {"h ampm", "2 PM"},
      {"ddddd t tt", "2024-03-05 14:07 14:07:09"},
      {"c", "2024-03-05 14:07:09.045"},
      {"[mm]", "[03]"},
      {"hhh:nnn zz", "14:07 45"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.Format, dt), c.Expected) << c.Format;
  // In twelve-hour form the hour after midnight is 12 and not 0.
  EXPECT_EQ(FormatDateTime("hh am/pm", EncodeTime(0, 30, 0, 0)), "12 am");
}

}  // namespace
