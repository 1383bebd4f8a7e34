// The data packet: values of every type survive each format exactly, the XML is the framework's,
// and malformed packets are refused with an error that says what and where.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "datasnap.dspacket.hpp"

namespace {

using namespace datasnap::dspacket;
using ::testing::HasSubstr;

// Builds packets through the setters, saves them in the binary and XML formats, loads them back
// and compares whole packets with ==. EveryType and WithDataSetParams supply the valid packets;
// the small helpers turn saved bytes into text and back, so that tests can search, cut or patch
// them. Malformed input comes from a table of texts, some written by hand and some made by
// damaging a saved binary packet. Each entry must raise an error containing its message and leave
// the target packet unchanged. Rows and change log entries count from 0 in the calls but from 1 in
// the XML and in messages.
std::string AsText(const sys::TBytes& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}
// A std::string argument keeps its NUL bytes, which the binary packets are full of. A plain
// character pointer would end at the first NUL, so that form suits XML text alone.
sys::TBytes AsBytes(std::string_view AText) {
  return sys::TBytes(AText.begin(), AText.end());
}

// Required and ReadOnly keep the defaults of TPacketField; a test that needs them sets them on the
// result. A width of 0 stands for no width, and the XML tests expect no WIDTH attribute for it.
TPacketField F(const char* AName, TPacketFieldType AType, const char* ASubType = "", int AWidth = 0) {
  TPacketField f;
  f.Name = AName;
  f.FieldType = AType;
  f.SubType = ASubType;
  f.Width = AWidth;
  return f;
}

// One column per type, rows with the edge values of each; the last row is all null.
TDataPacket EveryType() {
  TDataPacket p;
  p.AddField(F("Name", pftString, "", 15));
  p.AddField(F("Wide", pftWideString, "", 4));
  p.AddField(F("I1", pftI1));
  p.AddField(F("I2", pftI2));
  p.AddField(F("I4", pftI4));
  p.AddField(F("I8", pftI8));
  p.AddField(F("U1", pftUI1));
  p.AddField(F("U2", pftUI2));
  p.AddField(F("U4", pftUI4));
  p.AddField(F("Auto", pftI4, "Autoinc"));
  p.AddField(F("Flag", pftBoolean));
  p.AddField(F("Single", pftR4));
  p.AddField(F("Float", pftR8));
  p.AddField(F("Money", pftR8, "Money"));
  p.AddField(F("Bcd", pftFixed));
  p.AddField(F("FmtBcd", pftFixedFMT));
  p.AddField(F("Day", pftDate));
  p.AddField(F("Clock", pftTime));
  p.AddField(F("Stamp", pftDateTime));
  p.AddField(F("SqlStamp", pftSQLDateTime));
  p.AddField(F("Bytes", pftBinHex, "", 8));
  p.AddField(F("Blob", pftBinHex, "Binary"));
  p.AddField(F("Memo", pftBinHex, "Text"));
  p.AddField(F("WideMemo", pftBinHex, "WideText"));
  p.AddField(F("Picture", pftBinHex, "Graphics"));
  // The space cannot appear in an XML attribute name, so the XML formats have to store this field
  // under a changed name and still give the real one back. Being required, it also needs a value
  // in each row, the null row included.
  TPacketField req = F("Species No", pftI4);
  req.Required = true;
  req.ReadOnly = true;
  p.AddField(req);

  // Holds each byte value once, NUL among them, to show that binary columns carry bytes that text
  // columns refuse.
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  const sys::TBytes allBytes(all.begin(), all.end());

  for (int r = 0; r < 3; ++r) {
    p.AppendRow();
    // Row 0 takes the low values and row 1 the high ones. Row 2 has values of its own where a
    // column tests mid; in the other columns it mostly repeats row 1.
    const bool lo = r == 0, mid = r == 2;
    p.SetString(r, 0, lo ? "" : mid ? "tab\tcr\rlf\n&<>\"'" : "héllo wörld€");
    p.SetString(r, 1, lo ? "𝄞é" : "日本語");  // a surrogate pair counts two units
    p.SetInteger(r, 2, lo ? -128 : 127);
    p.SetInteger(r, 3, lo ? -32768 : 32767);
    p.SetInteger(r, 4,
                 lo ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max());
    p.SetInteger(r, 5,
                 lo ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max());
    p.SetInteger(r, 6, lo ? 0 : 255);
    p.SetInteger(r, 7, lo ? 0 : 65535);
    p.SetInteger(r, 8, lo ? 0 : 4294967295);
    p.SetInteger(r, 9, r + 1);
    p.SetBoolean(r, 10, r == 1);
    // 0.1 has no exact single form, and 1e-45 rounds to the smallest positive single, about
    // 1.4e-45. The formats must bring back the stored single, not the double that was passed in.
    p.SetFloat(r, 11, lo ? 0.1 : mid ? -3.4e38 : 1e-45);
    p.SetFloat(r, 12, lo ? 0.1 : mid ? std::numeric_limits<double>::denorm_min() : -1.7976931348623157e308);
    // Currency is passed as a whole number of ten-thousandths, so 123456 is 12.3456 and -1 is
    // -0.0001. The minimum has no positive counterpart in 64 bits, which a writer that negates the
    // value first would trip over.
    p.SetCurrency(r, 13, lo ? std::numeric_limits<std::int64_t>::min() : mid ? -1 : 123456);
    // The decimal is stored in its shortest form: -0012.5000 reads back as -12.5. The other value
    // has 30 digits, far more than a double can hold, so it has to travel as digits.
    p.SetString(r, 14, lo ? "-0012.5000" : "98765432109876543210.0123456789");
    p.SetString(r, 15, lo ? "0" : "-0.000001");
    p.SetDateTime(r, 16, lo ? -693593 : mid ? 45351 : 2958465);          // 0001-01-01, 2024-02-29, 9999-12-31
    p.SetDateTime(r, 17, lo ? 0 : mid ? 0.5 : 86399999.0 / 86400000.0);  // midnight, noon, 23:59:59.999
    // Date-times are kept to the millisecond, composed as the dataset layer composes them.
    p.SetDateTime(r, 18, lo ? -1.25 : mid ? 36525 + 86399000 / 86400000.0 : 45351 + 47640001 / 86400000.0);
    // The fraction of a negative date-time is a time of day on that same date, so -693593.5 is
    // noon on 0001-01-01. Read as plain arithmetic it would fall before the first date allowed.
    p.SetDateTime(r, 19, lo ? -693593.5 : 2958465.0 + 86399999.0 / 86400000.0);
    p.SetBytes(r, 20, lo ? sys::TBytes{} : sys::TBytes{0, 1, 2, 255});
    p.SetBytes(r, 21, allBytes);
    p.SetString(r, 22, lo ? "" : "line1\r\nline2 — ünïcode");
    p.SetString(r, 23, "wide memo ✓");
    p.SetBytes(r, 24, sys::TBytes{0x89, 'P', 'N', 'G'});
    p.SetInteger(r, 25, 90020 + r);
  }
  // Sets just the required field. Everything else stays null, which the formats must keep apart
  // from the empty text and empty bytes of row 0.
  p.AppendRow();
  p.SetInteger(3, 25, 1);
  p.SetParam("DEFAULT_ORDER", "1");
  p.SetParam("LCID", "1033");
  return p;
}

class PacketFormats : public ::testing::TestWithParam<TDataPacketFormat> {};

TEST_P(PacketFormats, EveryTypeRoundTripsExactly) {
  const TDataPacket p = EveryType();
  TDataPacket q;
  q.LoadFromBytes(p.SaveToBytes(GetParam()));
  EXPECT_TRUE(q == p);
  // A second trip gives the same bytes: nothing drifts.
  EXPECT_EQ(q.SaveToBytes(GetParam()), p.SaveToBytes(GetParam()));
  // Null and empty are different values: row 3 was not given a name, while row 0 was given an
  // empty one. The same holds for the empty bytes checked below.
  EXPECT_TRUE(q.IsNull(3, 0));
  EXPECT_FALSE(q.IsNull(0, 0));
  EXPECT_EQ(q.GetString(0, 0), "");
  EXPECT_EQ(q.GetString(0, 14), "-12.5");
  EXPECT_EQ(q.GetBytes(0, 20).size(), 0u);
  EXPECT_FALSE(q.IsNull(0, 20));
}

TEST_P(PacketFormats, ChangeLogAndRowStatesRoundTrip) {
  TDataPacket p;
  p.AddField(F("ID", pftI4));
  // Gives each state a row of its own, whose value is the number of the state: row 1 is the
  // original, row 2 the modified one, row 3 the inserted one and row 4 the deleted one.
  for (TRowState s : {rsUnmodified, rsOriginal, rsModified, rsInserted, rsDeleted})
    p.SetInteger(p.AppendRow(s), 0, s);
  // An entry names the row, the row with its original values, and the kind of change. An insertion
  // has no original and gives -1; a deletion names itself. The entries are out of row order on
  // purpose of the check below, which expects entry 1 to be the modification still.
  p.SetChangeLog({{3, -1, rsInserted}, {2, 1, rsModified}, {4, 4, rsDeleted}});
  TDataPacket q;
  q.LoadFromBytes(p.SaveToBytes(GetParam()));
  EXPECT_TRUE(q == p);
  EXPECT_EQ(q.ChangeLog()[1], (TChangeLogEntry{2, 1, rsModified}));
}

TEST_P(PacketFormats, NonFiniteFloatsRoundTrip) {
  TDataPacket p;
  p.AddField(F("X", pftR8));
  for (double d : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN(), -0.0})
    p.SetFloat(p.AppendRow(), 0, d);
  TDataPacket q;
  q.LoadFromBytes(p.SaveToBytes(GetParam()));
  // This can hold only if packets compare NaN as equal to NaN, which the ordinary floating-point
  // comparison does not do.
  EXPECT_TRUE(q == p);
}

