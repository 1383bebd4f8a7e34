// Picture masks: compiling pictures, matching values (status, written text, error position) and
// auto-fill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl.kqpicture.hpp"

namespace {

using namespace vcl::kqpicture;

struct TMatchCase {
  const char* Picture;
  std::string Value;
  bool AutoFill;
  TkqPictureStatus Status;
  std::size_t Position;
  std::string Text;
};

void PrintTo(const TMatchCase& ACase, std::ostream* AOut) {
  *AOut << "picture '" << ACase.Picture << "' value '" << ACase.Value << "'"
        << (ACase.AutoFill ? " fill" : "");
}

constexpr bool F = false;
constexpr bool T = true;
constexpr auto C = psComplete;
constexpr auto I = psIncomplete;
constexpr auto E = psError;

const TMatchCase kMatchCases[] = {
    // Character classes.
    {"#", "5", F, C, 1, "5"},
    {"#", "a", F, E, 0, "a"},
    {"#", "\u0663", F, E, 0, "\u0663"},  // digits are ASCII only
    {"?", "\u00e9", F, C, 1, "\u00e9"},
    {"?", "5", F, E, 0, "5"},
    {"?", "e\u0301", F, E, 1, "e\u0301"},  // a combining mark is a character and no letter
    {"&", "\u00e9", F, C, 1, "\u00c9"},
    {"&", "\u00df", F, C, 1, "\u00df"},  // no one-to-one upper case
    {"&", "\u0131", F, C, 1, "I"},
    {"~", "\u0130", F, C, 1, "i"},
    {"~", "\u00c9", F, C, 1, "\u00e9"},
    {"@", " ", F, C, 1, " "},
    {"!", "\u00e4", F, C, 1, "\u00c4"},
    {"!", "5", F, C, 1, "5"},
    {"&&~~", "\u00e9\u00df\u00c9\u0130", F, C, 4, "\u00c9\u00df\u00e9i"},
    {"# #", "1 2", F, C, 3, "1 2"},
    {"#?#", "1 2", F, E, 1, "1 2"},  // a space is no letter
    // Literals compare case-insensitively and are written as the picture has them.
    {"abc", "ABC", F, C, 3, "abc"},
    {"ABC", "abc", F, C, 3, "ABC"},
    {"\u00e9t\u00e9", "\u00c9T\u00c9", F, C, 3, "\u00e9t\u00e9"},
    {"\u00df", "\u1e9e", F, C, 1, "\u00df"},
    {"i", "\u0130", F, C, 1, "i"},
    {"x", "y", F, E, 0, "y"},
    // Escapes.
    {";#", "#", F, C, 1, "#"},
    {";#", "5", F, E, 0, "5"},
    {";;", ";", F, C, 1, ";"},
    {";*#", "*5", F, C, 2, "*5"},
    {"*3;3", "333", F, C, 3, "333"},
    {"*;3", "33", F, C, 2, "33"},
    // Repetitions.
    {"*3#", "123", F, C, 3, "123"},
    {"*3#", "12", F, I, 2, "12"},
    {"*3#", "1234", F, E, 3, "1234"},
    {"*007#", "1234567", F, C, 7, "1234567"},
    {"*007#", "123456", F, I, 6, "123456"},
    {"*#", "123456", F, C, 6, "123456"},
    {"*##", "12", F, C, 2, "12"},
    {"*2{#-}", "1-2-", F, C, 4, "1-2-"},
    {"*2{#-}", "1-2", F, I, 3, "1-2"},
    {"*&", "ab\u00e7", F, C, 3, "AB\u00c7"},
    {"*[#]", "12", F, C, 2, "12"},
    {"*[#]", "a", F, E, 0, "a"},
    {"*{}#", "5", F, C, 1, "5"},
    {"*{}#", "55", F, E, 1, "55"},
    {"*{*#}", "123", F, C, 3, "123"},
    {"*{*#}x", "12X", F, C, 3, "12x"},
    {"*{*#}", "12a", F, E, 2, "12a"},
    {"*~[&]", "AB", F, C, 2, "ab"},  // one more pass before leaving
    // Optional parts, nested.
    {"[#]#", "1", F, C, 1, "1"},
    {"[#]#", "12", F, C, 2, "12"},
    {"#[#[#]]", "123", F, C, 3, "123"},
    {"#[#[#]]", "1234", F, E, 3, "1234"},
    {"[abc]x", "ABx", F, E, 2, "abx"},
    {"[&]~", "a", F, C, 1, "a"},  // the way that completes the value writes it
    {"[&]~", "ab", F, C, 2, "Ab"},
    {"#####[-####]", "12345", F, C, 5, "12345"},
    {"#####[-####]", "12345-", F, I, 6, "12345-"},
    {"#####[-####]", "12345-6789", F, C, 10, "12345-6789"},
    {"#####[-####]", "123456789", F, E, 5, "123456789"},
    // Alternatives, with common prefixes and empty ones.
    {"{1,12}3", "123", F, C, 3, "123"},
    {"{1,12}", "12", F, C, 2, "12"},
    {"{1,12}", "1", F, C, 1, "1"},
    {"{A,}B", "b", F, C, 1, "B"},
    {"{A,}B", "ab", F, C, 2, "AB"},
    {",A", "a", F, C, 1, "A"},
    {"{Jan,Jun,Jul}", "ju", F, I, 2, "Ju"},
    {"{Jan,Jun,Jul}", "jul", F, C, 3, "Jul"},
    {"{Jan,Jun,Jul}", "jux", F, E, 2, "Jux"},
    {"{&,?}", "a", F, C, 1, "A"},
    {"{?,&}", "a", F, C, 1, "a"},
    {"{~x,&y}", "AY", F, C, 2, "Ay"},  // the failed first way leaves no trace
    {"{~x,&y}", "A", F, I, 1, "a"},
    {"{~#x,&#y}", "A1z", F, E, 2, "a1z"},
    // Values longer than the picture, empty values, bytes that are not UTF-8.
    {"###", "1234", F, E, 3, "1234"},
    {"###", "1234", T, E, 3, "1234"},
    {"###", "", F, C, 0, ""},
    {"(###)", "", T, C, 0, ""},
    {"@@",
     "\xff"
     "a",
     F, C, 2,
     "\xff"
     "a"},
    {"!", "\xff", F, C, 1, "\xff"},
    {"?", "\xff", F, E, 0, "\xff"},
    {"#@", "1\xc3", F, C, 2, "1\xc3"},
    {"@", "\xc0\xaf", F, E, 1, "\xc0\xaf"},           // an overlong form is two characters
    {"!!", "\xed\xa0\x80", F, E, 2, "\xed\xa0\x80"},  // so is a surrogate (three)
    {"a\xff"
     "b",
     "A\xff"
     "B",
     F, C, 3,
     "a\xff"
     "b"},
    {"a\xff"
     "b",
     "a\xfe"
     "b",
     F, E, 1,
     "a\xfe"
     "b"},
    // Auto-fill.
    {"(###)###-####", "5551234567", T, C, 10, "(555)123-4567"},
    {"(###)###-####", "5551234567", F, E, 0, "5551234567"},
    {"(###)###-####", "(555)123-4567", T, C, 13, "(555)123-4567"},
    {"(###)###-####", "555123", T, I, 6, "555123"},
    {"(###)###-####", "(555", T, I, 4, "(555"},
    {"(###)", "x", T, E, 0, "x"},
    {"#####[-####]", "12345", T, C, 5, "12345"},
    {"#####[-####]", "123456789", T, C, 9, "12345-6789"},
    {"##/##/####", "12311999", T, C, 8, "12/31/1999"},
    {"{Jan,Feb,Mar}", "F", T, C, 1, "Feb"},
    {"{Jan,Feb,Mar}", "f", T, C, 1, "Feb"},
    {"{Jan,Jun,Jul}", "J", T, I, 1, "J"},
    {"{Feb,Fez}", "F", T, I, 1, "F"},  // e is certain, then b or z is not
    {"{a,A}1", "1", T, E, 0, "1"},     // two literals are not one
    {"{?1,-1}", "1", T, C, 1, "-1"},   // a class way does not count
    {"#{-x,#}", "1", T, I, 1, "1"},
    {"&&-##", "ab", T, I, 2, "AB"},
    {"#--#", "12", T, C, 2, "1--2"},
    {"#-x#", "1y", T, E, 1, "1y"},  // never fits: nothing is inserted
    {"#*-#", "1x", T, E, 1, "1x"},  // a literal loop cannot fill forever
    {"~~-~~", "ABCD", T, C, 4, "ab-cd"},
    {"~~-~~", "ABC", T, I, 3, "abc"},
};

class PictureMatch : public testing::TestWithParam<TMatchCase> {};

TEST_P(PictureMatch, StatusPositionAndText) {
  const TMatchCase& c = GetParam();
  const TkqPicture picture(c.Picture);
  std::string text = "left over";
  const TkqPictureResult r = picture.Match(c.Value, c.AutoFill, text);
  EXPECT_EQ(r.Status, c.Status);
  EXPECT_EQ(r.Position, c.Position);
  EXPECT_EQ(text, c.Text);
  EXPECT_EQ(picture.Check(c.Value, c.AutoFill), r);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureMatch, testing::ValuesIn(kMatchCases));

struct TBadPicture {
  std::string Picture;
  std::size_t Position;
};

void PrintTo(const TBadPicture& ACase, std::ostream* AOut) {
  *AOut << "picture '" << ACase.Picture << "'";
}

const TBadPicture kBadPictures[] = {
    {"", 0},
    {"[", 0},
    {"{", 0},
    {"[{#", 1},
    {"{#[", 2},
    {"[#]]", 3},
    {"{#]", 2},
    {"[#}", 2},
    {"]", 0},
    {"#}", 1},
    {";", 0},
    {"##;", 2},
    {";;;", 2},
    {"*", 0},
    {"#*", 1},
    {"{#*}", 2},
    {"[*]", 1},
    {"*,#", 0},
    {"[*", 1},
    {"**]", 1},
    {"*0#", 1},
    {"*0", 1},
    {"*00#", 1},
    {"*10000#", 1},
    {"*99999999999999999999#", 1},
    {"*3", 0},
    {"##*23", 2},
    {"\u00e9\u00e9[", 2},  // positions count code points
    {"*9999*9999#", 0},    // too large
    {"*9999*11#", 0},
    {"*100{*1000#}", 0},
    {"*9999*9999#]", 11},  // a syntax error wins over the size
};

class PictureSyntax : public testing::TestWithParam<TBadPicture> {};

TEST_P(PictureSyntax, RaisesWithPosition) {
  const TBadPicture& c = GetParam();
  try {
    TkqPicture picture(c.Picture);
    ADD_FAILURE() << "compiled";
  } catch (const EkqPictureError& e) {
    EXPECT_EQ(e.Position(), c.Position) << e.Message();
    EXPECT_EQ(e.Picture(), c.Picture);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureSyntax, testing::ValuesIn(kBadPictures));

TEST(PictureCompile, ErrorIsAFrameworkExceptionWithItsMessage) {
  try {
    TkqPicture picture("{#]");
    FAIL();
  } catch (const sys::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EkqPictureError");
    EXPECT_EQ(e.Message(), "Invalid picture '{#]': ']' without its '[' at position 2");
  }
}

TEST(PictureCompile, SizeIsMultipliedOut) {
  EXPECT_EQ(TkqPicture("*3{##}").Size(), 12u);
  EXPECT_EQ(TkqPicture("*#").Size(), 2u);
  EXPECT_EQ(TkqPicture(";x[#]").Size(), 5u);
  const TkqPicture largest("*99{*1000#}");  // 99 * 1002, just under the limit
  EXPECT_EQ(largest.Size(), 99198u);
  EXPECT_EQ(largest.Check(std::string(99000, '7')).Status, psComplete);
}

TEST(PictureCompile, DeepNestingNeedsNoDeepStack) {
  std::string repeats;
  for (int i = 0; i < 200000; ++i) repeats += "*1";
  EXPECT_EQ(TkqPicture(repeats + "#").Check("5").Status, psComplete);
  const std::string groups = std::string(40000, '{') + "#" + std::string(40000, '}');
  std::string text;
  EXPECT_EQ(TkqPicture(groups).Match("7", false, text), (TkqPictureResult{psComplete, 1}));
  EXPECT_EQ(text, "7");
}

// Repetitions of parts that can match nothing, against long values: each finishes (in time linear
// in the value) with the right answer.
TEST(PictureMatchLong, EmptyRepetitionsAndLongValues) {
  const std::string digits(20000, '4');
  std::string text;
  for (const char* pic : {"*[#]", "*{*#}", "*{[#][#]}", "*{*[#]}"}) {
    const TkqPicture picture(pic);
    EXPECT_EQ(picture.Match(digits, false, text), (TkqPictureResult{psComplete, digits.size()})) << pic;
    EXPECT_EQ(text, digits);
    EXPECT_EQ(picture.Check(digits + "x"), (TkqPictureResult{psError, digits.size()})) << pic;
  }
  const std::string letters(100000, 'q');
  EXPECT_EQ(TkqPicture("*!").Match(letters, true, text).Status, psComplete);
  EXPECT_EQ(text, std::string(100000, 'Q'));
}

// A picture with more states than the compiler works out ahead: the steps beyond are made while
// matching and must give the same answers.
TEST(PictureMatchLong, PictureLargerThanItsTables) {
  const TkqPicture picture("*6000{&[-]}");
  std::string value;
  for (int i = 0; i < 6000; ++i) value += i % 1000 == 999 ? "\u00e9" : "a";
  std::string text;
  EXPECT_EQ(picture.Match(value, false, text), (TkqPictureResult{psComplete, 6000}));
  std::string upper;
  for (int i = 0; i < 6000; ++i) upper += i % 1000 == 999 ? "\u00c9" : "A";
  EXPECT_EQ(text, upper);
  EXPECT_EQ(picture.Check(value.substr(0, value.size() - 2)), (TkqPictureResult{psIncomplete, 5999}));
  EXPECT_EQ(picture.Match(value + "-b", false, text), (TkqPictureResult{psError, 6001}));
  EXPECT_EQ(text, upper + "-b");
}

TEST(PictureMatchLong, ReusedPictureGivesTheSameAnswers) {
  // Values of different lengths through one picture, alternating the two calls, must not see
  // what an earlier value left behind.
  const TkqPicture picture("{#####[-####],(###)###-####}");
  std::string text;
  EXPECT_EQ(picture.Match("123456789", true, text).Status, psComplete);
  EXPECT_EQ(text, "12345-6789");
  EXPECT_EQ(picture.Check("(55").Status, psIncomplete);
  EXPECT_EQ(picture.Match("1", true, text).Status, psIncomplete);
  EXPECT_EQ(text, "1");
  EXPECT_EQ(picture.Match("(555)1234567", true, text).Status, psComplete);
  EXPECT_EQ(text, "(555)123-4567");
}

}  // namespace

namespace {

// A picture of plain literals and classes is matched by a walk of its items; the same picture
// inside a group goes through the general matcher. Both must give the same status, position and
// text for every value, with and without auto-fill.
TEST(PictureFlat, AgreesWithTheGeneralMatcher) {
  // Items: classes, ASCII literals of both cases, escaped specials, and literals whose case
  // mappings reach ASCII (the Kelvin sign lowers to 'k', the long s uppers to 'S').
  const std::vector<std::string> items = {"#", "?",  "&",  "~",      "@",      "!",      "(",  ")", "-",
                                          "a", "B",  "k",  "s",      " ",      ";#",     ";*", "é", "\u212a",
                                          "ß", ";;", "\\", "\u017f", "\u00c9", "\u0130", "i"};
  const std::vector<std::string> chars = {"0", "5",      "9",      "a", "B", "k", "K",      "s",   "S",
                                          "(", ")",      "-",      " ", "#", "*", ";",      "\\",  "é",
                                          "É", "\u212a", "\u017f", "ß", "i", "I", "\u0130", "\xff"};
  std::uint32_t seed = 20261218;
  auto pick = [&seed](std::size_t AN) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>(seed >> 8) % AN;
  };
  for (int round = 0; round < 600; ++round) {
    std::string pic;
    for (std::size_t n = 1 + pick(7); n > 0; --n) pic += items[pick(items.size())];
    const TkqPicture flat(pic);
    const TkqPicture general("{" + pic + "}");
    for (int v = 0; v < 12; ++v) {
      std::string value;
      // Most values are made of what the picture takes, so that the walk goes far.
      for (std::size_t n = pick(9); n > 0; --n)
        value += pick(3) ? chars[pick(12)] : chars[pick(chars.size())];
      for (const bool fill : {false, true}) {
        std::string got, want;
        const TkqPictureResult r = flat.Match(value, fill, got);
        ASSERT_EQ(r, general.Match(value, fill, want)) << "'" << pic << "' '" << value << "' " << fill;
        ASSERT_EQ(got, want) << "'" << pic << "' '" << value << "' " << fill;
        ASSERT_EQ(flat.Check(value, fill), r) << "'" << pic << "' '" << value << "' " << fill;
      }
    }
  }
}

}  // namespace
