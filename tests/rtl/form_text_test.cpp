// The text form format: tokens, conversion to the binary format and back, canonical text, and
// the errors of malformed input in either format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

// Runs the text converter over in-memory streams. Errors are not caught here, so a test that
// expects a failure can wrap this call directly. The result is a byte string that may contain zero
// bytes.
String ToBinary(const String& AText) {
  TStringStream in(AText), out;
  ObjectTextToBinary(&in, &out);
  return out.DataString();
}

String ToText(const String& ABinary) {
  TStringStream in(ABinary), out;
  ObjectBinaryToText(&in, &out);
  return out.DataString();
}

// Takes ints so that values from 0x80 up can be listed without a narrowing error where char is
// signed. Appending byte by byte keeps zeros, at which a C string would end.
String Bytes(std::initializer_list<int> AValues) {
  String s;
  for (int v : AValues) s.push_back(static_cast<char>(v));
  return s;
}

TEST(FormParser, TokensCarryKindValueAndLine) {
  TParser p("object A: TB\r\n  X = -12 $FF 1.5e3 'it''s'#13 #252 5s\n  Y.Z=Form1.B1 [a] end");
  struct Expect {
    char Token;
    const char* Text;
    int Line;
  };
  const Expect expected[] = {
      {TParser::toSymbol, "object", 1}, {TParser::toSymbol, "A", 1},    {':', ":", 1},
      {TParser::toSymbol, "TB", 1},     {TParser::toSymbol, "X", 2},    {'=', "=", 2},
      {TParser::toInteger, "-12", 2},   {TParser::toInteger, "$FF", 2}, {TParser::toFloat, "1.5e3", 2},
      {TParser::toString, "it's\r", 2}};
  // The constructor has already read the first token, so the loop checks before it advances. After
  // the tenth entry the parser stands on #252.
  for (const Expect& e : expected) {
    EXPECT_EQ(p.Token(), e.Token) << e.Text;
    EXPECT_EQ(p.TokenString(), e.Text);
    EXPECT_EQ(p.SourceLine(), e.Line) << e.Text;
    p.NextToken();
  }
  // #252 makes a wide token, while #13 left the one before it narrow. TokenString still works here
  // and gives the character in UTF-8: U+00FC is C3 BC.
  EXPECT_EQ(p.Token(), TParser::toWString);
  EXPECT_EQ(p.TokenWideString(), u"\u00FC");
  EXPECT_EQ(p.TokenString(), "\xC3\xBC");
  EXPECT_EQ(p.NextToken(), TParser::toFloat);
  p.NextToken();
  EXPECT_EQ(p.TokenString(), "Y");
  EXPECT_EQ(p.SourceLine(), 3);
  EXPECT_EQ(p.NextToken(), '.');
  // Three steps lead from the dot over Z and = to Form1. TokenComponentIdent has to start on the
  // first part of a dotted name; it consumes the rest and leaves the parser on the next token, so
  // [ is current without another NextToken.
  p.NextToken();
  p.NextToken();
  p.NextToken();
  EXPECT_EQ(p.TokenComponentIdent(), "Form1.B1");
  EXPECT_EQ(p.Token(), '[');
}

TEST(FormParser, IntegersWrapAboveInt64AsTheFrameworkDoes) {
  TParser p("18446744073709551615 -9223372036854775808 $8000000000000000");
  // 2^64 - 1 is 64 one bits, which is -1 as a signed number, and $8000000000000000 is the sign bit
  // alone, INT64_MIN. Wrapping ends at 64 bits: the malformed text cases below reject
  // 99999999999999999999.
  EXPECT_EQ(p.TokenInt(), -1);
  p.NextToken();
  EXPECT_EQ(p.TokenInt(), INT64_MIN);
  p.NextToken();
  EXPECT_EQ(p.TokenInt(), INT64_MIN);
}

