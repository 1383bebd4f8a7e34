// A client dataset on a form: its definitions, persistent fields, filter settings and handler
// survive writing the form and reading it back, and the read dataset works.
#include <gtest/gtest.h>

#include "datasnap.dbclient.hpp"

namespace {

using namespace data::db;
using datasnap::dbclient::TClientDataSet;
using sys::String;
using sys::classes::TComponent;

// A form class with one dataset field and one filter handler, which the class registration below
// publishes under the names used in the form text. The tests write a form to text, read it back as
// a second instance, and check that the field, the handler and the dataset's settings are attached
// to that new instance.
class TFilterForm : public TComponent {
  KQ_CLASS(TFilterForm, TComponent)
 public:
  explicit TFilterForm(TComponent* AOwner) : TComponent(AOwner) {}
  // Null until something assigns it: the Make functions do so by hand, and on reading a form the
  // streaming system has to fill it in.
  TClientDataSet* CDS1 = nullptr;
  void CDS1FilterRecord(TDataSet* ADataSet, bool& AAccept) {
    ++Calls;
    AAccept = ADataSet->FieldByName("NAME")->AsString() != "hidden";
  }
  // Lets a test tell that the handler bound during reading was really called on the form that was
  // read.
  int Calls = 0;
};

}  // namespace

// The names given here tie the text to the members: a line such as "OnFilterRecord =
// CDS1FilterRecord" can be resolved because the method is registered under that name.
KQ_CLASS_IMPL(TFilterForm) {
  AClass.Field<&TFilterForm::CDS1>("CDS1").Method<&TFilterForm::CDS1FilterRecord>("CDS1FilterRecord");
}

namespace {

class ClientDataSetForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // The form's field declares TClientDataSet; the field classes are registered as the
    // application's form would need them.
    sys::classes::RegisterClasses(
        {TFilterForm::StaticClass(), TIntegerField::StaticClass(), TStringField::StaticClass()});
  }
  void TearDown() override {
    // Takes back the same list that SetUp registered, so the two lists must be kept in step.
    sys::classes::UnRegisterClasses(
        {TFilterForm::StaticClass(), TIntegerField::StaticClass(), TStringField::StaticClass()});
  }
};

// A form with a client dataset whose definitions, index, filter and handler are all set.
sys::TOwned<TFilterForm> MakeForm() {
  sys::TOwned<TFilterForm> form(new TFilterForm(nullptr));
  form->SetName("FilterForm");
  auto* cds = new TClientDataSet(form.get());
  cds->SetName("CDS1");
  form->CDS1 = cds;
  // Without this the field definitions stay out of the text, and the form that is read could not
  // create its dataset from them.
  cds->SetStoreDefs(true);
  cds->FieldDefs()->Add("ID", ftInteger, 0, true);
  cds->FieldDefs()->Add("NAME", ftString, 20);
  cds->SetIndexFieldNames("NAME");
  cds->SetFilter("ID > 1");
  cds->SetFilterOptions({foCaseInsensitive});
  cds->SetFiltered(true);
  cds->SetOnFilterRecord(TFilterRecordEvent::Bind<&TFilterForm::CDS1FilterRecord>(form.get()));
  return form;
}

TEST_F(ClientDataSetForm, DefinitionsFilterAndHandlerRoundTrip) {
  sys::TOwned<TFilterForm> form = MakeForm();
  const String text = sys::classes::WriteComponentToText(form.get());
  sys::TOwned<TFilterForm> read(static_cast<TFilterForm*>(sys::classes::ReadComponentFromText(text)));
  ASSERT_NE(read->CDS1, nullptr);
  // Writing the copy again must give identical text, which also catches a property that the
  // individual checks below do not name.
  EXPECT_EQ(sys::classes::WriteComponentToText(read.get()), text);

  TClientDataSet* ds = read->CDS1;
  ASSERT_EQ(ds->FieldDefs()->Count(), 2);
  EXPECT_EQ(ds->FieldDefs()->Items(1)->GetName(), "NAME");
  EXPECT_EQ(ds->FieldDefs()->Items(1)->GetSize(), 20);
  EXPECT_TRUE(ds->FieldDefs()->Items(0)->GetRequired());
  EXPECT_EQ(ds->GetIndexFieldNames(), "NAME");
  EXPECT_EQ(ds->GetFilter(), "ID > 1");
  EXPECT_EQ(ds->GetFilterOptions(), TFilterOptions{foCaseInsensitive});
  EXPECT_TRUE(ds->GetFiltered());
  // The handler must be bound to the form that was read, not to the one written. The code address
  // is the same for both, so the data pointer is what tells them apart.
  EXPECT_EQ(ds->GetOnFilterRecord().Method().Data, read.get());
  EXPECT_EQ(ds->GetOnFilterRecord().Method().Code, sys::MethodCode<&TFilterForm::CDS1FilterRecord>());

  // The read dataset works: both the expression and the handler filter it, under the index.
  ds->CreateDataSet();
  // Record 1 fails ID > 1 and record 2 is refused by the handler, leaving 3 and 4. Under the NAME
  // index "a" comes before "c", so record 4 is first although it was added last.
  for (auto [k, n] : {std::pair{1, "b"}, std::pair{2, "hidden"}, std::pair{3, "c"}, std::pair{4, "a"}}) {
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(k);
    ds->FieldByName("NAME")->SetAsString(n);
    ds->Post();
  }
  EXPECT_GT(read->Calls, 0);
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "a");
}

