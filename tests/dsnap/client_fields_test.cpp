// Fields the client dataset fills itself: AutoInc numbering (posting, undoing, packets) and
// internal-calc fields kept in the record (calculated on post, indexed, filtered, in packets).
#include <gtest/gtest.h>

#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dspacket;
using datasnap::dbclient::TClientDataSet;
using sys::variants::Variant;

// Each test gets an empty, open dataset whose ID is AutoInc. A string from Rows such as "2=b;1=a;"
// shows both the numbers given and the record order.
class ClientAutoInc : public ::testing::Test {
 public:
  // No component owns the dataset, so DS frees it. The definitions must be there before
  // CreateDataSet, which makes the fields from them.
  ClientAutoInc() : DS(new TClientDataSet(nullptr)) {
    DS->FieldDefs()->Add("ID", ftAutoInc);
    DS->FieldDefs()->Add("NAME", ftString, 20);
    DS->CreateDataSet();
  }
  // Sets NAME only and leaves ID to Post. Append puts the record last, Insert before the current
  // one: with "a" posted as 1, inserting "b" gives 2=b;1=a, and an appended "c" follows as 3.
  void Add(const char* AName, bool AAppend = true) {
    if (AAppend)
      DS->Append();
    else
      DS->Insert();
    DS->FieldByName("NAME")->SetAsString(AName);
    DS->Post();
  }
  std::string Rows() {
    std::string out;
    for (DS->First(); !DS->Eof(); DS->Next())
      out += DS->FieldByName("ID")->AsString() + "=" + DS->FieldByName("NAME")->AsString() + ";";
    return out;
  }
  sys::TOwned<TClientDataSet> DS;
};