// Every kind of value, written in canonical text: converting it to binary and back gives it again.
const char* const kCanonical =
    "object Form1: TForm1\n"
    "  Left = 10\n"
    "  Big = 4294967296\n"
    "  Small = -129\n"
    "  Ratio =  1.50000000000000000000E+0000\n"
    "  Tiny = -2.49999999999999999999E-0300\n"
    "  Caption = 'it''s'#13#10'x'\n"
    "  Wide = 'a'#252'b'#55357#56832\n"
    "  Empty = ''\n"
    "  Link = Form1.Button1\n"
    "  Flag = True\n"
    "  None = nil\n"
    "  Style = [fsBold, fsItalic]\n"
    "  NoStyle = []\n"
    "  Lines.Strings = (\n"
    "    'one'\n"
    "    2\n"
    "    (\n"
    "      3\n"
    "    )\n"
    "    (    )\n"
    "  )\n"
    "  NoList = (  )\n"
    "  Items = <  \n"
    "    item\n"
    "      A = 1\n"
    "    end  \n"
    "    item [-5]\n"
    "    end>\n"
    "  NoItems = <>\n"
    "  Data = {\n"
    "    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
    "    20FF\n"
    "  }\n"
    "  object Button1: TButton[3]\n"
    "    Caption = 'x'\n"
    "  end\n"
    "  inherited Button2: TButton\n"
    "  end\n"
    "  inline Frame1: TFrame\n"
    "    object TEdit\n"
    "    end\n"
    "    object TEdit[2]\n"
    "    end\n"
    "  end\n"
    "end\n";

TEST(FormText, CanonicalTextSurvivesBinaryAndBack) {
  // The comparison is exact down to trailing spaces, such as those after < and after an item's
  // end, so the constant must change together with the writer's layout. #55357#56832 is D83D DE00,
  // two surrogate halves of one character, and must come back as two codes.
  EXPECT_EQ(ToText(ToBinary(kCanonical)), kCanonical);
}

TEST(FormText, BinaryEncodingUsesTheNarrowestTags) {
  struct Case {
    const char* Value;
    String Binary;
  };
  // Integers take the smallest signed size that holds them, low byte first: 127 fits one byte, 128
  // needs two (80 00), and -32769, one below the 16-bit range, takes four. The value decides, not
  // its spelling: $FFFFFFFFFFFFFFFF wraps to -1 and takes one byte.
  const Case cases[] = {
      {"127", Bytes({2, 127})},
      {"-128", Bytes({2, 0x80})},
      {"128", Bytes({3, 0x80, 0})},
      {"-32769", Bytes({4, 0xFF, 0x7F, 0xFF, 0xFF})},
      {"2147483648", Bytes({0x13, 0, 0, 0, 0x80, 0, 0, 0, 0})},
      {"$FFFFFFFFFFFFFFFF", Bytes({2, 0xFF})},
      {"1.5", Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F})},
      {"'ab' + 'c'", Bytes({6, 3, 'a', 'b', 'c'})},
      {"#65#252", Bytes({0x12, 2, 0, 0, 0, 'A', 0, 252, 0})},
      {"'\xC3\xBC'", Bytes({6, 2, 0xC3, 0xBC})},  // raw UTF-8 stays narrow
      {"fALSE", Bytes({8})},
      {"A.B", Bytes({7, 3, 'A', '.', 'B'})},
      {"[x]", Bytes({0x0B, 1, 'x', 0})},
      {"{0aFf}", Bytes({0x0A, 2, 0, 0, 0, 0x0A, 0xFF})},
  };
  for (const Case& c : cases) {
    String binary = ToBinary(String("object T\n P = ") + c.Value + "\nend");
    // The prefix is the signature, the class name T with its length, an empty object name and the
    // property name P. The two zeros at the end close the property list and the list of child
    // objects.
    EXPECT_EQ(binary, Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P'}) + c.Binary + Bytes({0, 0})) << c.Value;
  }
  String longText(300, 'x');
  String binary =
      ToBinary("object T\n P = '" + longText.substr(0, 150) + "' +\n '" + longText.substr(150) + "'\nend");
  // 300 does not fit a one-byte length, so the tag is 0x0C instead of 6 and a longer length
  // follows, low byte first: 300 is 0x012C, stored as 2C 01 and zeros. It also proves that the two
  // halves were joined. Offset 8 is the letter P.
  EXPECT_EQ(binary.substr(8, 5), Bytes({'P', 0x0C, 0x2C, 0x01, 0}));
}

TEST(FormText, FloatsRoundTripExactly) {
  // The fixed seed makes a failure repeatable. Random bit patterns, unlike random values from a
  // range, reach both signs and very large and very small exponents.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    // Infinities and NaNs have no text form, and a NaN would fail the comparison below even if it
    // came back unchanged.
    if (!std::isfinite(d)) continue;
    String text = ExtendedToText(DoubleToExtended(d));
    EXPECT_EQ(ExtendedToDouble(TextToExtended(text)), d) << text;
  }
  // The loop could not notice a lost sign of zero, because -0.0 == 0.0 holds, so it is checked on
  // the text.
  EXPECT_EQ(ExtendedToText(DoubleToExtended(-0.0)), "-0.00000000000000000000E+0000");
  EXPECT_EQ(ExtendedToText(TextToExtended("1e4000")), " 9.99999999999999999997E+3999");
  // 1e4000 fits the 80-bit range, which ends near 1.2E+4932, but not a double, which ends near
  // 1.8E+308. The overflow therefore comes from narrowing, not from reading the text.
  EXPECT_THROW(ExtendedToDouble(TextToExtended("1e4000")), EOverflow);
  EXPECT_THROW(ExtendedToText(DoubleToExtended(INFINITY)), EConvertError);
}

