// TkqClientDataSet: its owned lists, posting through the picture-mask validation, and the filter
// members (OnFilter, kqFilterField, IsSequenced).
#include <gtest/gtest.h>

#include "system.classes.hpp"
#include "system.typinfo.hpp"
#include "vcl.kqclient.hpp"

namespace {

using namespace data::db;
using sys::String;
using sys::classes::TComponent;
using sys::classes::TStringList;
using vcl::kqclient::TkqClientDataSet;

// A small book of customers (ID, NAME, PHONE, STATE) with a lookup of the state's name in a second
// dataset, owned by one root component.
class KqClientDataSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root component owns both datasets and the fields, so the raw pointers in the fixture are
    // not deleted on their own.
    FOwner.reset(new TComponent(nullptr));
    FStates = new datasnap::dbclient::TClientDataSet(FOwner.get());
    FStates->FieldDefs()->Add("CODE", ftString, 2);
    FStates->FieldDefs()->Add("NAME", ftString, 20);
    FStates->CreateDataSet();
    // TX is left out on purpose: the third customer's state then has no match, which the lookup
    // test relies on.
    AddState("NY", "New York");
    AddState("CA", "California");

    FBook = new TkqClientDataSet(FOwner.get());
    FBook->SetName("Book");
    AddField(new TIntegerField(FOwner.get()), "ID");
    AddField(new TStringField(FOwner.get()), "NAME", 20);
    AddField(new TStringField(FOwner.get()), "PHONE", 13);
    AddField(new TStringField(FOwner.get()), "STATE", 2);
    // STATENAME is a lookup: the book's STATE is matched with CODE in the states dataset and
    // yields its NAME, so "NY" reads as "New York".
    auto* lookup = new TStringField(FOwner.get());
    lookup->SetFieldKind(fkLookup);
    lookup->SetLookupDataSet(FStates);
    lookup->SetKeyFields("STATE");
    lookup->SetLookupKeyFields("CODE");
    lookup->SetLookupResultField("NAME");
    AddField(lookup, "STATENAME", 20);
    // The fields are attached before this call, so the dataset is created with them, the lookup
    // included.
    FBook->CreateDataSet();
    // A mask line is field name, tab, picture, tab and a flag. The masks are in place before the
    // rows are appended, so the sample data passes through validation too; "(212)555-0101" has
    // exactly the 13 characters of the PHONE field.
    FBook->GetPictureMasks()->Add("PHONE\t(###)###-####\tT");
    FBook->GetPictureMasks()->Add("STATE\t&&\tT");
    Append(1, "Ann", "(212)555-0101", "NY");
    Append(2, "Bob", "(415)555-0102", "CA");
    Append(3, "Cy", "(212)555-0103", "TX");
  }

  void AddState(const char* ACode, const char* AName) {
    FStates->Append();
    FStates->FieldByName("CODE")->SetAsString(ACode);
    FStates->FieldByName("NAME")->SetAsString(AName);
    FStates->Post();
  }
  void AddField(TField* AField, const char* AName, int ASize = 0) {
    AField->SetFieldName(AName);
    // Size 0 leaves the field's own size alone, as for the integer field ID.
    if (ASize) AField->SetSize(ASize);
    AField->SetDataSet(FBook);
  }
  void Append(int AId, const char* AName, const char* APhone, const char* AState) {
    FBook->Append();
    FBook->FieldByName("ID")->SetAsInteger(AId);
    FBook->FieldByName("NAME")->SetAsString(AName);
    FBook->FieldByName("PHONE")->SetAsString(APhone);
    FBook->FieldByName("STATE")->SetAsString(AState);
    FBook->Post();
  }

  // Handlers as a form would publish them.
 public:
  // Only counts and leaves the value wrong, so the post that called it must still fail.
  void CountInvalid(TDataSet*, TField*) { ++FInvalidCalls; }
  // Replaces the value with one that fits the phone picture, so the post can go on.
  void FixPhone(TDataSet*, TField* AField) { AField->SetAsString("(999)555-0000"); }
  void BeforePostLog(TDataSet*) { FLog += "BeforePost;"; }
  // Raises the general exception class, so a test can tell this failure from validation's
  // EDatabaseError.
  void BeforePostFails(TDataSet*) { throw sys::Exception("not now"); }
  // Filters on the lookup field through kqFilterField, and records every parameter and text it was
  // given, so the tests can see how often it ran and whether the parameter object is reused.
  void OnlyNewYork(TDataSet*, bool& AAccept) {
    TParam* param = FBook->kqFilterField("STATENAME");
    FParams.push_back(param);
    FSeen.push_back(param->GetAsString());
    AAccept = param->GetAsString() == "New York";
  }
  // The lower-case "name" must find the field NAME.
  void ByName(TDataSet*, bool& AAccept) { AAccept = FBook->kqFilterField("name")->GetAsString() != "Bob"; }
  void AcceptAll(TDataSet*, bool& AAccept) { AAccept = true; }

 protected:
  sys::TOwned<TComponent> FOwner;
  datasnap::dbclient::TClientDataSet* FStates = nullptr;
  TkqClientDataSet* FBook = nullptr;
  int FInvalidCalls = 0;
  String FLog;
  std::vector<TParam*> FParams;
  std::vector<String> FSeen;
};