TEST_F(ClientAutoInc, PostedRecordsAreNumberedOnePastTheHighestEverGiven) {
  struct Case {
    const char* What;
    std::function<void(ClientAutoInc&)> Steps;
    const char* Rows;
  } const cases[] = {
      {"appended and inserted", [](ClientAutoInc& t) { t.Add("a"), t.Add("b", false), t.Add("c"); },
       "2=b;1=a;3=c;"},
      {"a deleted number is not given again",
       [](ClientAutoInc& t) {
         t.Add("a"), t.Add("b");
         t.DS->Last();
         // Number 2 leaves with its record, yet "c" gets 3: a maximum taken over the remaining
         // records would give 2 again.
         t.DS->Delete();
         t.Add("c");
       },
       "1=a;3=c;"},
      {"an undone insertion keeps its number used",
       [](ClientAutoInc& t) {
         t.Add("a"), t.Add("b");
         t.DS->UndoLastChange(false);
         t.Add("c");
       },
       "1=a;3=c;"},
      {"editing keeps the number",
       [](ClientAutoInc& t) {
         t.Add("a");
         t.DS->Edit();
         t.DS->FieldByName("NAME")->SetAsString("z");
         t.DS->Post();
       },
       "1=z;"},
      {"a number of one's own counts as given",
       [](ClientAutoInc& t) {
         TField* id = t.DS->FieldByName("ID");
         // Assigning to ID is refused until ReadOnly is cleared. NAME stays null in this record,
         // hence "41=;", and the next post gives 41 + 1 = 42.
         id->SetReadOnly(false);
         t.DS->Append();
         id->SetAsInteger(41);
         t.DS->Post();
         t.Add("b");
       },
       "41=;42=b;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Creating the dataset anew empties it and starts the numbering over, so a case can count from
    // 1 whatever the one before it used.
    DS->Close();
    DS->CreateDataSet();
    c.Steps(*this);
    EXPECT_EQ(Rows(), c.Rows);
  }
}

TEST_F(ClientAutoInc, TheFieldIsReadOnlyAndNullUntilPosted) {
  TField* id = DS->FieldByName("ID");
  EXPECT_TRUE(id->ReadOnly());
  DS->Append();
  EXPECT_TRUE(id->IsNull());
  try {
    // The refusal comes at the assignment, not at Post, and leaves the dataset inserting: the Post
    // below still succeeds and gives 1.
    id->SetAsInteger(5);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' cannot be modified");
  }
  DS->Post();
  EXPECT_EQ(id->AsInteger(), 1);
}

TEST_F(ClientAutoInc, APacketKeepsItsNumbersAndNumberingGoesOn) {
  Add("a"), Add("b"), Add("c");
  DS->Last();
  DS->Delete();  // 3 was given: the next is 4, though 2 is the highest left
  // Once merged, the packet has rows 1 and 2 and no log of the deletion, so AUTOINCVALUE alone
  // tells that 3 was used.
  DS->MergeChangeLog();
  for (TDataPacketFormat format : {dfBinary, dfXMLUTF8}) {
    SCOPED_TRACE(static_cast<int>(format));
    const sys::TBytes saved = DS->GetDataPacket().SaveToBytes(format);
    TDataPacket packet;
    packet.LoadFromBytes(saved);
    // An assertion, because the next line dereferences the pointer. The parameter holds the next
    // number to give, 4, not the last one given, 3.
    ASSERT_NE(packet.FindParam("AUTOINCVALUE"), nullptr);
    EXPECT_EQ(*packet.FindParam("AUTOINCVALUE"), "4");
    TClientDataSet copy(nullptr);
    copy.LoadFromPacket(packet);
    copy.Append();
    copy.FieldByName("NAME")->SetAsString("d");
    copy.Post();
    std::string rows;
    for (copy.First(); !copy.Eof(); copy.Next()) rows += copy.FieldByName("ID")->AsString() + ";";
    EXPECT_EQ(rows, "1;2;4;");
    EXPECT_TRUE(copy.FieldByName("ID")->ReadOnly());
  }
}

TEST_F(ClientAutoInc, WithoutTheParameterNumberingGoesOnAfterTheHighestLoaded) {
  TDataPacket packet = [&] {
    Add("a"), Add("b");
    DS->Edit();
    // The cursor is still on "b", so its ID goes from 2 to 9. Counting the rows would give 3 next;
    // the highest value gives 10.
    DS->FieldByName("ID")->SetReadOnly(false);
    DS->FieldByName("ID")->SetAsInteger(9);
    DS->Post();
    DS->MergeChangeLog();
    return DS->GetDataPacket();
  }();
  // Takes over fields and cells but no parameters, so AUTOINCVALUE is absent. The rows are added
  // as rsUnmodified to load as plain records.
  TDataPacket stripped;
  for (int i = 0; i < packet.FieldCount(); ++i) stripped.AddField(packet.Field(i));
  for (int r = 0; r < packet.RowCount(); ++r) {
    const int row = stripped.AppendRow(rsUnmodified);
    for (int c = 0; c < packet.FieldCount(); ++c)
      if (!packet.IsNull(r, c)) stripped.SetValue(row, c, packet.GetValue(r, c));
  }
  DS->LoadFromPacket(stripped);
  Add("c");
  EXPECT_EQ(Rows(), "1=a;9=b;10=c;");

  stripped.SetParam("AUTOINCVALUE", "x");
  EXPECT_THROW(DS->LoadFromPacket(stripped), EDataPacketError);
}

// NAME and its internal-calc upper-case form UPPER, optionally with a calculated LEN.
class ClientInternalCalc : public ::testing::Test {
 public:
  // MakeDataSet gives Owner to the objects it creates, so Owner has to be declared before DS:
  // members are initialized in the order of declaration.
  ClientInternalCalc() : Owner(new sys::classes::TComponent(nullptr)), DS(MakeDataSet(false)) {}

  TClientDataSet* MakeDataSet(bool ALength) {
    auto* ds = new TClientDataSet(Owner.get());
    auto add = [&](TField* AField, const char* AName, TFieldKind AKind) {
      AField->SetFieldName(AName);
      AField->SetFieldKind(AKind);
      AField->SetDataSet(ds);
    };
    auto* name = new TStringField(Owner.get());
    name->SetSize(10);
    add(name, "NAME", fkData);
    auto* upper = new TStringField(Owner.get());
    upper->SetSize(10);
    add(upper, "UPPER", fkInternalCalc);
    if (ALength) add(new TIntegerField(Owner.get()), "LEN", fkCalculated);
    ds->SetOnCalcFields(TDataSetNotifyEvent::Bind<&ClientInternalCalc::Calc>(this));
    return ds;
  }
  void Calc(TDataSet* ADataSet) {
    // Slot 0 counts calculations stored with the record, slot 1 those made for showing it, so a
    // test can tell which sort took place.
    ++Calls[ADataSet->State() == dsInternalCalc ? 0 : 1];
    const String name = ADataSet->FieldByName("NAME")->AsString();
    ADataSet->FieldByName("UPPER")->SetAsString(sys::sysutils::UpperCase(name));
    // FindField gives null for a dataset made without LEN, where FieldByName would raise, so one
    // handler serves both layouts.
    if (TField* len = ADataSet->FindField("LEN")) len->SetAsInteger(static_cast<int>(name.size()));
  }
  void Fill(TClientDataSet& ADataSet) {
    ADataSet.CreateDataSet();
    // The names are not in alphabetical order, so sorting by UPPER is visible: bob, al, cy becomes
    // al, bob, cy.
    for (const char* name : {"bob", "al", "cy"}) {
      ADataSet.Append();
      ADataSet.FieldByName("NAME")->SetAsString(name);
      ADataSet.Post();
    }
  }
  static std::string Column(TDataSet& ADataSet, const char* AField) {
    std::string out;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
      out += ADataSet.FieldByName(AField)->AsString() + ";";
    return out;
  }

  sys::TOwned<sys::classes::TComponent> Owner;
  TClientDataSet* DS;
  int Calls[2] = {0, 0};  // in dsInternalCalc, in dsCalcFields
};

TEST_F(ClientInternalCalc, ValuesAreCalculatedOnPostAndKeptWithTheRecord) {
  Fill(*DS);
  EXPECT_EQ(Calls[0], 3);
  EXPECT_EQ(Column(*DS, "UPPER"), "BOB;AL;CY;");
  EXPECT_EQ(Calls[0], 3);  // moving does not calculate them again
  EXPECT_EQ(Calls[1], 0);
  // An index or a filter needs UPPER for every record, not just the current one, which keeping the
  // value in the record provides.
  DS->SetIndexFieldNames("UPPER");
  EXPECT_EQ(Column(*DS, "NAME"), "al;bob;cy;");
  DS->SetFilter("UPPER = 'CY' or UPPER = 'AL'");
  DS->SetFiltered(true);
  EXPECT_EQ(Column(*DS, "NAME"), "al;cy;");
  // The filter hides BOB, so it goes off before Locate looks for that record. The index stays on,
  // and the edited record moves from second to last place.
  DS->SetFiltered(false);
  ASSERT_TRUE(DS->Locate("UPPER", {Variant("BOB")}, {}));
  DS->Edit();
  DS->FieldByName("NAME")->SetAsString("zed");
  DS->Post();
  EXPECT_EQ(Column(*DS, "UPPER"), "AL;CY;ZED;");
  DS->UndoLastChange(false);
  EXPECT_EQ(Column(*DS, "UPPER"), "AL;BOB;CY;");
}

TEST_F(ClientInternalCalc, ShowingARecordCalculatesTheOtherFieldsOnly) {
  TClientDataSet* ds = MakeDataSet(true);
  Fill(*ds);
  const int posted = Calls[0];
  EXPECT_EQ(Column(*ds, "LEN"), "3;2;2;");
  EXPECT_EQ(Column(*ds, "UPPER"), "BOB;AL;CY;");
  EXPECT_GT(Calls[1], 0);
  EXPECT_EQ(Calls[0], posted);
}

TEST_F(ClientInternalCalc, PacketsCarryThemAsOrdinaryColumns) {
  Fill(*DS);
  sys::classes::TMemoryStream stream;
  DS->SaveToStream(stream, dfXMLUTF8);
  // Without persistent fields UPPER comes back as a data field with its values.
  TClientDataSet plain(nullptr);
  // Saving leaves the stream at its end, so it is rewound before each load.
  stream.SetPosition(0);
  plain.LoadFromStream(stream);
  EXPECT_EQ(plain.FieldByName("UPPER")->FieldKind(), fkData);
  EXPECT_EQ(Column(plain, "UPPER"), "BOB;AL;CY;");
  // With them the values are loaded, not calculated again.
  const int posted = Calls[0];
  stream.SetPosition(0);
  DS->LoadFromStream(stream);
  EXPECT_EQ(Column(*DS, "UPPER"), "BOB;AL;CY;");
  EXPECT_EQ(Calls[0], posted);
  // A packet without the column: every record is calculated as it loads.
  sys::classes::TMemoryStream names;
  TClientDataSet source(nullptr);
  source.FieldDefs()->Add("NAME", ftString, 10);
  source.CreateDataSet();
  source.Append();
  source.FieldByName("NAME")->SetAsString("di");
  source.Post();
  source.SaveToStream(names);
  names.SetPosition(0);
  // The load replaces the three records with the single one in names, and the handler runs once,
  // for "di".
  DS->LoadFromStream(names);
  EXPECT_EQ(Column(*DS, "UPPER"), "DI;");
  EXPECT_EQ(Calls[0], posted + 1);
}

TEST_F(ClientInternalCalc, ARecordsFetchedFromAProviderAreCalculatedAndRefreshed) {
  auto* source = new TClientDataSet(Owner.get());
  source->FieldDefs()->Add("NAME", ftString, 10);
  source->CreateDataSet();
  auto add = [&](const char* AName) {
    source->Append();
    source->FieldByName("NAME")->SetAsString(AName);
    source->Post();
  };
  add("bob"), add("al");
  auto* provider = new datasnap::provider::TDataSetProvider(Owner.get());
  provider->SetName("Provider1");
  provider->SetDataSet(source);
  // The name is enough because the provider and DS have the same Owner. The rows it sends have no
  // UPPER; the client calculates it as they arrive.
  DS->SetProviderName("Provider1");
  DS->Open();
  EXPECT_EQ(Column(*DS, "UPPER"), "BOB;AL;");
  add("cy");
  DS->Refresh();
  EXPECT_EQ(Column(*DS, "UPPER"), "BOB;AL;CY;");
  DS->First();
  DS->Delete();  // a deletion after the refresh shows as one
  DS->SetStatusFilter({usDeleted});
  EXPECT_EQ(Column(*DS, "UPPER"), "BOB;");
}

}  // namespace