// The 80-bit encodings the x87 never produces print as Free Pascal's converter prints the same
// bytes (checked against it in the interop suite), or raise where that prints NaN.
TEST(FormText, NonCanonicalExtendedsPrintTheirValue) {
  // With exponent 0 the value is the mantissa times 2^-16445: mantissa 1 gives 3.6E-4951, and
  // 0x8000000000000000, which is 2^63, gives 2^-16382, the smallest normal. With a nonzero
  // exponent the top mantissa bit must be set, so the last four rows expect an error, even for a
  // zero mantissa.
  struct Case {
    const char* Name;
    std::uint64_t Mantissa;
    std::uint16_t SignExponent;
    const char* Text;  // null: EConvertError
  } cases[] = {
      {"denormal", 1, 0, " 3.64519953188247460253E-4951"},
      {"pseudo-denormal", 0x8000000000000000, 0, " 3.36210314311209350626E-4932"},
      {"negative pseudo-denormal", 0xC000000000000000, 0x8000, "-5.04315471466814025939E-4932"},
      {"largest pseudo-denormal", 0xFFFFFFFFFFFFFFFF, 0, " 6.72420628622418701216E-4932"},
      {"unnormal", 0x4000000000000000, 16383, nullptr},
      {"unnormal zero", 0, 16383, nullptr},
      {"pseudo-infinity", 0, 0x7FFF, nullptr},
      {"pseudo-NaN", 0x4000000000000000, 0xFFFF, nullptr},
  };
  for (const Case& c : cases) {
    TExtended80 e;
    // The mantissa comes first, then sign and exponent. Copying the integers as they lie in memory
    // relies on a little-endian machine.
    std::memcpy(e.Bytes, &c.Mantissa, 8);
    std::memcpy(e.Bytes + 8, &c.SignExponent, 2);
    if (c.Text)
      EXPECT_EQ(ExtendedToText(e), c.Text) << c.Name;
    else
      EXPECT_THROW(ExtendedToText(e), EConvertError) << c.Name;
  }
}

TEST(FormText, MalformedTextNamesTheErrorAndTheLine) {
  struct Case {
    const char* Text;
    const char* Message;
  };
  const Case cases[] = {
      {"object A: T\n  S = 'abc\nend", "Unterminated string on line 2"},
      {"object A: T\n  S = 1\n", "'end' expected on line 3"},
      {"object A: T\n  N = 12x\nend", "Invalid number 12x on line 2"},
      {"object A: T\n  N = 99999999999999999999\nend",
       "Invalid integer number 99999999999999999999 on line 2"},
      {"object A: T\n  N = 1e\nend", "Invalid floating point number 1e on line 2"},
      {"object A: T\n  N = 1.5E+7000\nend", "Invalid floating point number 1.5E+7000 on line 2"},
      {"object A: T\n  N = -429492e6769s\nend", "Invalid floating point number -429492e6769s on line 2"},
      {"object A: T\n  N = = \nend", "Invalid property value on line 2"},
      {"object A: T\n  N 1\nend", "'=' expected on line 2"},
      {"object A: T\n  S = #\nend", "Invalid character code in string on line 2"},
      {"object A: T\n  S = #65536\nend", "Invalid character code in string on line 2"},
      {"object A: T\n  S = 'a' + 1\nend", "String expected on line 2"},
      {"object A: T\n  S = '\xC3'\nend", "Invalid UTF-8 in string on line 2"},
      {"object A: T\n  // comment\nend", "Identifier expected on line 2"},
      {"object A: T\n  D = {0A1}\nend", "Invalid binary value on line 2"},
      {"object A: T\n  D = {0A", "Unterminated binary value on line 2"},
      {"object A: T\n  L = (1\nend", "')' expected on line 3"},
      {"object A: T\n  L = [a b]\nend", "',' expected on line 2"},
      {"object A: T\n  C = <item X = 1>\nend", "'end' expected on line 2"},
      {"object A: T\n  object B: T\n  end\n  X = 1\nend",
       "'end' expected, not 'X' (properties come before child objects) on line 4"},
      {"object A: T\nend\nobject B: T\nend", "Text after the end of the root object on line 3"},
      {"thing A: T\nend", "'object' expected on line 1"},
      {"object A: T [x]\nend", "Number expected on line 1"},
      {"object B\xC3\xBC"
       "cher: T\nend",
       "Invalid character #195 on line 1"},
      {"", "'object' expected on line 1"},
  };
  for (const Case& c : cases) {
    try {
      ToBinary(c.Text);
      ADD_FAILURE() << "no error for: " << c.Text;
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Text;
    }
  }
  try {
    // 255 is the most a one-byte length can hold. The identifier itself is well formed, so this is
    // an EWriteError and not an EParserError, but the message still carries the source line.
    ToBinary("object A: T\n N = " + String(300, 'x') + "\nend");
    ADD_FAILURE();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Name " + String(32, 'x') + "... is longer than 255 bytes on line 2");
  }
  // A class name of 240 bytes or more would collide with the prefix byte of the binary format.
  EXPECT_EQ(ToText(ToBinary("object A: " + String(239, 'T') + "\nend")),
            "object A: " + String(239, 'T') + "\nend\n");
  try {
    // 239 is 0xEF and passes just above; 240 is 0xF0, the first length refused.
    ToBinary("object A: " + String(240, 'T') + "\nend");
    ADD_FAILURE();
  } catch (const EParserError& e) {
    EXPECT_EQ(e.Message(), "Class name " + String(32, 'T') + "... is longer than 239 bytes on line 1");
  }
}