TEST_F(KqClientDataSet, ANewDataSetStartsEmptyValidatingAndSequenced) {
  sys::TOwned<TkqClientDataSet> ds(new TkqClientDataSet(nullptr));
  EXPECT_TRUE(ds->ValidateWithMask());
  // ASSERT, since the lists are dereferenced below.
  ASSERT_NE(ds->GetControlType(), nullptr);
  ASSERT_NE(ds->GetPictureMasks(), nullptr);
  EXPECT_EQ(ds->GetControlType()->Count(), 0);
  EXPECT_EQ(ds->GetPictureMasks()->Count(), 0);
  EXPECT_NE(ds->GetControlType(), ds->GetPictureMasks());
  EXPECT_FALSE(ds->OnInvalidValue().Assigned());
  EXPECT_FALSE(ds->OnFilter().Assigned());
  ASSERT_NE(ds->GetFieldInfo(), nullptr);
  EXPECT_EQ(ds->GetFieldInfo()->Count(), 0);
  EXPECT_TRUE(ds->IsSequenced());
  EXPECT_FALSE(ds->InFilterEvent);
  ds->SetDesigning(true);
  EXPECT_EQ(ds->GetFieldInfo(), nullptr) << "no FieldInfo list in the designer";
  ds->SetDesigning(false);
  // Once design state is left the list is there again, and two calls return the same list, not a
  // new one each time.
  EXPECT_EQ(ds->GetFieldInfo(), ds->GetFieldInfo());
  ds->InFilterEvent = true;
  EXPECT_TRUE(ds->InFilterEvent);
}

// Goes through the published properties by name, the way a form is streamed, instead of calling
// the setters.
TEST_F(KqClientDataSet, ListPropertiesCopyTheLinesIntoTheSameOwnedList) {
  for (const char* prop : {"ControlType", "PictureMasks"}) {
    SCOPED_TRACE(prop);
    sys::TOwned<TkqClientDataSet> ds(new TkqClientDataSet(nullptr));
    sys::TObject* owned = sys::typinfo::GetObjectProp(*ds, prop);
    auto* source = new TStringList;
    source->Add("a");
    source->Add("b");
    source->Add("c");
    // Setting the property copies the lines into the dataset's own list; source still belongs to
    // the test.
    sys::typinfo::SetObjectProp(*ds, prop, source);
    auto* list = static_cast<sys::classes::TStrings*>(sys::typinfo::GetObjectProp(*ds, prop));
    EXPECT_EQ(list, owned) << "the owned list is never replaced";
    EXPECT_NE(list, source);
    // Changing and then freeing the source proves the copy: the list keeps "a", "b" and "c" and
    // does not see "d".
    source->Add("d");
    source->Free();
    EXPECT_EQ(list->Text(), "a\nb\nc\n");
    try {
      // A nil raises an error instead of clearing the property, and the three lines must still be
      // there afterwards.
      sys::typinfo::SetObjectProp(*ds, prop, nullptr);
      FAIL() << "assigning no list must raise";
    } catch (const sys::EConvertError& e) {
      EXPECT_EQ(e.Message(), "Cannot assign a nil to a TStringList");
    }
    EXPECT_EQ(list->Count(), 3);
  }
}