// Dataset parameters of several types and every direction, one of them without a value.
TDataPacket WithDataSetParams() {
  TDataPacket p;
  p.AddField(F("ID", pftI4));
  p.SetInteger(p.AppendRow(), 0, 1);
  p.SetParam("LCID", "1033");
  p.AddDataSetParam(F("MinID", pftI4), data::db::ptInput, sys::variants::Variant(5));
  p.AddDataSetParam(F("Name", pftString, "", 20), data::db::ptInputOutput, sys::variants::Variant("é & <x>"));
  p.AddDataSetParam(F("Total", pftR8, "Money"), data::db::ptOutput,
                    sys::variants::Variant(sys::Currency(12.5)));
  p.AddDataSetParam(F("When", pftDateTime), data::db::ptResult,
                    sys::variants::Variant(sys::TDateTime(36526.25)));
  p.AddDataSetParam(F("Empty", pftI8), data::db::ptUnknown, sys::variants::Null());
  return p;
}

TEST_P(PacketFormats, DataSetParamsRoundTrip) {
  const TDataPacket p = WithDataSetParams();
  TDataPacket q;
  q.LoadFromBytes(p.SaveToBytes(GetParam()));
  EXPECT_TRUE(q == p);
  // LCID is a plain packet parameter and is not counted here. The dataset parameters sit in a
  // packet of their own with one field per parameter and a single row, hence row 0 in the calls
  // below.
  ASSERT_EQ(q.DataSetParamCount(), 5);
  EXPECT_EQ(q.DataSetParamType(2), data::db::ptOutput);
  EXPECT_EQ(q.DataSetParams()->GetString(0, 1), "é & <x>");
  // 12.5 in ten-thousandths.
  EXPECT_EQ(q.DataSetParams()->GetCurrency(0, 2), 125000);
  EXPECT_TRUE(q.DataSetParams()->IsNull(0, 4));
  EXPECT_EQ(*q.FindParam("LCID"), "1033");
}