TEST(FormText, MalformedBinaryIsAReadErrorAndAllocatesNothingItCannotFill) {
  String good = ToBinary(kCanonical);
  // The cuts start with an empty stream and stop short of the full size, so no prefix is a
  // complete form.
  for (std::size_t cut = 0; cut < good.size(); cut += 7)
    EXPECT_THROW(ToText(good.substr(0, cut)), EReadError) << cut;
  // This ends right after the property name, so the next byte appended is read as the tag of P's
  // value.
  const String header = Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P'});
  // A string claiming 4 GB in a stream of a few bytes.
  EXPECT_THROW(ToText(header + Bytes({0x0C, 0xF0, 0xFF, 0xFF, 0xFF, 'a', 0, 0})), EReadError);
  // This length counts 16-bit units: 0x7FFFFFF0 of them are 0xFFFFFFE0 bytes, again almost 4 GB.
  EXPECT_THROW(ToText(header + Bytes({0x12, 0xF0, 0xFF, 0xFF, 0x7F, 'a', 0, 0})), EReadError);
  EXPECT_THROW(ToText(header + Bytes({0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0})), EReadError);
  EXPECT_THROW(ToText(header + Bytes({0x40, 0, 0})), EReadError);  // no such tag
  EXPECT_THROW(ToText(header + Bytes({0x00, 0, 0})), EReadError);  // vaNull as a value
  try {
    ToText("TPF1");
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Invalid stream format");
  }
}