TEST_F(ClientDataSetForm, PersistentFieldsAreWrittenInsideTheirDataSet) {
  sys::TOwned<TFilterForm> form = MakeForm();
  // The form owns the field, yet the text must nest it inside CDS1, the dataset it belongs to. The
  // indentation in the expected text checks exactly that.
  auto* id = new TIntegerField(form.get());
  id->SetName("CDS1ID");
  id->SetFieldName("ID");
  id->SetDataSet(form->CDS1);
  const String text = sys::classes::WriteComponentToText(form.get());
  EXPECT_NE(text.find("    OnFilterRecord = CDS1FilterRecord\n"
                      "    object CDS1ID: TIntegerField\n"
                      "      FieldName = 'ID'\n"
                      "    end\n"
                      "  end\n"),
            String::npos)
      << text;
  sys::TOwned<TFilterForm> read(static_cast<TFilterForm*>(sys::classes::ReadComponentFromText(text)));
  auto* field = dynamic_cast<TIntegerField*>(read->FindComponent("CDS1ID"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->FieldName(), "ID");
}

TEST_F(ClientDataSetForm, DefinitionsStayOutOfTheFormUnlessStoreDefs) {
  sys::TOwned<TFilterForm> form(new TFilterForm(nullptr));
  form->SetName("FilterForm");
  auto* cds = new TClientDataSet(form.get());
  cds->SetName("CDS1");
  cds->FieldDefs()->Add("ID", ftInteger);
  // The same form is written twice, with StoreDefs as the one difference, so the appearance of
  // FieldDefs can be put down to that switch.
  EXPECT_EQ(sys::classes::WriteComponentToText(form.get()).find("FieldDefs"), String::npos);
  cds->SetStoreDefs(true);
  EXPECT_NE(sys::classes::WriteComponentToText(form.get()).find("FieldDefs"), String::npos);
}

// A form whose dataset holds three records, one of them changed since (in the change log).
sys::TOwned<TFilterForm> MakeDataForm() {
  sys::TOwned<TFilterForm> form(new TFilterForm(nullptr));
  form->SetName("DataForm");
  auto* cds = new TClientDataSet(form.get());
  cds->SetName("CDS1");
  form->CDS1 = cds;
  cds->FieldDefs()->Add("ID", ftInteger);
  cds->FieldDefs()->Add("NAME", ftString, 20);
  cds->CreateDataSet();
  for (auto [k, n] : {std::pair{1, "one"}, std::pair{2, "two"}, std::pair{3, "three"}}) {
    cds->Append();
    cds->FieldByName("ID")->SetAsInteger(k);
    cds->FieldByName("NAME")->SetAsString(n);
    cds->Post();
  }
  // Turns the three insertions into baseline records, so that the rename after it is the one
  // change left in the log.
  cds->MergeChangeLog();
  cds->First();
  cds->Edit();
  cds->FieldByName("NAME")->SetAsString("uno");
  cds->Post();
  return form;
}

TEST_F(ClientDataSetForm, RecordsAndTheirLogAreKeptInTheForm) {
  sys::TOwned<TFilterForm> form = MakeDataForm();
  const String text = sys::classes::WriteComponentToText(form.get());
  EXPECT_NE(text.find("Data = {"), String::npos) << text;
  sys::TOwned<TFilterForm> read(static_cast<TFilterForm*>(sys::classes::ReadComponentFromText(text)));
  TClientDataSet* ds = read->CDS1;
  // No CreateDataSet call here: reading the records from the text must itself leave the dataset
  // open.
  ASSERT_TRUE(ds->Active());
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ds->ChangeCount(), 1);
  String names;
  for (ds->First(); !ds->Eof(); ds->Next()) names += ds->FieldByName("NAME")->AsString() + ";";
  EXPECT_EQ(names, "uno;two;three;");
  ds->First();
  // The log travels with the records: the name before the rename is still known after reading.
  EXPECT_EQ(ds->FieldByName("NAME")->OldValue(), sys::variants::Variant("one"));
  EXPECT_EQ(sys::classes::WriteComponentToText(read.get()), text);
}

TEST_F(ClientDataSetForm, DataIsNotKeptWhenItComesFromElsewhereOrThereIsNone) {
  struct Case {
    const char* What;
    void (*Change)(TClientDataSet&);
  } const cases[] = {
      {"a file", [](TClientDataSet& D) { D.SetFileName("data.cds"); }},
      {"closed", [](TClientDataSet& D) { D.Close(); }},
      {"no records",
       [](TClientDataSet& D) {
         D.EmptyDataSet();
         D.MergeChangeLog();
       }},
  };
  for (const Case& c : cases) {
    // Each case gets a new form, because the changes, such as closing the dataset, would spoil it
    // for the next one.
    sys::TOwned<TFilterForm> form = MakeDataForm();
    c.Change(*form->CDS1);
    EXPECT_EQ(sys::classes::WriteComponentToText(form.get()).find("Data ="), String::npos) << c.What;
    form->CDS1->SetFileName("");  // nothing is saved when the form goes
  }
}

}  // namespace