INSTANTIATE_TEST_SUITE_P(All, PacketFormats, ::testing::Values(dfBinary, dfXML, dfXMLUTF8),
                         [](const auto& AInfo) {
                           // The format's enum name becomes the end of the test name. The test
                           // framework requires these names to be unique and made of letters,
                           // digits and underscores.
                           return sys::EnumTypeInfo<TDataPacketFormat>().NameOf(AInfo.param);
                         });

TEST(DataPacket, ValuesTravelAsVariantsOfTheirNaturalType) {
  const TDataPacket p = EveryType();
  TDataPacket q;
  // Copies the definitions first, since a packet that already has rows refuses new fields, and
  // then moves each value across as a variant. Parameters are not part of the rows, so they are
  // set again by hand before the packets are compared.
  for (int f = 0; f < p.FieldCount(); ++f) q.AddField(p.Field(f));
  for (int r = 0; r < p.RowCount(); ++r) {
    q.AppendRow();
    for (int f = 0; f < p.FieldCount(); ++f) q.SetValue(r, f, p.GetValue(r, f));
  }
  q.SetParam("DEFAULT_ORDER", "1");
  q.SetParam("LCID", "1033");
  EXPECT_TRUE(q == p);
  using namespace sys::variants;
  EXPECT_EQ(p.GetValue(1, 4).VarType(), varInteger);
  EXPECT_EQ(p.GetValue(1, 5).VarType(), varInt64);
  EXPECT_EQ(p.GetValue(1, 13).VarType(), varCurrency);
  EXPECT_EQ(p.GetValue(1, 16).VarType(), varDate);
  // The decimal comes out with all its digits; a variant holding a double would have lost most of
  // those after the 17th.
  EXPECT_EQ(p.GetValue(1, 14).AsString(), "98765432109876543210.0123456789");
  EXPECT_TRUE(p.GetValue(3, 0).IsNull());
  // Numbers into a decimal column keep their exact digits, whatever the locale.
  q.SetValue(0, 14, Variant(sys::Currency::FromRaw(-123450)));
  // The raw value -123450 is -12.3450, and the trailing zero is dropped.
  EXPECT_EQ(q.GetString(0, 14), "-12.345");
  q.SetValue(0, 14, Variant(0.25));
  EXPECT_EQ(q.GetString(0, 14), "0.25");
  q.SetValue(0, 14, Variant::MakeNull());
  EXPECT_TRUE(q.IsNull(0, 14));
}

TEST(XmlPacket, WritesTheFrameworksFormat) {
  TDataPacket p;
  p.AddField(F("Species No", pftR8));
  p.AddField(F("Category", pftString, "", 15));
  p.AddField(F("Notes", pftBinHex, "Text", 50));
  p.AddField(F("When", pftDateTime));
  p.AddField(F("Ok", pftBoolean));
  p.AppendRow();
  // A whole number in an r8 column is written without a decimal point or exponent, as the ROW
  // checked below shows.
  p.SetFloat(0, 0, 90020);
  p.SetString(0, 1, "Triggerfishy");
  p.SetString(0, 2, "a\r\nb é");
  p.SetDateTime(0, 3, 36526 + 0.5);
  p.SetBoolean(0, 4, true);
  // This row has no values, so its ROW element carries nothing but RowState. Null fields are left
  // out rather than written as empty attributes, which would read back as empty text.
  p.AppendRow(rsInserted);
  // Becomes "2 0 4" in the XML: row 1 counted from 1 is 2, the -1 for no original becomes 0, and 4
  // is the number for an insertion.
  p.SetChangeLog({{1, -1, rsInserted}});
  const std::string xml = AsText(p.SaveToBytes(dfXML));
  EXPECT_THAT(xml, HasSubstr("<?xml version=\"1.0\" standalone=\"yes\"?>"));
  EXPECT_THAT(xml, HasSubstr("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"));
  EXPECT_THAT(xml, HasSubstr("<FIELD fieldname=\"Species No\" attrname=\"Species_No\" fieldtype=\"r8\"/>"));
  EXPECT_THAT(xml, HasSubstr("<FIELD attrname=\"Category\" fieldtype=\"string\" WIDTH=\"15\"/>"));
  EXPECT_THAT(xml,
              HasSubstr("<FIELD attrname=\"Notes\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"50\"/>"));
  EXPECT_THAT(xml, HasSubstr("<PARAMS CHANGE_LOG=\"2 0 4\"/></METADATA>"));
  // The line break in Notes has to be written as character references, because an XML parser turns
  // raw line breaks inside an attribute into spaces. The plain XML format also writes é as a
  // reference, while the UTF-8 one keeps the letter, as the last check shows.
  EXPECT_THAT(xml,
              HasSubstr("<ROW Species_No=\"90020\" Category=\"Triggerfishy\" Notes=\"a&#013;&#010;b &#233;\" "
                        "When=\"20000101T12:00:00.000\" Ok=\"TRUE\"/>"));
  EXPECT_THAT(xml, HasSubstr("<ROW RowState=\"4\"/>"));
  EXPECT_THAT(AsText(p.SaveToBytes(dfXMLUTF8)), HasSubstr("Notes=\"a&#013;&#010;b é\""));
}