TEST_F(KqClientDataSet, InvalidValuesAreRejectedAndTheRecordStaysInEdit) {
  FBook->First();
  FBook->Edit();
  // Too short for (###)###-#### and without its brackets, so the mask cannot accept it.
  FBook->FieldByName("PHONE")->SetAsString("212-555");
  EXPECT_THROW(FBook->Post(), data::db::EDatabaseError) << "validation runs with no handler assigned";
  // A rejected post keeps the dataset in edit state with the typed value intact, so that it can be
  // corrected and posted again.
  EXPECT_EQ(FBook->State(), dsEdit);
  EXPECT_EQ(FBook->FieldByName("PHONE")->GetAsString(), "212-555");

  FBook->SetOnInvalidValue(vcl::kqdbutils::TkqInvalidValueEvent::Bind<&KqClientDataSet::CountInvalid>(this));
  EXPECT_THROW(FBook->Post(), data::db::EDatabaseError);
  // Called once for the one bad field; as the handler does not correct it, the exception follows
  // all the same.
  EXPECT_EQ(FInvalidCalls, 1);
  EXPECT_EQ(FBook->State(), dsEdit);

  // The same bad value, still pending from the failed posts, now goes through unchanged.
  FBook->SetValidateWithMask(false);
  FBook->Post();
  EXPECT_EQ(FInvalidCalls, 1) << "no validation when ValidateWithMask is off";
  EXPECT_EQ(FBook->State(), dsBrowse);
  EXPECT_EQ(FBook->FieldByName("PHONE")->GetAsString(), "212-555");
}

TEST_F(KqClientDataSet, AutoFillAndACorrectingHandlerLetThePostThrough) {
  FBook->Append();
  FBook->FieldByName("ID")->SetAsInteger(4);
  // Bare digits are completed by the mask to (212)555-0104, and "ny" is raised to "NY"; the record
  // holds the corrected values after Post, without any handler.
  FBook->FieldByName("PHONE")->SetAsString("2125550104");
  FBook->FieldByName("STATE")->SetAsString("ny");
  FBook->Post();
  EXPECT_EQ(FBook->FieldByName("PHONE")->GetAsString(), "(212)555-0104");
  EXPECT_EQ(FBook->FieldByName("STATE")->GetAsString(), "NY");

  FBook->SetOnInvalidValue(vcl::kqdbutils::TkqInvalidValueEvent::Bind<&KqClientDataSet::FixPhone>(this));
  FBook->Insert();
  FBook->FieldByName("ID")->SetAsInteger(5);
  // No mask can complete this, so the handler has to replace it, and the replacement is what gets
  // stored.
  FBook->FieldByName("PHONE")->SetAsString("call me");
  FBook->Post();
  EXPECT_EQ(FBook->FieldByName("PHONE")->GetAsString(), "(999)555-0000");
  // Three rows from SetUp plus the two posted here.
  EXPECT_EQ(FBook->RecordCount(), 5);
}

TEST_F(KqClientDataSet, BeforePostRunsFirstAndItsFailureSkipsValidation) {
  FBook->SetOnInvalidValue(vcl::kqdbutils::TkqInvalidValueEvent::Bind<&KqClientDataSet::CountInvalid>(this));
  FBook->SetBeforePost(TDataSetNotifyEvent::Bind<&KqClientDataSet::BeforePostFails>(this));
  FBook->Edit();
  // A digit does not fit the letter picture &&, so validation would reject this record if it ran.
  FBook->FieldByName("STATE")->SetAsString("1");
  try {
    FBook->Post();
    FAIL();
  } catch (const data::db::EDatabaseError&) {
    FAIL() << "validation must not run after BeforePost raised";
  } catch (const sys::Exception& e) {
    EXPECT_EQ(e.Message(), "not now");
  }
  EXPECT_EQ(FInvalidCalls, 0);
  // The failed post left the edit open, so the next Post tries the same bad value again.
  EXPECT_EQ(FBook->State(), dsEdit);

  FBook->SetBeforePost(TDataSetNotifyEvent::Bind<&KqClientDataSet::BeforePostLog>(this));
  // Now BeforePost returns normally, and validation is what raises.
  EXPECT_THROW(FBook->Post(), data::db::EDatabaseError);
  EXPECT_EQ(FLog, "BeforePost;");
  EXPECT_EQ(FInvalidCalls, 1) << "BeforePost, then validation";
}

