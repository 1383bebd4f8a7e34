// Field values: conversions between the field classes and the As... accessors, with the exact
// error texts users see; the null, length, range and type rules.
#include <gtest/gtest.h>

#include "test_dataset.hpp"

namespace {

using namespace dbtest;
using sys::TOwned;
using sys::variants::Variant;

// A dataset with one field of every storable type, in insert state.
class FieldsTest : public ::testing::Test {
 protected:
  // Leaves the dataset on a new record in insert state, so the tests can write fields straight
  // away. The order of the defs matters: one test below finds AMOUNT by its index.
  void SetUp() override {
    ds.reset(new TTestDataSet(nullptr));
    ds->SetName("DS1");
    TFieldDefs* d = ds->FieldDefs();
    d->Add("ID", ftInteger);
    d->Add("NAME", ftString, 20);
    d->Add("SMALL", ftSmallint);
    d->Add("WORD", ftWord);
    d->Add("BIG", ftLargeint);
    d->Add("FLAG", ftBoolean);
    d->Add("AMOUNT", ftFloat);
    d->Add("PRICE", ftCurrency);
    d->Add("DAY", ftDate);
    d->Add("AT", ftTime);
    d->Add("STAMP", ftDateTime);
    d->Add("TS", ftTimeStamp);
    d->Add("NOTES", ftMemo);
    d->Add("DATA", ftBlob);
    d->Add("RAW", ftBytes, 4);
    d->Add("VRAW", ftVarBytes, 4);
    d->Add("GID", ftGuid);
    d->Add("WNAME", ftWideString, 10);
    d->Add("AUTO", ftAutoInc);
    d->Add("WNOTES", ftWideMemo);
    ds->Open();
    ds->Append();
  }
  TOwned<TTestDataSet> ds;
};

// Two upper-case digits per byte, high half first: 0x61 gives digits[6] and digits[1], so "61". No
// bytes give an empty string.
String Hex(const sys::TBytes& ABytes) {
  static const char* digits = "0123456789ABCDEF";
  String s;
  for (Byte b : ABytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Set kinds: S string, I integer, L Int64, F float, C currency, B Boolean ("1"/"0"), D date-time
// text, N clear, VS/VF variant string/double. Get kinds: the As... of the same letters, T the
// variant type name, X the bytes in hex, Z IsNull.
void SetAs(TField* f, const String& AKind, const String& AText) {
  using namespace sys::sysutils;
  // The kinds exclude one another, so at most one line acts. The text is converted before the
  // field sees it, except for S and VS, where the field itself has to parse it; errors about
  // malformed text are therefore tested through those two.
  if (AKind == "S") f->SetAsString(AText);
  if (AKind == "I") f->SetAsInteger(StrToInt(AText));
  if (AKind == "L") f->SetAsLargeInt(StrToInt64(AText));
  if (AKind == "F") f->SetAsFloat(StrToFloat(AText));
  if (AKind == "C") f->SetAsCurrency(StrToCurr(AText));
  if (AKind == "B") f->SetAsBoolean(AText == "1");
  if (AKind == "D") f->SetAsDateTime(StrToDateTime(AText));
  if (AKind == "N") f->Clear();
  // Goes through the variant setter, which must end in the same conversions and error texts as the
  // typed ones.
  if (AKind == "VS") f->SetValue(Variant(AText));
  if (AKind == "VF") f->SetValue(Variant(StrToFloat(AText)));
}

String GetAs(TField* f, const String& AKind) {
  using namespace sys::sysutils;
  if (AKind == "S") return f->AsString();
  if (AKind == "I") return IntToStr(f->AsInteger());
  if (AKind == "L") return IntToStr(f->AsLargeInt());
  if (AKind == "F") return FloatToStr(f->AsFloat());
  if (AKind == "C") return CurrToStr(f->AsCurrency());
  if (AKind == "B") return f->AsBoolean() ? "True" : "False";
  if (AKind == "D") return DateTimeToStr(f->AsDateTime());
  if (AKind == "T") return sys::variants::VarTypeAsText(f->Value().VarType());
  if (AKind == "X") return Hex(f->AsBytes());
  if (AKind == "Z") return f->IsNull() ? "null" : "not null";
  // An unknown kind returns text that no row expects, so a typing error in the table fails and
  // does not pass unnoticed.
  return "?";
}

// One row writes Input with SetKind and reads the field back with GetKind. Either half may be the
// one that fails.
struct TConversion {
  const char* Field;
  const char* SetKind;
  const char* Input;
  const char* GetKind;
  const char* Expected;  // the value read, or "!" and the error text
};

// Halves round to the even neighbour, so 2.5 reads as 2 and 3.5 as 4. String sizes count
// characters, not bytes: twenty two-byte letters, 40 bytes, fit NAME's 20. Dates before day 0
// count the time away from zero: 1899-12-29 06:00 is day -1 and a quarter, -1.25. RAW pads "ab"
// with zero bytes to its size of 4, VRAW keeps 2. Integer 258 is 0x0102, stored low byte first as
// 02010000.
const TConversion kConversions[] = {
    {"ID", "S", "42", "I", "42"},
    {"ID", "S", "abc", "I", "!'abc' is not a valid integer value for field 'ID'"},
    {"ID", "S", "", "Z", "null"},
    {"ID", "F", "2.5", "I", "2"},
    {"ID", "F", "3.5", "I", "4"},
    {"ID", "L", "3000000000", "I",
     "!3000000000 is not a valid value for field 'ID'. The allowed range is -2147483648 to 2147483647"},
    {"ID", "I", "7", "S", "7"},
    {"ID", "I", "7", "F", "7"},
    {"ID", "I", "7", "T", "Integer"},
    {"ID", "I", "7", "B", "!Cannot access field 'ID' as type Boolean"},
    {"ID", "I", "7", "D", "!Cannot access field 'ID' as type TDateTime"},
    {"ID", "B", "1", "I", "!Cannot access field 'ID' as type Boolean"},
    {"ID", "VS", "12", "I", "12"},
    {"ID", "VS", "x", "I", "!'x' is not a valid integer value for field 'ID'"},
    {"ID", "N", "", "T", "Null"},
    {"SMALL", "I", "70000", "I",
     "!70000 is not a valid value for field 'SMALL'. The allowed range is -32768 to 32767"},
    {"SMALL", "I", "-32768", "I", "-32768"},
    {"WORD", "I", "-1", "I", "!-1 is not a valid value for field 'WORD'. The allowed range is 0 to 65535"},
    {"WORD", "I", "65535", "I", "65535"},
    {"AUTO", "I", "5", "S", "5"},
    {"BIG", "S", "9000000000", "L", "9000000000"},
    {"BIG", "S", "9000000000", "I", "!Value 9000000000 of field 'BIG' is out of the range of type Integer"},
    {"BIG", "I", "1", "T", "Int64"},
    {"NAME", "S", "hello", "S", "hello"},
    {"NAME", "S", "1234567890123456789012345", "S",
     "!Value of 25 characters is too long for field 'NAME' of size 20"},
    {"NAME", "S",
     "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
     "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
     "Z", "not null"},
    {"NAME", "S", "", "Z", "null"},
    {"NAME", "S", "12", "I", "12"},
    {"NAME", "S", "1x", "I", "!'1x' is not a valid integer value for field 'NAME'"},
    {"NAME", "S", "1.5", "F", "1.5"},
    {"NAME", "S", "abc", "F", "!'abc' is not a valid floating point value for field 'NAME'"},
    {"NAME", "S", "yes", "B", "True"},
    {"NAME", "B", "0", "S", "F"},
    {"NAME", "VF", "2.5", "S", "2.5"},
    {"NAME", "S", "x", "T", "UnicodeString"},
    {"WNAME", "S", "12345678901", "S", "!Value of 11 characters is too long for field 'WNAME' of size 10"},
    {"FLAG", "S", "t", "B", "True"},
    {"FLAG", "S", "FALSE", "S", "False"},
    {"FLAG", "S", "maybe", "B", "!'maybe' is not a valid boolean value for field 'FLAG'"},
    {"FLAG", "B", "1", "I", "!Cannot access field 'FLAG' as type Integer"},
    {"FLAG", "B", "1", "T", "Boolean"},
    {"AMOUNT", "S", "2.5", "F", "2.5"},
    {"AMOUNT", "S", "x", "F", "!'x' is not a valid floating point value for field 'AMOUNT'"},
    {"AMOUNT", "F", "2.5", "I", "2"},
    {"AMOUNT", "F", "3000000000", "I",
     "!Value 3000000000 of field 'AMOUNT' is out of the range of type Integer"},
    {"AMOUNT", "F", "1", "T", "Double"},
    {"PRICE", "C", "1.2345", "C", "1.2345"},
    {"PRICE", "S", "12.5", "S", "12.5"},
    {"DAY", "S", "2024-02-29", "S", "2024-02-29"},
    {"DAY", "D", "2024-02-29 13:45", "S", "2024-02-29"},
    {"DAY", "S", "2024-02-30", "S", "!'2024-02-30' is not a valid date value for field 'DAY'"},
    {"DAY", "S", "2024-01-01", "I", "!Cannot access field 'DAY' as type Integer"},
    {"DAY", "S", "1899-12-29", "F", "-1"},
    {"DAY", "S", "2024-01-01", "T", "Date"},
    {"AT", "S", "13:45:10", "S", "13:45:10"},
    {"AT", "S", "25:00", "S", "!'25:00' is not a valid time value for field 'AT'"},
    {"STAMP", "S", "2024-02-29 13:45:10.250", "S", "2024-02-29 13:45:10.250"},
    {"STAMP", "S", "1899-12-29 06:00", "F", "-1.25"},
    {"STAMP", "S", "junk", "S", "!'junk' is not a valid date and time value for field 'STAMP'"},
    {"TS", "S", "1999-12-31 23:59:59", "S", "1999-12-31 23:59:59"},
    {"NOTES", "S", "some text", "S", "some text"},
    {"NOTES", "S", "ab", "T", "UnicodeString"},
    {"WNOTES", "S", "ab", "S", "ab"},
    {"DATA", "S", "ab", "X", "6162"},
    {"DATA", "S", "ab", "T", "Array Byte"},
    {"RAW", "S", "ab", "X", "61620000"},
    {"RAW", "S", "abcde", "X", "!Value of 5 bytes is too long for field 'RAW' of size 4"},
    {"VRAW", "S", "ab", "X", "6162"},
    {"ID", "I", "258", "X", "02010000"},
    {"GID", "S", "{01234567-89AB-CDEF-0123-456789ABCDEF}", "S", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
    {"GID", "S", "nope", "S", "!'nope' is not a valid GUID value for field 'GID'"},
};

TEST_F(FieldsTest, ConversionsAndTheirErrors) {
  for (const TConversion& c : kConversions) {
    SCOPED_TRACE(String(c.Field) + " " + c.SetKind + " '" + c.Input + "' as " + c.GetKind);
    TField* f = ds->FieldByName(c.Field);
    String got;
    // Write and read share one try block, so an error from either ends up in got. Storing
    // 9000000000 in BIG succeeds, for example, and only reading it as Integer fails.
    try {
      SetAs(f, c.SetKind, c.Input);
      got = GetAs(f, c.GetKind);
    } catch (const EDatabaseError& e) {
      // The "!" keeps an error apart from a value that happens to have the same text.
      got = String("!") + e.what();
    }
    EXPECT_EQ(got, c.Expected);
    // The next row may use the same field, so nothing of this row's value is left for it to read.
    f->Clear();
  }
}

TEST_F(FieldsTest, RejectedValueLeavesTheFieldAsItWas) {
  TField* id = ds->FieldByName("ID");
  TField* name = ds->FieldByName("NAME");
  id->SetAsInteger(5);
  name->SetAsString("kept");
  EXPECT_THROW(id->SetAsString("5x"), EDatabaseError);
  // One character more than NAME's size of 20.
  EXPECT_THROW(name->SetAsString(String(21, 'n')), EDatabaseError);
  EXPECT_EQ(id->AsInteger(), 5);
  EXPECT_EQ(name->AsString(), "kept");
}

TEST_F(FieldsTest, OnValidateSeesTheNewValueAndCanRefuseIt) {
  struct TChecker : TComponent {
    using TComponent::TComponent;
    int Seen = 0;
    void Check(TField* F) {
      // While the handler runs, the field already reads as the new value; if the handler throws,
      // the old one has to come back. Seen is stored before the check so that the refused -4 is
      // recorded as well.
      Seen = F->AsInteger();
      if (Seen < 0) DatabaseError("negative");
    }
  } checker(nullptr);
  TField* id = ds->FieldByName("ID");
  id->SetOnValidate(TFieldNotifyEvent::Bind<&TChecker::Check>(&checker));
  id->SetAsInteger(3);
  EXPECT_THROW(id->SetAsInteger(-4), EDatabaseError);
  EXPECT_EQ(checker.Seen, -4);
  EXPECT_EQ(id->AsInteger(), 3);
}

TEST_F(FieldsTest, WritingOutsideEditStatesAndReadOnlyFieldsAreRefused) {
  TField* id = ds->FieldByName("ID");
  id->SetAsInteger(1);
  ds->Post();
  try {
    id->SetAsInteger(2);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Dataset not in edit or insert mode");
  }
  // The dataset has to be in edit state first; otherwise the next write would fail for the reason
  // tested above and not because of the read-only field.
  ds->Edit();
  id->SetReadOnly(true);
  try {
    id->SetAsInteger(2);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' cannot be modified");
  }
  EXPECT_EQ(id->AsInteger(), 1);
}

TEST_F(FieldsTest, DataSizesAndClassesAreTheFrameworks) {
  // String sizes include the terminator: NAME 20 + 1 = 21, WNAME (10 + 1) * 2 = 22, and a GUID's
  // 38 characters + 1 = 39. VRAW adds a two-byte length to its 4 bytes. Memo and blob fields
  // report 0 because their length is not fixed.
  struct {
    const char* Field;
    const char* Class;
    int DataSize;
  } cases[] = {
      {"ID", "TIntegerField", 4},    {"NAME", "TStringField", 21},   {"SMALL", "TSmallintField", 2},
      {"WORD", "TWordField", 2},     {"BIG", "TLargeintField", 8},   {"FLAG", "TBooleanField", 2},
      {"AMOUNT", "TFloatField", 8},  {"PRICE", "TCurrencyField", 8}, {"DAY", "TDateField", 4},
      {"AT", "TTimeField", 4},       {"STAMP", "TDateTimeField", 8}, {"TS", "TSQLTimeStampField", 16},
      {"NOTES", "TMemoField", 0},    {"DATA", "TBlobField", 0},      {"RAW", "TBytesField", 4},
      {"VRAW", "TVarBytesField", 6}, {"GID", "TGuidField", 39},      {"WNAME", "TWideStringField", 22},
      {"AUTO", "TAutoIncField", 4},  {"WNOTES", "TWideMemoField", 0}};
  for (const auto& c : cases) {
    TField* f = ds->FieldByName(c.Field);
    EXPECT_EQ(f->ClassName(), c.Class) << c.Field;
    EXPECT_EQ(f->DataSize(), c.DataSize) << c.Field;
  }
}

TEST_F(FieldsTest, FieldLookupIgnoresCaseAndNamesTheMissingField) {
  // AMOUNT is the seventh def, and the index counts from 0.
  EXPECT_EQ(ds->FindField("amount"), ds->Fields()->Fields(6));
  // FindField answers a missing name with null, while FieldByName throws and quotes the name as
  // the caller spelled it.
  EXPECT_EQ(ds->FindField("nope"), nullptr);
  try {
    ds->FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Field 'Nope' not found");
  }
}

// The name index over many names: every length around the hash's word sizes, names that differ
// only in their last byte or only in characters that fold alike in the hash but are not the same
// letter ('@' and '`', '[' and '{'), and enough names to grow the table several times.
TEST(FieldNameIndexTest, FindsEveryNameInAnyCaseAndOnlyThatName) {
  TOwned<TTestDataSet> ds(new TTestDataSet(nullptr));
  std::vector<String> names;
  // Makes two names for each length from 1 to 20, such as "aaX" and "aaY" for 3. They differ in
  // the last byte only, so a hash or comparison that stops short would mix them up.
  for (int len = 1; len <= 20; ++len) {
    String base(static_cast<std::size_t>(len), 'a');
    base.back() = 'X';
    names.push_back(base);
    base.back() = 'Y';
    names.push_back(base);
  }
  // '@' and '`' are 32 apart, just like a letter and its other case, so folding by that one bit
  // would treat them as equal. These names are stored, and their look-alikes are searched for
  // below.
  for (const char* n : {"F@", "F[", "LONG_NAME_WITH@_AT", "SIX_CH"}) names.push_back(n);
  // Fields are made in the order of the defs, so names[i] belongs to field i; the loop below
  // depends on it.
  for (const String& n : names) ds->FieldDefs()->Add(n, ftInteger);
  ds->Open();

  auto swapCase = [](String s) {
    // Changes letters only: 'a' (97) becomes 'A' (65), and '@' stays as it is. Shifting it too
    // would produce one of the names that must not be found.
    for (char& c : s) c = (c >= 'a' && c <= 'z') ? char(c - 32) : (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return s;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(ds->FindField(names[i]), ds->Fields()->Fields(static_cast<int>(i)));
    EXPECT_EQ(ds->FindField(swapCase(names[i])), ds->Fields()->Fields(static_cast<int>(i)));
  }
  // Near misses: the empty name, the look-alikes, a stored name cut short or made longer by one,
  // and a row of a's that goes beyond the longest stored name.
  for (const char* missing :
       {"", "F`", "F{", "LONG_NAME_WITH`_AT", "SIX_C", "SIX_CHX", "aaaaaaaaaaaaaaaaaaaaX"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(ds->FindField(missing), nullptr);
  }
}

TEST_F(FieldsTest, DisplayFormatsAreFormatFloatMasks) {
  // The display format is set through TFloatField, so the cast is needed; it holds because AMOUNT
  // is defined as ftFloat.
  auto* amount = static_cast<TFloatField*>(ds->FieldByName("AMOUNT"));
  // Sections stand for positive, negative and zero values in turn. A value that rounds to zero
  // loses its sign, so -0.004 gives "0.00". Halves go away from zero here: 1.25 with "0.0" is
  // "1.3". The percent sign is plain text and does not multiply by 100: 12.345 becomes "12.35%".
  // An empty mask shows the number in its general form.
  struct {
    const char* Format;
    double Value;
    const char* Text;
  } cases[] = {{"#,##0.00", 1234567.891, "1,234,567.89"},
               {"#,##0.00", -0.004, "0.00"},
               {"0.###", 2.5, "2.5"},
               {"000", 7, "007"},
               {"#.##", 0.5, ".5"},
               {"0.00;(0.00)", -3.5, "(3.50)"},
               {"0.0;-0.0;'none'", 0, "none"},
               {"'$'#,##0", 1500, "$1,500"},
               {"0.00%", 12.345, "12.35%"},
               {"0.00E+00", 12345, "1.23E+04"},
               {"#,##0", 999.5, "1,000"},
               {"0", -0.4, "0"},
               {"0.0", 1.25, "1.3"},
               {"", 0.1, "0.1"}};
  for (const auto& c : cases) {
    amount->SetDisplayFormat(c.Format);
    amount->SetAsFloat(c.Value);
    EXPECT_EQ(amount->DisplayText(), c.Text) << c.Format;
  }
  amount->SetDisplayFormat("0.0");
  // With both masks set, the three ways of reading part: DisplayText uses the display mask,
  // GetText the edit mask and AsString neither.
  amount->SetEditFormat("0.000");
  amount->SetAsFloat(1.25);
  EXPECT_EQ(amount->DisplayText(), "1.3");
  EXPECT_EQ(amount->GetText(), "1.250");
  EXPECT_EQ(amount->AsString(), "1.25");
}

TEST(DatabaseError, PrefixesTheComponentNameWhenThereIsOne) {
  TOwned<TTestDataSet> ds(new TTestDataSet(nullptr));
  auto message = [&](TComponent* AComponent) {
    try {
      DatabaseErrorFmt(SFieldNotFound, {"X"}, AComponent);
    } catch (const EDatabaseError& e) {
      return String(e.what());
    }
    // Reached only if nothing was thrown; the empty string then fails the comparison.
    return String();
  };
  EXPECT_EQ(message(nullptr), "Field 'X' not found");
  // A component without a name adds no prefix, not even a stray colon.
  EXPECT_EQ(message(ds.get()), "Field 'X' not found");
  ds->SetName("Orders");
  EXPECT_EQ(message(ds.get()), "Orders: Field 'X' not found");
}

TEST(NativeDateTime, RoundTripsTheFrameworksEncodings) {
  // Day 0 of TDateTime, 1899-12-30, has the number 693594 in the native count.
  EXPECT_EQ(DateTimeToNativeDate(TDateTime(0)), 693594);
  // The whole part, -1, gives the day 693593. The fraction counts forward within that day whatever
  // the sign, so .25 is six hours, or 21600000 ms.
  EXPECT_EQ(DateTimeToNativeDate(TDateTime(-1.25)), 693593);
  EXPECT_EQ(DateTimeToNativeTime(TDateTime(-1.25)), 6 * 3600000);
  // Covers day 0, both signs, a time one second before midnight and the day numbered 1 in the
  // native count. The tolerance of 1e-8 days is about 0.86 ms, so rounding to milliseconds passes
  // but an error of a full millisecond does not.
  for (double v : {0.0, 1.5, -1.25, 45351.999988426, -693593.0})
    EXPECT_NEAR(NativeDateTimeToDateTime(DateTimeToNativeDateTime(TDateTime(v))).Value, v, 1e-8) << v;
}

}  // namespace