TEST(XmlPacket, WritesDataSetParamsInsideParams) {
  TDataPacket p;
  p.AddField(F("ID", pftI4));
  p.AddDataSetParam(F("MinID", pftI4), data::db::ptInput, sys::variants::Variant(5));
  // A null parameter is written without a Value attribute. An empty Value would mean an empty text
  // instead.
  p.AddDataSetParam(F("Note", pftString), data::db::ptOutput, sys::variants::Null());
  EXPECT_THAT(AsText(p.SaveToBytes(dfXML)),
              HasSubstr("<PARAMS><PARAM Name=\"MinID\" fieldtype=\"i4\" ParamType=\"1\" Value=\"5\"/>"
                        "<PARAM Name=\"Note\" fieldtype=\"string\" ParamType=\"2\"/></PARAMS></METADATA>"));
  // Without them a packet is what it was, in the binary layout's first version too.
  TDataPacket plain;
  plain.AddField(F("ID", pftI4));
  // The version follows the four marker bytes, low byte first. It is 1 for a packet without
  // dataset parameters and 2 for one with them. The explicit length of 2 is needed because the
  // expected text contains a NUL.
  EXPECT_EQ(AsText(plain.SaveToBytes(dfBinary)).substr(4, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(AsText(p.SaveToBytes(dfBinary)).substr(4, 2), std::string("\x02\x00", 2));
}

TEST(DataPacket, ADataSetParamThatDoesNotFitIsNotAdded) {
  TDataPacket p;
  p.AddDataSetParam(F("A", pftI4), data::db::ptInput, sys::variants::Variant(1));
  // 70000 is above the i2 maximum of 32767. The field has to be refused together with its value,
  // or the count checked below would be 2.
  EXPECT_THROW(p.AddDataSetParam(F("B", pftI2), data::db::ptInput, sys::variants::Variant(70000)),
               EDataPacketError);
  // Names are compared without regard to case, so "a" collides with the "A" already there.
  EXPECT_THROW(p.AddDataSetParam(F("a", pftI4), data::db::ptInput, sys::variants::Variant(2)),
               EDataPacketError);
  ASSERT_EQ(p.DataSetParamCount(), 1);
  EXPECT_EQ(p.DataSetParams()->GetInteger(0, 0), 1);
}

TEST(XmlPacket, ReadsOtherWritersSpellings) {
  // Lower-case attribute names, "datetime", booleans in any case, ISO dates, an omitted fieldname
  // and attributes in any order, as other implementations of the format write them.
  const char* xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DATAPACKET Version=\"2.0\">\n <METADATA>\n  <FIELDS>\n"
      "   <FIELD width=\"5\" attrname=\"s\" fieldname=\"S\" fieldtype=\"string\"/>\n"
      "   <FIELD attrname=\"dt\" fieldtype=\"datetime\"/>\n   <FIELD attrname=\"d\" fieldtype=\"date\"/>\n"
      "   <FIELD attrname=\"b\" fieldtype=\"boolean\"/>\n   <FIELD subtype=\"Money\" attrname=\"c\" "
      "fieldtype=\"r8\"/>\n"
      "   <FIELD attrname=\"t\" fieldtype=\"time\"/>\n  </FIELDS>\n  <PARAMS CHANGE_LOG=\"1 0 4\" "
      "AUTOINCVALUE=\"2\"/>\n"
      " </METADATA>\n <ROWDATA>\n  <ROW b=\"True\" c=\"1.23456\" dt=\"2024-02-29 13:14:15\" d=\"2024-02-29\" "
      "s=\"ab\" "
      "t=\"13:14:15.5\" RowState=\"4\"/>\n </ROWDATA>\n</DATAPACKET>\n";
  TDataPacket p;
  p.LoadFromBytes(AsBytes(xml));
  ASSERT_EQ(p.FieldCount(), 6);
  // The fieldname "S" wins over the attrname "s". The row still refers to the field by its
  // attrname.
  EXPECT_EQ(p.Field(0).Name, "S");
  EXPECT_EQ(p.Field(0).Width, 5);
  EXPECT_EQ(p.Field(4).ValueKind(), pvkCurrency);
  EXPECT_EQ(p.GetString(0, 0), "ab");
  // The day number for 2024-02-29 plus 13:14:15 as a fraction of a day. The written value has a
  // space where the packet's own format has a T, and dashes and colons between the digits.
  EXPECT_DOUBLE_EQ(p.GetDateTime(0, 1), 45351.0 + (13 * 3600 + 14 * 60 + 15) / 86400.0);
  EXPECT_EQ(p.GetDateTime(0, 2), 45351.0);
  EXPECT_TRUE(p.GetBoolean(0, 3));
  EXPECT_EQ(p.GetCurrency(0, 4), 12346);  // rounded to four decimals
  EXPECT_DOUBLE_EQ(p.GetDateTime(0, 5), (13 * 3600 + 14 * 60 + 15.5) / 86400.0);
  EXPECT_EQ(p.RowState(0), rsInserted);
  // The attribute was written in capitals, so this also shows that parameters are found whatever
  // the case.
  EXPECT_EQ(*p.FindParam("autoincvalue"), "2");
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{0, -1, rsInserted}}));
}

