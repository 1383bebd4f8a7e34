// Variant: construction, conversions to every accessor type, VarAsType and comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "alloc_failure.hpp"
#include "system.sysutils.hpp"
#include "system.variants.hpp"

namespace {

using namespace sys;
using namespace sys::variants;
using sys::sysutils::CurrToStr;
using sys::sysutils::FloatToStr;
using sys::sysutils::IntToStr;

// The result of a conversion as text, or "!" and the message of the error it raised.
String Try(const std::function<String()>& AConvert) {
  // Only EVariantError and what derives from it becomes text. Any other exception passes through
  // and fails the test that called it. The "!" keeps a raised message apart from a converted value
  // that happens to read the same.
  try {
    return AConvert();
  } catch (const EVariantError& e) {
    return "!" + e.Message();
  }
}

// Pairs an accessor with the way its result is turned into text. Name has to be the type name the
// library puts into its cast errors, since CastMsg is built from it.
struct TTarget {
  const char* Name;
  std::function<String(const Variant&)> Convert;
};

// The order here is the column order of Row::Expected in ConversionTable, which is matched by
// index, so a new or moved entry needs the same change in each row. The string result is put in
// quotes so that an empty text or a leading blank shows. Dates are compared as their day number.
const TTarget kTargets[] = {
    {"Integer", [](const Variant& V) { return IntToStr(V.AsInteger()); }},
    {"Int64", [](const Variant& V) { return IntToStr(V.AsInt64()); }},
    {"Double", [](const Variant& V) { return FloatToStr(V.AsDouble()); }},
    {"Boolean", [](const Variant& V) { return String(V.AsBoolean() ? "True" : "False"); }},
    {"UnicodeString", [](const Variant& V) { return "'" + V.AsString() + "'"; }},
    {"Currency", [](const Variant& V) { return CurrToStr(V.AsCurrency()); }},
    {"Date", [](const Variant& V) { return FloatToStr(V.AsDateTime().Value); }},
};

// Starts with "!" because the result is compared with what Try returns. AFrom is the type the
// variant holds and ATo the type asked for.
String CastMsg(const char* AFrom, const char* ATo) {
  return String("!Could not convert variant of type (") + AFrom + ") into type (" + ATo + ")";
}

TEST(VariantTest, ConversionTable) {
  const char* const ovf = "!Variant overflow";
  struct Row {
    Variant Value;
    const char* TypeName;
    String Expected[7];  // Integer, Int64, Double, Boolean, UnicodeString, Currency, Date
  };
  // Halves round to the even neighbour: 1.5 and 2.5 both give 2. True counts as -1 in each numeric
  // column. A Currency holds ten-thousandths, so raw 12345 is 1.2345. A date is a day number with
  // the time as its fraction: 45352.5 is noon on 2024-03-01. A "$" text is read as hex by the two
  // integer accessors only, so "$10" is 16 there and a cast error for Double. Text in date form
  // converts to Date but to no number.
  const Row rows[] = {
      {Unassigned(), "Empty", {"0", "0", "0", "False", "''", "0", "0"}},
      {Variant(true), "Boolean", {"-1", "-1", "-1", "True", "'True'", "-1", "-1"}},
      {Variant(false), "Boolean", {"0", "0", "0", "False", "'False'", "0", "0"}},
      {Variant(short{-5}), "Smallint", {"-5", "-5", "-5", "True", "'-5'", "-5", "-5"}},
      {Variant(static_cast<unsigned char>(200)),
       "Byte",
       {"200", "200", "200", "True", "'200'", "200", "200"}},
      {Variant(std::int64_t{5000000000}),
       "Int64",
       {ovf, "5000000000", "5000000000", "True", "'5000000000'", "5000000000", "5000000000"}},
      {Variant(std::numeric_limits<std::uint64_t>::max()),
       "UInt64",
       {ovf, ovf, "1.8446744073709552E19", "True", "'18446744073709551615'", ovf, "1.8446744073709552E19"}},
      {Variant(1.5f), "Single", {"2", "2", "1.5", "True", "'1.5'", "1.5", "1.5"}},
      {Variant(2.5), "Double", {"2", "2", "2.5", "True", "'2.5'", "2.5", "2.5"}},
      {Variant(0.1), "Double", {"0", "0", "0.1", "True", "'0.1'", "0.1", "0.1"}},
      {Variant(1e300), "Double", {ovf, ovf, "1E300", "True", "'1E300'", ovf, "1E300"}},
      {Variant(Currency::FromRaw(12345)),
       "Currency",
       {"1", "1", "1.2345", "True", "'1.2345'", "1.2345", "1.2345"}},
      {Variant(TDateTime(45352.5)),
       "Date",
       {"45352", "45352", "45352.5", "True", "'2024-03-01 12:00:00'", "45352.5", "45352.5"}},
      {Variant("12"), "UnicodeString", {"12", "12", "12", "True", "'12'", "12", "12"}},
      {Variant(" 2.5"), "UnicodeString", {"2", "2", "2.5", "True", "' 2.5'", "2.5", "2.5"}},
      {Variant("$10"),
       "UnicodeString",
       {"16", "16", CastMsg("UnicodeString", "Double"), CastMsg("UnicodeString", "Boolean"), "'$10'",
        CastMsg("UnicodeString", "Currency"), CastMsg("UnicodeString", "Date")}},
      {Variant("true"),
       "UnicodeString",
       {CastMsg("UnicodeString", "Integer"), CastMsg("UnicodeString", "Int64"),
        CastMsg("UnicodeString", "Double"), "True", "'true'", CastMsg("UnicodeString", "Currency"),
        CastMsg("UnicodeString", "Date")}},
      {Variant("2024-03-01"),
       "UnicodeString",
       {CastMsg("UnicodeString", "Integer"), CastMsg("UnicodeString", "Int64"),
        CastMsg("UnicodeString", "Double"), CastMsg("UnicodeString", "Boolean"), "'2024-03-01'",
        CastMsg("UnicodeString", "Currency"), "45352"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VarTypeAsText(r.Value.VarType()), r.TypeName);
    // The bound 7 is the length of both kTargets and Expected; change the three together.
    for (int t = 0; t < 7; ++t)
      EXPECT_EQ(Try([&] { return kTargets[t].Convert(r.Value); }), r.Expected[t])
          << r.TypeName << " " << VarToStr(r.Value) << " as " << kTargets[t].Name;
  }
  // Null and byte arrays convert to nothing but themselves.
  const std::pair<Variant, const char*> none[] = {{Null(), "Null"}, {Variant(TBytes{1, 2}), "Array Byte"}};
  for (const auto& [v, name] : none)
    for (const TTarget& t : kTargets) {
      // Before C++20 a lambda cannot capture a structured binding, so it is given this plain
      // reference instead.
      const Variant& value = v;
      EXPECT_EQ(Try([&] { return t.Convert(value); }), CastMsg(name, t.Name)) << name << " as " << t.Name;
    }
  EXPECT_EQ(Variant(TBytes{1, 2}).AsBytes(), (TBytes{1, 2}));
  // Unassigned yields an empty array where Null would raise the cast error checked above.
  EXPECT_TRUE(Unassigned().AsBytes().empty());
  // The text returned here does not matter, as AsBytes is expected to raise before it is chosen.
  // The lambda only needs to return a String to fit Try.
  EXPECT_EQ(Try([] { return String(Variant(5).AsBytes().empty() ? "" : "?"); }),
            CastMsg("Integer", "Array Byte"));
  // Try reduces an error to its message, so the exact classes are checked separately: a value of
  // the wrong kind and a number out of range raise different ones.
  EXPECT_THROW(Null().AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant(1e300).AsInteger(), EVariantOverflowError);
}

TEST(VariantTest, VarAsType) {
  struct Case {
    Variant Value;
    TVarType Type;
    String Expected;  // type name and text, or the error
  };
  // Ranges are checked against the target type: 255 fits a Byte and 300 does not, -1 fits no
  // unsigned type, and 1e39 is beyond the largest Single, about 3.4e38. Text goes through a number
  // and is rounded, so "3.7" becomes 4. Null converts only to itself among these targets, while
  // varEmpty takes even "x" and drops the value. A type code that can't be converted to is still
  // named in the error, as 0x0009 is by "Dispatch".
  const Case cases[] = {
      {Variant(255), varByte, "Byte 255"},
      {Variant(300), varByte, "!Variant overflow"},
      {Variant(-1), varLongWord, "!Variant overflow"},
      {Variant(70000), varSmallint, "!Variant overflow"},
      {Variant(-128), varShortInt, "ShortInt -128"},
      {Variant("3.7"), varInteger, "Integer 4"},
      {Variant("18446744073709551615"), varUInt64, "UInt64 18446744073709551615"},
      {Variant(1.5), varCurrency, "Currency 1.5"},
      {Variant(1e39), varSingle, "!Variant overflow"},
      {Variant(42), varUString, "UnicodeString 42"},
      {Variant(45352.25), varDate, "Date 2024-03-01 06:00:00"},
      {Variant(0), varBoolean, "Boolean False"},
      {Null(), varInteger, CastMsg("Null", "Integer")},
      {Null(), varNull, "Null "},
      {Variant("x"), varEmpty, "Empty "},
      {Variant("abc"), varDouble, CastMsg("UnicodeString", "Double")},
      {Variant(1), varBytes, CastMsg("Integer", "Array Byte")},
      {Variant(1), 0x0009, CastMsg("Integer", "Dispatch")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Try([&] {
                // When the conversion raises, the lambda is left here, so the type check below
                // runs only for the rows that succeed.
                Variant v = VarAsType(c.Value, c.Type);
                EXPECT_EQ(v.VarType(), c.Type);
                return VarTypeAsText(v.VarType()) + " " + VarToStr(v);
              }),
              c.Expected);
}

TEST(VariantTest, Predicates) {
  // Boolean counts as numeric but a date does not, although it is compared and converted as a
  // number elsewhere in these tests. A byte array answers false to all of the predicates, even
  // when it has no elements.
  const struct {
    Variant Value;
    TVarType Type;
    bool Numeric, Str, Null, Empty;
  } cases[] = {
      {Unassigned(), varEmpty, false, false, false, true},
      {Null(), varNull, false, false, true, false},
      {Variant(true), varBoolean, true, false, false, false},
      {Variant(1L), varInt64, true, false, false, false},
      {Variant(1u), varLongWord, true, false, false, false},
      {Variant(Currency()), varCurrency, true, false, false, false},
      {Variant(TDateTime(1)), varDate, false, false, false, false},
      {Variant(String("s")), varUString, false, true, false, false},
      {Variant(TBytes{}), varBytes, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarType(c.Value), c.Type);
    EXPECT_EQ(VarIsNumeric(c.Value), c.Numeric) << VarTypeAsText(c.Type);
    EXPECT_EQ(VarIsStr(c.Value), c.Str);
    EXPECT_EQ(VarIsNull(c.Value), c.Null);
    EXPECT_EQ(VarIsEmpty(c.Value), c.Empty);
    // Clear means the same as empty here: Null is expected to be false for both.
    EXPECT_EQ(VarIsClear(c.Value), c.Empty);
  }
  EXPECT_EQ(VarToStr(Null()), "");
  // The default replaces Null only. Unassigned has a text of its own, the empty one, so the
  // default is not used for it.
  EXPECT_EQ(VarToStrDef(Null(), "n/a"), "n/a");
  EXPECT_EQ(VarToStrDef(Unassigned(), "n/a"), "");
  // Six hours are a quarter of a day, hence the .25 after the day number 45352.
  EXPECT_EQ(VarToDateTime(Variant("2024-03-01 06:00")).Value, 45352.25);
  EXPECT_EQ(VarTypeAsText(0x0100), "String");
  // A type code without a name is shown as "$" and four hex digits.
  EXPECT_EQ(VarTypeAsText(0x0400), "$0400");
}

TEST(VariantTest, CopiesShareAndRelease) {
  // A hundred characters are far past the inline limit, so the text lives in a buffer that copies
  // can share.
  Variant a(String(100, 'x'));
  Variant b = a;
  // Equal addresses prove that the copy took over the same buffer and did not duplicate the
  // characters.
  EXPECT_EQ(b.StringView().data(), a.StringView().data());
  Variant c(std::move(a));
  // A moved-from variant is guaranteed to be empty, not merely in some valid state.
  EXPECT_TRUE(a.IsEmpty());
  const Variant& self = b;
  b = self;
  // Gives up b's hold on the buffer. The text must survive, because c still refers to it.
  b = Variant(3);
  EXPECT_EQ(c.AsString(), String(100, 'x'));
  c = Null();
  EXPECT_TRUE(c.IsNull());
  Variant d(TBytes{9});
  // Here d is the only holder, so a self-assignment that released the old value before taking the
  // new one would lose the bytes.
  const Variant& same = d;
  d = same;
  EXPECT_EQ(d.AsBytes(), TBytes{9});
  d.Clear();
  EXPECT_TRUE(d.IsEmpty());
  // With 13 bytes of inline text, three bytes remain for everything else a variant has to record.
  // Any growth of the layout breaks the build here.
  static_assert(sizeof(Variant) == 16);
}

// Texts either side of the inline limit (13 bytes), with a NUL inside, and of every length up to
// it with bytes that differ (so that a byte put in the wrong place shows), through every way a
// string variant is made, copied, moved and compared.
TEST(VariantTest, StringsOfEveryStorage) {
  // Lengths are given explicitly because a String made from the bare literal would stop at the
  // first NUL. The sizes 12, 13 and 14 step across the inline limit.
  std::vector<String> texts = {
      String("ab\0cd", 5), String(12, 'q'), String(13, 'r'), String(14, 's'), String("0123456789ab\0de", 16),
      String(100, 't')};
  // Takes the first n bytes, from the empty text up to one byte past the limit. The literal is
  // split after \x01 because a hex escape would otherwise swallow the digits that follow. The high
  // byte 0xff shows up any sign trouble in comparisons.
  for (std::size_t n = 0; n <= 14; ++n)
    texts.push_back(
        String("\x01"
               "23456789ABCD\xff\x80",
               n));
  for (const String& text : texts) {
    SCOPED_TRACE(text.size());
    String moved = text;
    // One variant from a view, one from a copied String and one from a moved String. The move uses
    // a separate copy, since text is still needed for the checks.
    Variant views[] = {Variant(std::string_view(text)), Variant(text), Variant(std::move(moved))};
    for (Variant& v : views) {
      EXPECT_EQ(v.VarType(), varUString);
      EXPECT_EQ(v.StringView(), text);
      EXPECT_EQ(v.AsString(), text);
      Variant copy = v;
      EXPECT_EQ(copy.StringView(), text);
      EXPECT_TRUE(VarSameValue(copy, v));
      // Starts with a long text, so the assignment has to replace an allocated value, also when
      // the new one is kept inline.
      Variant other(String(40, 'z'));
      other = copy;
      EXPECT_EQ(other.StringView(), text);
      // The opposite case: an inline value is overwritten by a move, which may bring an allocated
      // buffer with it.
      Variant shorter("k");
      shorter = std::move(copy);
      EXPECT_TRUE(copy.IsEmpty());
      EXPECT_EQ(shorter.StringView(), text);
      shorter.Swap(other);
      EXPECT_EQ(shorter.StringView(), text);
      // A text sorts before any longer text that begins with it, whichever side of the inline
      // limit the two lengths fall on.
      EXPECT_EQ(VarCompareValue(v, Variant(text + "a")), vrLessThan);
      EXPECT_EQ(VarCompareValue(Variant(text + "a"), v), vrGreaterThan);
      // An unassigned variant equals the empty text, so this holds only for the text of length 0.
      EXPECT_EQ(VarSameValue(v, Variant()), text.empty());
    }
  }
  EXPECT_EQ(Variant("12").AsInteger(), 12);
}

// A short text is kept without allocating; a long one fails cleanly when memory runs out.
TEST(VariantTest, ShortStringsDoNotAllocate) {
  // Makes the next allocation fail, so both the construction and the copy would throw if they
  // needed memory. The text is exactly 13 bytes, the longest that fits inline.
  velq::test::FailAllocation(1);
  Variant v(std::string_view("thirteen char"));
  Variant copy = v;
  EXPECT_FALSE(velq::test::AllocationFailed());
  // Reset before the check below, which may allocate memory of its own.
  velq::test::FailAllocation(0);
  EXPECT_EQ(copy.StringView(), "thirteen char");
  velq::test::FailAllocation(1);
  EXPECT_THROW(Variant(std::string_view("fourteen chars")), std::bad_alloc);
  EXPECT_TRUE(velq::test::AllocationFailed());
}

TEST(VariantTest, Comparison) {
  const double nan = std::nan("");
  // 9007199254740993 is 2^53 + 1, which a double cannot tell from 2^53, so two integers must be
  // compared as integers. The largest UInt64 has the same bits as -1 and must still come out
  // greater. Text against a number is compared as a number: "10" is above 9, though it sorts below
  // "9" as text. Null equals only Null, while Unassigned acts as zero or as the empty text,
  // depending on the other side. Byte arrays compare element by element, then by length.
  const struct {
    Variant A, B;
    TVariantRelationship Expected;
  } cases[] = {
      {Variant(1), Variant(1.0), vrEqual},
      {Variant(1), Variant(2.5), vrLessThan},
      {Variant(std::int64_t{9007199254740993}), Variant(std::int64_t{9007199254740992}), vrGreaterThan},
      {Variant(std::numeric_limits<std::uint64_t>::max()), Variant(-1), vrGreaterThan},
      {Variant(Currency::FromRaw(15000)), Variant(1.5), vrEqual},
      {Variant(Currency::FromRaw(15000)), Variant(2), vrLessThan},
      {Variant(Currency::FromRaw(20000)), Variant(static_cast<unsigned char>(2)), vrEqual},
      {Variant(TDateTime(2.5)), Variant(2.5), vrEqual},
      {Variant(TDateTime(1)), Variant(TDateTime(2)), vrLessThan},
      {Variant(true), Variant(-1), vrEqual},
      {Variant(false), Variant(true), vrLessThan},
      {Variant("abc"), Variant("abd"), vrLessThan},
      {Variant("b"), Variant("B"), vrGreaterThan},
      {Variant("abc"), Variant("abc"), vrEqual},
      {Variant("10"), Variant(9), vrGreaterThan},
      {Variant(2.5), Variant("2.5"), vrEqual},
      {Null(), Null(), vrEqual},
      {Null(), Variant(0), vrNotEqual},
      {Variant(""), Null(), vrNotEqual},
      {Null(), Unassigned(), vrNotEqual},
      {Unassigned(), Unassigned(), vrEqual},
      {Unassigned(), Variant(0), vrEqual},
      {Unassigned(), Variant(""), vrEqual},
      {Unassigned(), Variant("a"), vrLessThan},
      {Variant(3), Unassigned(), vrGreaterThan},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 3}), vrLessThan},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 2}), vrEqual},
      {Variant(TBytes{1}), Variant(TBytes{1, 0}), vrLessThan},
      {Variant(TBytes{1}), Variant("1"), vrNotEqual},
      {Variant(nan), Variant(nan), vrNotEqual},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarCompareValue(c.A, c.B), c.Expected) << VarToStr(c.A) << " ? " << VarToStr(c.B);
    // vrNotEqual means unequal without an order: for such a pair, like two NaNs, only != is true,
    // and < and > are both false.
    EXPECT_EQ(c.A == c.B, c.Expected == vrEqual);
    EXPECT_EQ(c.A < c.B, c.Expected == vrLessThan);
    EXPECT_EQ(c.A > c.B, c.Expected == vrGreaterThan);
    EXPECT_EQ(c.A != c.B, c.Expected != vrEqual);
  }
  // Text that is no number can't be compared with one and raises, unlike bytes against text, which
  // are simply unequal.
  EXPECT_THROW(VarCompareValue(Variant("x"), Variant(1)), EVariantTypeCastError);
  EXPECT_TRUE(Variant(5) == 5);
  // A writable array must become text. A pointer also converts to bool, and picking that would
  // quietly give a Boolean.
  char text[] = "t";
  EXPECT_EQ(Variant(text).AsString(), "t");
  EXPECT_TRUE(String("a") < Variant("b"));
}

}  // namespace