TEST_F(KqClientDataSet, OnFilterFiltersThroughTheRecordFilterAndKqFilterFieldReadsTheFilteredRecord) {
  FBook->SetOnFilter(TFilterRecordEvent::Bind<&KqClientDataSet::OnlyNewYork>(this));
  EXPECT_EQ(FBook->GetOnFilterRecord(), FBook->OnFilter()) << "the handler is the record filter";
  // Turning the filter on evaluates the handler for the rows: only Ann is in New York, so one
  // record stays.
  FBook->SetFiltered(true);
  EXPECT_EQ(FBook->RecordCount(), 1);
  EXPECT_EQ(FBook->FieldByName("NAME")->GetAsString(), "Ann");
  // Three rows and three calls, so no record was evaluated twice; the lookup was resolved for the
  // row being filtered, not for the current one.
  ASSERT_EQ(FSeen.size(), 3u);
  EXPECT_EQ(FSeen[0], "New York");
  EXPECT_EQ(FSeen[1], "California");
  for (TParam* p : FParams) EXPECT_EQ(p, FParams.front()) << "one filter parameter for every call";

  TParam* first = FBook->kqFilterField("ID");
  EXPECT_EQ(first->DataType(), ftInteger);
  TParam* second = FBook->kqFilterField("NAME");
  // One parameter object serves all calls, so a result must be read before the next call: after
  // this one, first also describes NAME.
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->DataType(), ftString);
  EXPECT_EQ(second->GetAsString(), "Ann");

  FBook->SetOnFilter(TFilterRecordEvent::Bind<&KqClientDataSet::ByName>(this));
  // Filtered is still on, and ByName drops only Bob.
  EXPECT_EQ(FBook->RecordCount(), 2) << "replacing the handler re-filters at once";
  FBook->SetOnFilter(nullptr);
  // Clearing OnFilter clears the record filter with it, so all three rows come back even though
  // Filtered was not turned off.
  EXPECT_FALSE(FBook->GetOnFilterRecord().Assigned());
  EXPECT_EQ(FBook->RecordCount(), 3);
}

