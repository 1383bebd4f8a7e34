// Datasets in packets: every field type a dataset stores goes into a packet, through each format
// and into another dataset with the same type, size and value.
#include <gtest/gtest.h>

#include "datasnap.dbclient.hpp"
#include "datasnap.dspacket.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dspacket;
using datasnap::dbclient::TClientDataSet;
using sys::TOwned;
using sys::variants::Variant;

// Builds a dataset with one column per field type, copies it into a packet and either rebuilds a
// second dataset from the saved bytes or looks at the XML text. The column table drives both the
// field definitions and the values of the first record, so a new type needs just a new entry
// there. Fields go into the packet before records, and the copy's field definitions are filled in
// before it is created. The two datasets are then compared column by column, by position.
struct TColumn {
  const char* Name;
  TFieldType Type;
  int Size;
  Variant Value;  // of the first record; the second record is all null but its AutoInc number
};

const std::vector<TColumn>& Columns() {
  // Times are written as whole milliseconds over the 86400000 of a day, so they can survive
  // formats that keep milliseconds: 47655016 is 13:14:15.016, and 86398999 is 23:59:58.999. The
  // raw currency counts ten-thousandths, so -12345678 is -1234.5678.
  static const std::vector<TColumn> columns = {
      {"S", ftString, 12, Variant("héllo \"<&>\"")},
      {"Fixed", ftFixedChar, 4, Variant("ab")},
      {"Wide", ftWideString, 6, Variant("日本語")},
      {"FixedWide", ftFixedWideChar, 3, Variant("é")},
      {"Small", ftSmallint, 0, Variant(static_cast<short>(-32768))},
      {"Int", ftInteger, 0, Variant(2147483647)},
      {"Word", ftWord, 0, Variant(static_cast<unsigned short>(65535))},
      {"Large", ftLargeint, 0, Variant(static_cast<long long>(-9223372036854775807LL))},
      {"Auto", ftAutoInc, 0, Variant(7)},
      {"Flag", ftBoolean, 0, Variant(true)},
      {"Float", ftFloat, 0, Variant(0.1)},
      {"Money", ftCurrency, 0, Variant(sys::Currency::FromRaw(-12345678))},
      {"Day", ftDate, 0, Variant(sys::TDateTime(45351))},
      {"Clock", ftTime, 0, Variant(sys::TDateTime(47655016 / 86400000.0))},
      {"Stamp", ftDateTime, 0, Variant(sys::TDateTime(36525 + 86398999 / 86400000.0))},
      {"SqlStamp", ftTimeStamp, 0, Variant(sys::TDateTime(40000 + 43200000 / 86400000.0))},
      {"Memo", ftMemo, 0, Variant("line1\r\nline2")},
      {"WideMemo", ftWideMemo, 0, Variant("wide ✓")},
      {"Blob", ftBlob, 0, Variant(sys::TBytes{0, 1, 2, 255})},
      {"Bytes", ftBytes, 4, Variant(sys::TBytes{9, 8, 7, 6})},
      {"VarBytes", ftVarBytes, 6, Variant(sys::TBytes{5, 0, 5})},
      {"Guid", ftGuid, 38, Variant("{00000000-0000-0000-0000-000000000001}")},
  };
  return columns;
}

TOwned<TClientDataSet> Source() {
  TOwned<TClientDataSet> ds(new TClientDataSet(nullptr));
  // Required is set for the ftInteger column alone, which is Int. That gives the round trip one
  // required field to carry over among optional ones.
  for (const TColumn& c : Columns()) ds->FieldDefs()->Add(c.Name, c.Type, c.Size, c.Type == ftInteger);
  ds->CreateDataSet();
  ds->FieldByName("Auto")->SetReadOnly(false);  // a number of our own
  ds->Append();
  for (const TColumn& c : Columns()) ds->FieldByName(c.Name)->SetValue(c.Value);
  ds->Post();
  ds->Append();
  // Int is required, so even the otherwise empty record needs a value here before it is posted.
  ds->FieldByName("Int")->SetAsInteger(1);
  ds->Post();
  return ds;
}

class DataSetPackets : public ::testing::TestWithParam<TDataPacketFormat> {};