// Character references as writers of the format spell them, UTF-16 surrogate pairs among them.
TEST(XmlPacket, ReadsCharacterReferences) {
  // A surrogate pair joins into one character: 55357 is 0xD83D and 56832 is 0xDE00, so the code
  // point is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. That is 128512, the number the third case
  // spells directly.
  struct Case {
    const char* Spelled;
    const char* Text;
  } cases[] = {
      {"&#55357;&#56832;", "\U0001F600"},
      {"&#xD83D;&#xde00;!", "\U0001F600!"},
      {"a&#128512;b", "a\U0001F600b"},
      {"&#233;&#xE9;&#013;&#010;&#9;", "éé\r\n\t"},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"R&D &#;&#x; &#12a;", "R&D &#;&#x; &#12a;"},  // no references: kept as they are
  };
  for (const Case& c : cases) {
    // Puts the same spelling in four places: a field's name, a packet parameter, a dataset
    // parameter's value and a row's value. The attrname stays "S", because the row needs a fixed
    // attribute name to refer to the field.
    const std::string xml =
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"S\" fieldname=\"" +
        std::string(c.Spelled) + "\" fieldtype=\"string.uni\"/></FIELDS><PARAMS P=\"" + c.Spelled +
        "\"><PARAM Name=\"V\" fieldtype=\"string.uni\" Value=\"" + c.Spelled +
        "\"/></PARAMS></METADATA><ROWDATA><ROW S=\"" + c.Spelled + "\"/></ROWDATA></DATAPACKET>";
    TDataPacket p;
    p.LoadFromBytes(AsBytes(xml));
    EXPECT_EQ(p.Field(0).Name, c.Text) << c.Spelled;
    EXPECT_EQ(*p.FindParam("P"), c.Text) << c.Spelled;
    ASSERT_EQ(p.DataSetParamCount(), 1) << c.Spelled;
    EXPECT_EQ(p.DataSetParams()->GetString(0, 0), c.Text) << c.Spelled;
    EXPECT_EQ(p.GetString(0, 0), c.Text) << c.Spelled;
  }
}