TEST_F(KqClientDataSet, AnUnresolvedLookupIsNullOfTheLookupFieldsType) {
  FBook->Last();  // Cy, whose state TX has no name
  // Leaves "TX" in the shared parameter first, so a value not cleared by the next call would show
  // up there.
  FBook->kqFilterField("STATE");
  TParam* param = FBook->kqFilterField("STATENAME");
  EXPECT_EQ(param->DataType(), ftString);
  EXPECT_TRUE(param->IsNull()) << "not the key value a nested lookup left in the parameter";

  FStates->Close();
  // Ann's state NY would resolve if the lookup dataset were open, so the null comes from its being
  // closed.
  FBook->First();
  EXPECT_TRUE(FBook->kqFilterField("STATENAME")->IsNull()) << "a closed lookup dataset resolves nothing";

  sys::TOwned<TkqClientDataSet> fresh(new TkqClientDataSet(nullptr));
  try {
    FBook->kqFilterField("NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message repeats the name as it was asked for.
    EXPECT_EQ(e.Message(), "Field 'NOPE' not found");
  }
}

// The same name asked for again, after the fields were made anew in another order, and on
// another dataset, names the field that has that name now.
TEST(KqFilterField, FindsTheFieldThatHasTheNameNow) {
  sys::TOwned<TkqClientDataSet> ds(new TkqClientDataSet(nullptr));
  // Rebuilds the dataset with the given fields in the given order and posts one row. Each value
  // contains its field's name, so a wrong field is noticed at once.
  auto open = [&](std::vector<const char*> ANames) {
    ds->Close();
    ds->FieldDefs()->Clear();
    for (const char* name : ANames) ds->FieldDefs()->Add(name, ftString, 10);
    ds->CreateDataSet();
    ds->Append();
    for (const char* name : ANames) ds->FieldByName(name)->SetAsString(String("value of ") + name);
    ds->Post();
  };
  open({"A", "B"});
  // Asked in two casings in a row; both must reach the same field.
  EXPECT_EQ(ds->kqFilterField("a")->GetAsString(), "value of A");
  EXPECT_EQ(ds->kqFilterField("A")->GetAsString(), "value of A");
  // A and B trade places, so a field remembered by position from the calls above would read "value
  // of B".
  open({"B", "A"});
  EXPECT_EQ(ds->kqFilterField("A")->GetAsString(), "value of A");
  // A is gone, so a remembered match must not be returned either; the name has to fail.
  open({"B"});
  EXPECT_THROW(ds->kqFilterField("A"), EDatabaseError);

  sys::TOwned<TkqClientDataSet> other(new TkqClientDataSet(nullptr));
  // The same name with another type in a second dataset: asking the two in turn shows that what
  // one finds does not carry over to the other.
  other->FieldDefs()->Add("B", ftInteger);
  other->CreateDataSet();
  other->Append();
  other->FieldByName("B")->SetAsInteger(7);
  EXPECT_EQ(ds->kqFilterField("B")->GetAsString(), "value of B");
  EXPECT_EQ(other->kqFilterField("B")->GetAsInteger(), 7);
  EXPECT_EQ(ds->kqFilterField("B")->GetAsString(), "value of B");
}

// Names of one length that differ in a single byte (at the start, inside, at the end) are told
// apart when asked for one after the other, and either is found again however it is cased.
TEST(KqFilterField, TellsApartNamesOfOneLength) {
  // The lengths are 2, 4, 7, 8, 15, 16 and 17 bytes, on both sides of 8 and 16, and the differing
  // byte moves between the start, the middle and the end.
  const struct {
    const char* First;
    const char* Second;
    const char* FirstCased;
  } cases[] = {
      {"AB", "AC", "ab"},
      {"ABCD", "ABCE", "abcd"},
      {"ABCDEFG", "XBCDEFG", "aBcDeFg"},
      {"AMOUNT_1", "AMOUNT_2", "amount_1"},
      {"CUSTOMER_NAME_A", "CUSTOMER_NBME_A", "Customer_Name_A"},
      {"CUSTOMER_NAME_01", "CUSTOMER_NAME_02", "customer_name_01"},
      {"CUSTOMER_NAME_001", "CUSTOMER_NAME_002", "customer_NAME_001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.First);
    sys::TOwned<TkqClientDataSet> ds(new TkqClientDataSet(nullptr));
    ds->FieldDefs()->Add(c.First, ftString, 20);
    ds->FieldDefs()->Add(c.Second, ftString, 20);
    ds->CreateDataSet();
    ds->Append();
    ds->FieldByName(c.First)->SetAsString("first");
    ds->FieldByName(c.Second)->SetAsString("second");
    ds->Post();
    // Asked in the order first, second, first in another casing, first again, so that each answer
    // follows one for a different name or spelling.
    EXPECT_EQ(ds->kqFilterField(c.First)->GetAsString(), "first");
    EXPECT_EQ(ds->kqFilterField(c.Second)->GetAsString(), "second");
    EXPECT_EQ(ds->kqFilterField(c.FirstCased)->GetAsString(), "first");
    EXPECT_EQ(ds->kqFilterField(c.First)->GetAsString(), "first");
  }
}

TEST_F(KqClientDataSet, OnlyAHandlerSetThroughOnFilterMakesItUnsequenced) {
  EXPECT_TRUE(FBook->IsSequenced());
  FBook->SetOnFilter(TFilterRecordEvent::Bind<&KqClientDataSet::AcceptAll>(this));
  // Confirms that Filtered is off: the assigned OnFilter alone makes the dataset unsequenced.
  EXPECT_FALSE(FBook->GetFiltered());
  EXPECT_FALSE(FBook->IsSequenced()) << "even while Filtered is off";
  FBook->SetOnFilter(nullptr);
  EXPECT_TRUE(FBook->IsSequenced());

  // The link goes one way only: OnFilter sets the record filter, but a handler set directly as the
  // record filter does not appear as OnFilter and leaves the dataset sequenced.
  FBook->SetOnFilterRecord(TFilterRecordEvent::Bind<&KqClientDataSet::AcceptAll>(this));
  EXPECT_FALSE(FBook->OnFilter().Assigned());
  EXPECT_TRUE(FBook->IsSequenced());
}

}  // namespace