TEST_P(DataSetPackets, EveryStoredFieldTypeRoundTrips) {
  TOwned<TClientDataSet> source = Source();
  TDataPacket p;
  std::vector<const TField*> fields;
  AddDataSetFields(*source, p, fields);
  // Source leaves the cursor on the last record it posted. Without this step the copy would not
  // start at the first record, and the count of 2 below would not be reached.
  source->First();
  EXPECT_EQ(AppendRecords(*source, fields, p), 2);
  EXPECT_TRUE(source->Eof());

  TDataPacket q;
  q.LoadFromBytes(p.SaveToBytes(GetParam()));
  TOwned<TClientDataSet> copy(new TClientDataSet(nullptr));
  PacketToFieldDefs(q, *copy->FieldDefs());
  copy->CreateDataSet();
  AppendPacketRows(q, *copy);

  // These two stop the test on a mismatch, because the loops below index the copy's fields by the
  // source's count.
  ASSERT_EQ(copy->RecordCount(), 2);
  ASSERT_EQ(copy->FieldCount(), source->FieldCount());
  source->First();
  copy->First();
  for (int i = 0; i < source->FieldCount(); ++i) {
    const TField* a = source->Fields()->Fields(i);
    const TField* b = copy->Fields()->Fields(i);
    SCOPED_TRACE(a->FieldName());
    EXPECT_EQ(b->DataType(), a->DataType());
    EXPECT_EQ(b->Size(), a->Size());
    EXPECT_EQ(b->Required(), a->Required());
    EXPECT_FALSE(b->IsNull());
    // Binary columns are compared byte by byte, the others as variants.
    if (a->DataType() == ftBlob || a->DataType() == ftBytes || a->DataType() == ftVarBytes)
      EXPECT_EQ(b->AsBytes(), a->AsBytes());
    else
      EXPECT_TRUE(sys::variants::VarSameValue(b->AsVariant(), a->AsVariant()))
          << b->AsString() << " vs " << a->AsString();
  }
  source->Next();
  copy->Next();
  for (int i = 0; i < source->FieldCount(); ++i) {
    const TField* f = copy->Fields()->Fields(i);
    // The two sides must agree: Int and Auto hold a value in the second record, and every other
    // column is null.
    EXPECT_EQ(f->IsNull(), f->FieldName() != "Int" && f->FieldName() != "Auto") << f->FieldName();
  }
}

INSTANTIATE_TEST_SUITE_P(All, DataSetPackets, ::testing::Values(dfBinary, dfXML, dfXMLUTF8),
                         [](const auto& AInfo) {
                           return sys::EnumTypeInfo<TDataPacketFormat>().NameOf(AInfo.param);
                         });

TEST(DataSetPackets, ColumnsNameTheFrameworksTypes) {
  TOwned<TClientDataSet> source = Source();
  TDataPacket p;
  std::vector<const TField*> fields;
  AddDataSetFields(*source, p, fields);
  const std::string xml = [&] {
    sys::TBytes b = p.SaveToBytes(dfXMLUTF8);
    return std::string(b.begin(), b.end());
  }();
  // Most fragments run to the closing slash, so an extra or missing attribute breaks the match.
  // The one for Auto stops after SUBTYPE and leaves room for further attributes. Memo and Blob
  // share the type bin.hex and differ in SUBTYPE alone.
  for (const char* field : {"<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"12\"/>",
                            "<FIELD attrname=\"Small\" fieldtype=\"i2\"/>",
                            "<FIELD attrname=\"Int\" fieldtype=\"i4\" required=\"true\"/>",
                            "<FIELD attrname=\"Word\" fieldtype=\"ui2\"/>",
                            "<FIELD attrname=\"Auto\" fieldtype=\"i4\" SUBTYPE=\"Autoinc\"",
                            "<FIELD attrname=\"Money\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>",
                            "<FIELD attrname=\"Memo\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>",
                            "<FIELD attrname=\"Blob\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>",
                            "<FIELD attrname=\"SqlStamp\" fieldtype=\"SQLdateTime\"/>",
                            "<FIELD attrname=\"Large\" fieldtype=\"i8\"/>"})
    EXPECT_NE(xml.find(field), std::string::npos) << field;
}

}  // namespace