TEST(DataPacket, SettersRefuseValuesTheFieldCannotHold) {
  TDataPacket p;
  p.AddField(F("S", pftString, "", 3));
  p.AddField(F("I2", pftI2));
  p.AddField(F("D", pftFixed));
  p.AddField(F("B", pftBinHex, "", 2));
  p.AddField(F("T", pftDateTime));
  p.AppendRow();
  // The lambdas hold p by reference and run in the loop further down, so they see the packet as it
  // is then, with a name already set. Each one must fail without changing p, since the later cases
  // and the last two checks rely on that. The reading of a null I2, for instance, works because
  // both earlier attempts to set it were refused.
  struct Case {
    std::function<void()> Set;
    const char* Message;
  } cases[] = {
      {[&] { p.SetString(0, 0, "abcd"); },
       "row 1, field 'S': a text of 4 characters does not fit the width 3"},
      {[&] { p.SetString(0, 0, "\xC3("); }, "row 1, field 'S': the text is not valid UTF-8"},
      {[&] { p.SetString(0, 0, std::string_view("a\0b", 3)); },
       "row 1, field 'S': the text holds a NUL character, which a data packet cannot carry"},
      {[&] { p.SetInteger(0, 1, 40000); }, "row 1, field 'I2': 40000 is out of range for i2"},
      {[&] { p.SetFloat(0, 1, 1.5); }, "row 1, field 'I2': a Float value does not fit type i2"},
      {[&] { p.SetString(0, 2, "1e5"); }, "row 1, field 'D': '1e5' is not a decimal number"},
      {[&] {
         p.SetBytes(0, 3, sys::TBytes{1, 2, 3});
       },
       "row 1, field 'B': 3 bytes do not fit the width 2"},
      {[&] { p.SetDateTime(0, 4, 1e7); }, "row 1, field 'T': the date is outside 0001-01-01..9999-12-31"},
      {[&] { p.GetInteger(0, 1); }, "row 1, field 'I2': the value is null"},
      {[&] { p.SetNull(1, 0); }, "Row 2 is not in the packet"},
      {[&] { p.AddField(F("X", pftI4)); }, "Cannot add field 'X' to a packet with rows"},
      {[&] { p.SetParam("a b", "1"); }, "'a b' is not a valid packet parameter name"},
      {[&] { p.SetParam("P", "\xFF"); },
       "The value of packet parameter P is not UTF-8 text without NUL characters"},
  };
  // Six bytes in UTF-8, so a width counted in bytes would refuse this text.
  p.SetString(0, 0, "äöü");  // three characters fit a width of three
  for (const Case& c : cases) {
    try {
      c.Set();
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EDataPacketError& e) {
      // Compares the whole message, unlike the malformed packet tests, which look for a part of
      // it.
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  EXPECT_EQ(p.GetString(0, 0), "äöü");
  EXPECT_TRUE(p.IsNull(0, 1));
}

// A packet that one format loads, every format saves and loads back equal: field names with
// control characters, empty values (nothing in the value storage) and a negative zero date-time,
// which the setters never store, in a binary packet.
TEST(DataPacket, WhatOneFormatLoadsEveryFormatCarries) {
  // Each name is awkward for XML in its own way: control characters, a leading space, markup
  // characters, or the name RowState, which a ROW element already uses for the state of the row.
  const char* names[] = {"A\x01\x1F", "tab\there",    "cr\rlf\n", " lead",
                         "del\x7F",   "\xC2\x85next", "a&<b>\"",  "RowState"};
  for (const char* name : names) {
    TDataPacket p;
    TPacketField f = F(name, pftString, "", 5);
    // The field is required and will hold an empty text in an inserted row, so a format that
    // confuses empty with null fails to load the row.
    f.Required = true;
    p.AddField(f);
    p.AddField(F("When", pftDateTime));
    p.AppendRow(rsInserted);
    p.SetString(0, 0, "");
    // When is the last field of the last row, so its eight bytes end the binary packet. With the
    // low byte first, the final byte holds the sign, and setting 0x80 there turns the stored 0
    // into -0.0.
    p.SetDateTime(0, 1, 0);
    std::string binary = AsText(p.SaveToBytes(dfBinary));
    binary[binary.size() - 1] = static_cast<char>(0x80);  // the date-time's sign bit
    TDataPacket fromBinary;
    fromBinary.LoadFromBytes(AsBytes(binary));
    // Loading turns the negative zero into a plain one. The packet therefore equals p, and the XML
    // formats need not carry the sign.
    EXPECT_FALSE(std::signbit(fromBinary.GetDateTime(0, 1))) << name;
    EXPECT_TRUE(fromBinary == p) << name;
    for (TDataPacketFormat format : {dfBinary, dfXML, dfXMLUTF8}) {
      TDataPacket back;
      back.LoadFromBytes(fromBinary.SaveToBytes(format));
      EXPECT_TRUE(back == fromBinary) << name << " as " << static_cast<int>(format);
      EXPECT_EQ(back.Field(0).Name, name);
    }
  }
}

// ---- malformed packets ------------------------------------------------------------------------

std::string Xml(std::string_view AFields, std::string_view ARows, std::string_view AParams = "") {
  return "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" +
         std::string(AFields) + "</FIELDS>" + std::string(AParams) + "</METADATA>\n<ROWDATA>" +
         std::string(ARows) + "</ROWDATA></DATAPACKET>";
}
const char* kIdName =
    "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"3\"/>";

struct Malformed {
  // Ends up in the name of the generated test, so it must be unique and consist of letters, digits
  // and underscores.
  const char* Name;
  // A string rather than a character pointer, because the binary cases contain NUL bytes.
  std::string Data;
  const char* Message;
};

std::string Binary() {
  return AsText(EveryType().SaveToBytes(dfBinary));
}

// Binary packet with one field (i4 "ID") and the given tail after the field table.
std::string BinaryWithCount(std::uint32_t AParams, std::uint32_t AChanges, std::uint32_t ARows) {
  TDataPacket p;
  p.AddField(F("ID", pftI4));
  std::string b = AsText(p.SaveToBytes(dfBinary));
  // An empty packet ends with its parameter, change and row counts, four bytes each. Cutting off
  // 12 bytes leaves the header and the field table, ready for other counts.
  b.resize(b.size() - 12);  // drop the three empty counts
  // Appends the counts in the order the layout expects, low byte first, so 0x10000000 is written
  // as 00 00 00 10. No data follows them, so a loader that believed a huge count would find
  // nothing to read.
  for (std::uint32_t v : {AParams, AChanges, ARows})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  return b;
}

// A required field that is null in a row: written before the field became required.
std::string BinaryWithoutRequired() {
  TDataPacket p;
  p.AddField(F("ID", pftI4));
  p.AppendRow();
  std::string b = AsText(p.SaveToBytes(dfBinary));
  // Finds the name in the field table, passes its two letters and the 13 bytes that follow, and
  // sets the byte after those. A change to the layout of the field table moves this offset, here
  // and in the next function.
  b[b.find("ID") + 2 + 1 + 4 + 4 + 4] = 1;  // the field's flags: required
  return b;
}

// The same, in an inserted row (which must be complete as a present row must).
std::string BinaryInsertedWithoutRequired() {
  // Row 1 has an ID but no N, and N is optional, so that row is valid. Row 2 has N but no ID, so
  // the error must name row 2. Putting N first also shows that the field is found by name and not
  // taken to be the first.
  TDataPacket p;
  p.AddField(F("N", pftI4));
  p.AddField(F("ID", pftI4));
  p.AppendRow();
  p.SetInteger(0, 1, 7);
  p.AppendRow(rsInserted);
  p.SetInteger(1, 0, 1);
  std::string b = AsText(p.SaveToBytes(dfBinary));
  b[b.find("ID") + 2 + 1 + 4 + 4 + 4] = 1;
  return b;
}

const std::vector<Malformed>& MalformedPackets() {
  // Built once, on first use, since some entries save a packet to make their data. Literals with
  // NUL bytes give their length explicitly; without it they would end at the first NUL. In
  // BinaryHugeFieldCount the last four of the 12 bytes are FF FF FF 7F, which read low byte first
  // is 2147483647. The huge counts must be refused by comparison with what the data can hold, as
  // their messages say.
  static const std::vector<Malformed> cases = {
      {"Empty", "", "Invalid data packet: the data is empty"},
      {"NotAPacket", "hello", "Invalid data packet: the data is neither a binary nor an XML packet"},
      {"FrameworkBinary", "\x96\x19\xE0\xBD\x01", "the framework's own binary packets are not read"},
      {"BadXml", "<DATAPACKET Version=\"2.0\">\n<METADATA>\n<FIELDS></METADATA>",
       "Invalid data packet: line 3: XML error: Start-end tags mismatch"},
      {"WrongRoot", "<PACKET/>", "Invalid data packet: line 1: the root element is not DATAPACKET"},
      {"WrongVersion", "<DATAPACKET Version=\"3.0\"><METADATA><FIELDS/></METADATA></DATAPACKET>",
       "Version '3.0' is not supported (only 2.0)"},
      {"NoVersion", "<DATAPACKET/>", "DATAPACKET has no Version"},
      {"NoMetadata", "<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>", "DATAPACKET has no METADATA"},
      {"UnknownType", Xml("<FIELD attrname=\"X\" fieldtype=\"r9\"/>", ""),
       "FIELD 1 ('X'): fieldtype 'r9' is unknown"},
      {"NestedType", Xml("<FIELD attrname=\"X\" fieldtype=\"nested\"/>", ""),
       "FIELD 1 ('X'): fieldtype 'nested' is not supported"},
      {"NoAttrName", Xml("<FIELD fieldtype=\"i4\"/>", ""), "FIELD 1 has no attrname"},
      {"DuplicateField",
       Xml("<FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"a\" fieldtype=\"i4\"/>", ""),
       "FIELD 2 ('a'): duplicate field name"},
      {"HugeWidth", Xml("<FIELD attrname=\"X\" fieldtype=\"string\" WIDTH=\"99999999999\"/>", ""),
       "FIELD 1 ('X'): WIDTH '99999999999' is not a valid size"},
      {"WidthTooSmall", Xml(kIdName, "<ROW ID=\"1\" Name=\"abcd\"/>"),
       "line 3: row 1, field 'Name': a text of 4 characters does not fit the width 3"},
      {"BadInteger", Xml(kIdName, "<ROW ID=\"1x\"/>"),
       "line 3: ROW 1, field 'ID': '1x' is not a valid i4 value"},
      {"IntegerOutOfRange", Xml(kIdName, "<ROW ID=\"2147483648\"/>"), "2147483648 is out of range for i4"},
      {"UnknownAttribute", Xml(kIdName, "<ROW ID=\"1\" Age=\"3\"/>"),
       "ROW 1: attribute Age is not a field of the packet"},
      {"TwiceInARow", Xml(kIdName, "<ROW ID=\"1\" ID=\"2\"/>"), "ROW 1: field ID appears twice"},
      {"BadRowState", Xml(kIdName, "<ROW RowState=\"16\"/>"), "RowState 16 is not valid"},
      {"BadDate", Xml("<FIELD attrname=\"D\" fieldtype=\"date\"/>", "<ROW D=\"20230229\"/>"),
       "ROW 1, field 'D': '20230229' is not a valid date value"},
      {"BadBase64",
       Xml("<FIELD attrname=\"B\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>", "<ROW B=\"AQ=x\"/>"),
       "'AQ=x' is not a valid bin.hex Binary value"},
      {"MissingRequired",
       Xml("<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/><FIELD attrname=\"N\" "
           "fieldtype=\"i4\"/>",
           "<ROW ID=\"1\"/><ROW N=\"2\"/>"),
       "ROW 2: field 'ID' must have a value"},
      // Undoing the log makes the original or deleted values a record again.
      {"OriginalMissingRequired",
       Xml("<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/>",
           "<ROW RowState=\"1\"/><ROW RowState=\"8\" ID=\"2\"/>", "<PARAMS CHANGE_LOG=\"2 1 8\"/>"),
       "ROW 1: field 'ID' must have a value"},
      {"DeletedMissingRequired",
       Xml("<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/>", "<ROW RowState=\"2\"/>"),
       "ROW 1: field 'ID' must have a value"},
      {"LoneHighSurrogate", Xml(kIdName, "<ROW ID=\"1\" Name=\"a&#55357;b\"/>"),
       "line 3: ROW 1, attribute Name: the character reference '&#55357;' at character 2 is a lone "
       "surrogate"},
      {"HighSurrogateTwice", Xml(kIdName, "<ROW Name=\"&#xD83D;&#xD83D;&#xDE00;\"/>"),
       "ROW 1, attribute Name: the character reference '&#xD83D;' at character 1 is a lone surrogate"},
      {"LoneLowSurrogate", Xml(kIdName, "<ROW Name=\"é&#56832;\"/>"),
       "ROW 1, attribute Name: the character reference '&#56832;' at character 2 is a lone surrogate"},
      {"LoneSurrogateInAName", Xml("<FIELD attrname=\"X\" fieldname=\"&#xDC00;\" fieldtype=\"i4\"/>", ""),
       "line 2: FIELD 1, attribute fieldname: the character reference '&#xDC00;' at character 1 is a lone "
       "surrogate"},
      {"ReferenceToNul", Xml(kIdName, "<ROW Name=\"a&#0;b\"/>"),
       "ROW 1, attribute Name: the character reference '&#0;' at character 2 names no character"},
      {"ReferenceBeyondUnicode", Xml(kIdName, "<ROW Name=\"&#x110000;\"/>"),
       "the character reference '&#x110000;' at character 1 names no character"},
      {"ChangeLogNotTriples", Xml(kIdName, "<ROW ID=\"1\"/>", "<PARAMS CHANGE_LOG=\"1 0\"/>"),
       "CHANGE_LOG does not hold triples of numbers"},
      {"ChangeLogRowMissing", Xml(kIdName, "<ROW ID=\"1\"/>", "<PARAMS CHANGE_LOG=\"2 0 4\"/>"),
       "CHANGE_LOG: Change log entry 1: row 2 does not exist"},
      {"ChangeLogBadKind", Xml(kIdName, "<ROW ID=\"1\"/>", "<PARAMS CHANGE_LOG=\"1 1 3\"/>"),
       "kind 3 is not an insertion, modification or deletion"},
      {"ParamWithoutType", Xml(kIdName, "", "<PARAMS><PARAM Name=\"P\"/></PARAMS>"),
       "PARAM 1 ('P') has no valid fieldtype"},
      {"ParamBadDirection",
       Xml(kIdName, "", "<PARAMS><PARAM Name=\"P\" fieldtype=\"i4\" ParamType=\"9\"/></PARAMS>"),
       "PARAM 1 ('P'): ParamType '9' is not valid"},
      {"ParamBadValue", Xml(kIdName, "", "<PARAMS><PARAM Name=\"P\" fieldtype=\"i4\" Value=\"x\"/></PARAMS>"),
       "field 'P': 'x' is not a valid i4 value"},
      {"ParamTwice",
       Xml(kIdName, "",
           "<PARAMS><PARAM Name=\"P\" fieldtype=\"i4\"/><PARAM Name=\"p\" fieldtype=\"i4\"/></PARAMS>"),
       "PARAM 2: Duplicate field name 'p'"},
      {"ParamsChild", Xml(kIdName, "", "<PARAMS><ROW/></PARAMS>"), "unexpected element ROW in PARAMS"},
      {"BinaryTruncatedHeader", "VQDP\x01",
       "Invalid data packet: offset 4: the packet ends inside the version"},
      {"BinaryWrongVersion", std::string("VQDP\x03\x00\x00\x00", 8),
       "version 3 is not supported (only 1 and 2)"},
      {"BinaryTruncatedRow", Binary().substr(0, Binary().size() - 7), "the packet ends inside row 4"},
      {"BinaryTrailingBytes", Binary() + "x", "1 bytes follow the last row"},
      {"BinaryMissingRequired", BinaryWithoutRequired(), "row 1: field 'ID' must have a value"},
      {"BinaryInsertedMissingRequired", BinaryInsertedWithoutRequired(),
       "row 2: field 'ID' must have a value"},
      {"BinaryHugeRowCount", BinaryWithCount(0, 0, 0xFFFFFFFF),
       "the row count 4294967295 is more than the packet holds"},
      {"BinaryHugeChangeCount", BinaryWithCount(0, 0x7FFFFFFF, 0),
       "the change count 2147483647 is more than"},
      {"BinaryHugeParamCount", BinaryWithCount(0x10000000, 0, 0),
       "the parameter count 268435456 is more than"},
      {"BinaryHugeFieldCount", std::string("VQDP\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 12),
       "the field count 2147483647 is more than the packet holds"},
      {"BinaryHugeString",
       std::string("VQDP\x01\x00\x00\x00\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 16) + std::string(20, 'x'),
       "the packet ends inside field 1"},
  };
  return cases;
}

class MalformedPacket : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedPacket, IsRefusedAndLeavesThePacketAsItWas) {
  // Starts from a full packet, so that a load which clears or partly fills the target before
  // failing shows up in the final comparison.
  TDataPacket p = EveryType();
  const TDataPacket before = p;
  try {
    p.LoadFromBytes(AsBytes(GetParam().Data));
    ADD_FAILURE() << "loaded without an error";
  } catch (const EDataPacketError& e) {
    // Checks for a part of the message, so an entry can leave out the prefix or the line it does
    // not care about.
    EXPECT_THAT(e.Message(), HasSubstr(GetParam().Message));
  }
  EXPECT_TRUE(p == before);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedPacket, ::testing::ValuesIn(MalformedPackets()),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(MalformedPacket, EveryTruncationOfABinaryPacketIsRefused) {
  // Covers both layouts: the first packet has no dataset parameters and is written as version 1,
  // the second has them and is version 2.
  for (const std::string& b : {Binary(), AsText(WithDataSetParams().SaveToBytes(dfBinary))})
    for (std::size_t n = 0; n < b.size(); ++n) {
      TDataPacket p;
      EXPECT_THROW(p.LoadFromBytes(AsBytes(b.substr(0, n))), EDataPacketError) << "at " << n;
    }
}

TEST(PacketFiles, FormatFollowsTheExtension) {
  const TDataPacket p = EveryType();
  for (const char* name : {"packet_test.xml", "packet_test.cds"}) {
    const std::string path = ::testing::TempDir() + name;
    p.SaveToFile(path);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char head[4] = {};
    EXPECT_EQ(std::fread(head, 1, 4, f), 4u);
    std::fclose(f);
    // Looks at the raw start of the file, because a correct round trip alone would not show which
    // format was written.
    EXPECT_EQ(std::string(head, 4), PacketFormatOfFileName(name) == dfBinary ? "VQDP" : "<?xm");
    TDataPacket q;
    q.LoadFromFile(path);
    EXPECT_TRUE(q == p);
    std::remove(path.c_str());
  }
  TDataPacket q;
  // A file that cannot be opened raises the file error, not the packet error, so callers can tell
  // it from damaged content.
  EXPECT_THROW(q.LoadFromFile(::testing::TempDir() + "no/such/file.cds"), sys::EFOpenError);
}

}  // namespace