// A binary form may hold names and values the text format cannot write; converting it must fail
// rather than write text that does not read back.
TEST(FormText, BinaryWithoutATextFormIsAReadError) {
  // Assembles a form by hand, so it can hold names that the text parser would refuse. AProps must
  // already be encoded, and a name may have at most 255 bytes because its length is a single byte.
  auto form = [](const String& AClass, const String& AName, const String& AProps) {
    return "TPF0" + String(1, static_cast<char>(AClass.size())) + AClass +
           String(1, static_cast<char>(AName.size())) + AName + AProps + Bytes({0, 0});
  };
  auto prop = [](const String& AName, const String& AValue) {
    return String(1, static_cast<char>(AName.size())) + AName + AValue;
  };
  const String one = Bytes({2, 1});
  // Tag 5 is followed by ten bytes, low byte first: eight of mantissa, two of sign and exponent.
  // Infinity and nan share the exponent 0x7FFF and differ in one mantissa bit, 0x80 against 0xC0.
  const String infinity = Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F});
  const String nan = Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F});
  const String unnormal = Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F});  // no integer bit
  struct Case {
    String Binary;
    const char* Message;
  };
  // Keywords are refused in any letter case and as the first part of a dotted name, since End or
  // object.X would not read back as a property. In the last case 0x0E opens a collection and 1 an
  // item; its two zeros close the item and the collection.
  const Case cases[] = {
      {form("TB", "\xC1", ""), "'\xC1' is not a valid component name"},
      {form("TB", "1A", ""), "'1A' is not a valid component name"},
      {form("", "A", ""), "'' is not a valid class name"},
      {form("T B", "", ""), "'T B' is not a valid class name"},
      {form("T", "", prop("A..B", one)), "'A..B' is not a valid property name"},
      {form("T", "", prop("End", one)), "'End' is not a valid property name"},
      {form("T", "", prop("object.X", one)), "'object.X' is not a valid property name"},
      {form("T", "", prop("P", infinity)), "Invalid property value"},
      {form("T", "", prop("P", nan)), "Invalid property value"},
      {form("T", "", prop("P", unnormal)), "Invalid property value"},
      {form("T", "", prop("P", Bytes({7, 2, 'a', ' '}))), "Invalid property value"},
      {form("T", "", prop("P", Bytes({0x0B, 1, '-', 0}))), "Invalid property value"},
      {form("T", "", prop("C", Bytes({0x0E, 1, 3, 'E', 'n', 'd', 2, 1, 0, 0}))),
       "'End' is not a valid property name"},
  };
  for (const Case& c : cases) {
    try {
      ToText(c.Binary);
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // A pseudo-denormal (exponent 0 with the integer bit set) is written as the value it has:
  // 1.25 times the smallest normal.
  const String pseudo = Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0, 0});
  EXPECT_EQ(ToText(form("T", "", prop("P", pseudo))), "object T\n  P =  4.20262892889011688283E-4932\nend\n");
  // What only the text's keywords forbid elsewhere is fine inside a collection item.
  EXPECT_EQ(ToText(form("T", "", prop("C", Bytes({0x0E, 1, 6, 'o', 'b', 'j', 'e', 'c', 't', 2, 1, 0, 0})))),
            "object T\n  C = <  \n    item\n      object = 1\n    end>\nend\n");
}

TEST(FormText, DeepNestingConvertsWithoutExhaustingTheStack) {
  constexpr int kDepth = 10000;
  String text;
  for (int i = 0; i < kDepth; ++i) text += "object T\n";
  for (int i = 0; i < kDepth; ++i) text += "end\n";
  String binary = ToBinary(text);
  // An object takes five bytes: length 1, T, an empty name, and the zeros ending its properties
  // and its children. With the signature that makes 50004.
  EXPECT_EQ(binary.size(), 4 + kDepth * 5u);
  // Canonical text grows with the square of the depth; a shallower tree keeps the test fast.
  String shallow = binary.substr(0, 4) + binary.substr(4, 2000 * 4) + String(2000, '\0');
  // The shallow form is 2000 openings of four bytes each, then 2000 zeros that end the child
  // lists. Unlike EXPECT_EQ, this form does not print both long strings on failure.
  EXPECT_TRUE(ToBinary(ToText(shallow)) == shallow);
  String nested = "object T\n P = " + String(2000, '(') + String(2000, ')') + "\nend";
  // Lists differ from objects: 2000 balanced levels are refused with a parser error, while 10000
  // nested objects convert.
  EXPECT_THROW(ToBinary(nested), EParserError);
}

TEST(FormText, AFailedConversionWritesNothing) {
  TStringStream badText("object A: T\n  X = 1\n  Y = \nend"), out;
  // X is valid and comes before the error, so an empty output shows that no partial result was
  // passed on.
  EXPECT_THROW(ObjectTextToBinary(&badText, &out), EParserError);
  EXPECT_EQ(out.Size(), 0);
  String binary = ToBinary("object A: T\n  X = 1\n  Y = 2\nend");
  // The last four bytes are Y's value, 2 2, and the two closing zeros. Without them the stream
  // stops right after the name Y, with X still complete.
  TStringStream badBinary(binary.substr(0, binary.size() - 4)), text;
  EXPECT_THROW(ObjectBinaryToText(&badBinary, &text), EReadError);
  EXPECT_EQ(text.Size(), 0);
}

TEST(FormText, DetectsTheBinaryFormat) {
  TStringStream bin(ToBinary("object T\nend")), text("object T\nend");
  EXPECT_TRUE(IsBinaryForm(&bin));
  // Detection has to restore the position, or a converter given the same stream next would miss
  // the signature.
  EXPECT_EQ(bin.Position(), 0);
  EXPECT_FALSE(IsBinaryForm(&text));
}

}  // namespace
