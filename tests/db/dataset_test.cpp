// TDataSet through a small descendant: opening, fields, navigation, the editing sequences and
// their events, failures that keep the edit, filters under dsFilter, Locate/Lookup, bookmarks,
// calculated and lookup fields, data links.
#include <gtest/gtest.h>

#include "test_dataset.hpp"

namespace {

using namespace dbtest;
using sys::TOwned;
using sys::variants::Variant;

// Records the dataset events in order.
class TRecorder : public TComponent {
 public:
  using TComponent::TComponent;
  // Handlers append here in the order they are called, so the joined text is the event sequence.
  // Nothing but Take empties it.
  std::vector<String> Log;
  // Stays in force until a test clears it, unlike PostAction, which falls back after one use.
  bool FailBeforePost = false;
  bool FailNewRecord = false;
  // The answer for the next post error only. PostError hands it over and resets it to daFail, so a
  // retry that fails again ends in the exception instead of looping.
  TDataAction PostAction = daFail;
  // Must be assigned before the filter is turned on: FilterRecord calls it unchecked, and an empty
  // std::function throws std::bad_function_call. The same holds for Calc.
  std::function<void(TDataSet*, bool&)> Filter;
  std::function<void(TDataSet*)> Calc;

// The logged text is the method's own name through #Name, so the expected strings in the tests are
// spelled exactly like the handlers. The handlers that can fail or that change a record are
// written out by hand.
#define KQ_REC(Name)      \
  void Name(TDataSet*) {  \
    Log.push_back(#Name); \
  }
  KQ_REC(BeforeOpen)
  KQ_REC(AfterOpen)
  KQ_REC(BeforeClose)
  KQ_REC(AfterClose)
  KQ_REC(BeforeInsert)
  KQ_REC(AfterInsert)
  KQ_REC(BeforeEdit)
  KQ_REC(AfterEdit)
  KQ_REC(AfterPost)
  KQ_REC(BeforeCancel)
  KQ_REC(AfterCancel)
  KQ_REC(BeforeDelete)
  KQ_REC(AfterDelete)
  KQ_REC(BeforeScroll)
  KQ_REC(AfterScroll)
#undef KQ_REC
  void BeforePost(TDataSet*) {
    // Logged before the refusal, so a post stopped here still shows up in the log.
    Log.push_back("BeforePost");
    if (FailBeforePost) DatabaseError("refused by BeforePost");
  }
  void NewRecord(TDataSet* D) {
    Log.push_back("OnNewRecord");
    // Set before the failure below, so a failing insert has a half-filled record to throw away,
    // not an untouched one.
    D->FieldByName("QTY")->SetAsInteger(1);
    if (FailNewRecord) DatabaseError("no new record");
  }
  void PostError(TDataSet*, EDatabaseError* E, TDataAction& A) {
    // The message is part of the entry, which lets a test check both when the error arrived and
    // what it said.
    Log.push_back(String("OnPostError:") + E->what());
    A = PostAction;
    PostAction = daFail;
  }
  void FilterRecord(TDataSet* D, bool& Accept) {
    Filter(D, Accept);
  }
  void CalcFields(TDataSet* D) {
    Calc(D);
  }

  // Binds the logging handlers. FilterRecord and CalcFields are left out because they need their
  // std::function set first; the tests that use them bind them on their own.
  void Attach(TDataSet* D) {
    using E = TDataSetNotifyEvent;
    D->SetBeforeOpen(E::Bind<&TRecorder::BeforeOpen>(this));
    D->SetAfterOpen(E::Bind<&TRecorder::AfterOpen>(this));
    D->SetBeforeClose(E::Bind<&TRecorder::BeforeClose>(this));
    D->SetAfterClose(E::Bind<&TRecorder::AfterClose>(this));
    D->SetBeforeInsert(E::Bind<&TRecorder::BeforeInsert>(this));
    D->SetAfterInsert(E::Bind<&TRecorder::AfterInsert>(this));
    D->SetBeforeEdit(E::Bind<&TRecorder::BeforeEdit>(this));
    D->SetAfterEdit(E::Bind<&TRecorder::AfterEdit>(this));
    D->SetBeforePost(E::Bind<&TRecorder::BeforePost>(this));
    D->SetAfterPost(E::Bind<&TRecorder::AfterPost>(this));
    D->SetBeforeCancel(E::Bind<&TRecorder::BeforeCancel>(this));
    D->SetAfterCancel(E::Bind<&TRecorder::AfterCancel>(this));
    D->SetBeforeDelete(E::Bind<&TRecorder::BeforeDelete>(this));
    D->SetAfterDelete(E::Bind<&TRecorder::AfterDelete>(this));
    D->SetBeforeScroll(E::Bind<&TRecorder::BeforeScroll>(this));
    D->SetAfterScroll(E::Bind<&TRecorder::AfterScroll>(this));
    D->SetOnNewRecord(E::Bind<&TRecorder::NewRecord>(this));
    D->SetOnPostError(TDataSetErrorEvent::Bind<&TRecorder::PostError>(this));
  }
  // Returns the events since the last call, separated by single spaces, and empties the log.
  // Opening gives "BeforeOpen AfterOpen"; with no events the result is an empty string. Tests also
  // call it just to drop the events of their setup.
  String Take() {
    String s;
    for (const String& e : Log) s += (s.empty() ? "" : " ") + e;
    Log.clear();
    return s;
  }
};

class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.reset(new TRecorder(nullptr));
    // The form is the owner and frees the dataset with itself, so ds is a plain pointer that must
    // not be freed a second time.
    ds = new TTestDataSet(form.get());
    ds->SetName("DS1");
    // The last argument makes ID required. A record posted without it is refused, which the
    // failed-post test relies on.
    ds->FieldDefs()->Add("ID", ftInteger, 0, true);
    ds->FieldDefs()->Add("NAME", ftString, 20);
    ds->FieldDefs()->Add("QTY", ftInteger);
  }
  // Fills the dataset through ordinary Append and Post, so with a recorder attached the rows raise
  // events and get QTY 1 from NewRecord; without one QTY is never set. It ends on the first row,
  // or in an empty open dataset when the list is empty.
  void OpenWith(std::initializer_list<std::pair<int, const char*>> ARows) {
    ds->Open();
    for (auto& r : ARows) {
      ds->Append();
      ds->FieldByName("ID")->SetAsInteger(r.first);
      ds->FieldByName("NAME")->SetAsString(r.second);
      ds->Post();
    }
    ds->First();
  }
  int Id() { return ds->FieldByName("ID")->AsInteger(); }
  TOwned<TRecorder> form;
  TTestDataSet* ds = nullptr;
};

TEST_F(DataSetTest, DefaultFieldsComeFromTheDefsAndGoOnClose) {
  EXPECT_EQ(ds->FieldCount(), 0);
  ds->Open();
  ASSERT_EQ(ds->FieldCount(), 3);
  EXPECT_TRUE(ds->DefaultFields());
  // The lookup ignores case, and FieldNo counts the defs from 1, so NAME, the second def, is 2.
  EXPECT_EQ(ds->FieldByName("name")->FieldNo(), 2);
  EXPECT_EQ(ds->FieldByName("ID")->Owner(), ds);
  EXPECT_TRUE(ds->FieldByName("ID")->Required());
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_EQ(ds->State(), dsInactive);
}

TEST_F(DataSetTest, PersistentFieldsAreBoundByNameAndKept) {
  // The field belongs to the form and is only attached to the dataset. That one persistent field
  // is enough to stop default fields from being made: the open dataset has 1 field, not 3.
  auto* id = new TIntegerField(form.get());
  id->SetFieldName("ID");
  id->SetDataSet(ds);
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  EXPECT_EQ(ds->FieldCount(), 1);
  EXPECT_EQ(id->FieldNo(), 1);
  // The field list is fixed while the dataset is open, so detaching is refused until Close.
  EXPECT_THROW(id->SetDataSet(nullptr), EDatabaseError);
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 1);

  // An integer field put on a string def. The mismatch is found while opening, and the failed Open
  // has to leave the dataset closed.
  auto* name = new TIntegerField(form.get());
  name->SetFieldName("NAME");
  name->SetDataSet(ds);
  try {
    ds->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Type mismatch for field 'NAME', expecting: Integer actual: String");
  }
  EXPECT_FALSE(ds->Active());
  auto* dup = new TIntegerField(form.get());
  // Differs from the attached "ID" in case only, which counts as a duplicate.
  dup->SetFieldName("id");
  EXPECT_THROW(dup->SetDataSet(ds), EDatabaseError);
  dup->Free();
  // Freeing an attached field also takes it out of the dataset's list; dup never got in. That
  // leaves the ID field alone.
  name->Free();
  EXPECT_EQ(ds->FieldCount(), 1);
}

// Every change of the field list (a field added, moved, renamed, removed, the list cleared) gives
// it a new stamp; a failed rename and reading it do not, and another list never has the same one.
TEST_F(DataSetTest, FieldListChangeStampFollowsEveryChange) {
  TFields* fields = ds->Fields();
  auto* id = new TIntegerField(form.get());
  auto* qty = new TIntegerField(form.get());
  id->SetFieldName("ID");
  qty->SetFieldName("QTY");
  // Starts with the stamp of the empty list. Each new stamp is compared with all earlier ones, not
  // just the last, so returning to an old stamp after, say, a removal would be caught too.
  std::vector<std::uint64_t> seen{fields->ChangeStamp()};
  auto changed = [&](const char* AWhat) {
    const std::uint64_t stamp = fields->ChangeStamp();
    for (const std::uint64_t s : seen) EXPECT_NE(stamp, s) << AWhat;
    seen.push_back(stamp);
  };
  id->SetDataSet(ds);
  changed("add");
  qty->SetDataSet(ds);
  changed("add");
  qty->SetIndex(0);
  changed("move");
  // QTY is already at index 0, so this changes nothing and the stamp must stay the same.
  qty->SetIndex(0);
  EXPECT_EQ(fields->ChangeStamp(), seen.back()) << "a move to where it is";
  qty->SetFieldName("AMOUNT");
  changed("rename");
  // Clashes with the ID field when case is ignored, so the rename is refused and the old name and
  // stamp stay.
  EXPECT_THROW(qty->SetFieldName("id"), EDatabaseError);
  EXPECT_EQ(fields->ChangeStamp(), seen.back()) << "a refused rename";
  qty->SetDataSet(nullptr);
  changed("remove");
  // Even an untouched list of another dataset must not share a stamp with this one, or a result
  // remembered for one list could be mistaken for the other's.
  TTestDataSet other(nullptr);
  for (const std::uint64_t s : seen) EXPECT_NE(other.Fields()->ChangeStamp(), s) << "another list";
  fields->Clear();
  changed("clear");
  qty->Free();
}

TEST_F(DataSetTest, UnsupportedTypeIsRefusedBeforeAnyFieldIsMade) {
  // Comes after three supported defs. The field count of 0 below shows that the refusal leaves
  // none of their fields behind.
  ds->FieldDefs()->Add("SHAPE", ftADT);
  try {
    ds->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Unsupported field type ftADT for field 'SHAPE'");
  }
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_FALSE(ds->Active());
}

TEST_F(DataSetTest, NavigationKeepsBofEofAndRecNo) {
  OpenWith({{1, "a"}, {2, "b"}, {3, "c"}});
  // The steps run in sequence, each from where the one before stopped, so rows cannot be
  // reordered. Moved is the signed distance really covered: MoveBy(-5) from record 2 gives -1 and
  // sets Bof. Arriving at record 3 with Next does not set Eof; only the following Next, which
  // moves 0, does.
  struct {
    const char* Op;
    int RecNo;
    bool Bof, Eof;
    int Moved;
  } steps[] = {
      {"First", 1, true, false, 0}, {"Next", 2, false, false, 1},    {"Next", 3, false, false, 1},
      {"Next", 3, false, true, 0},  {"Prior", 2, false, false, -1},  {"MoveBy-5", 1, true, false, -1},
      {"Last", 3, false, true, 0},  {"MoveBy+9", 3, false, true, 0}, {"RecNo2", 2, false, false, 0}};
  for (const auto& s : steps) {
    String op = s.Op;
    // Stays 0 for First, Last and SetRecNo, whose table rows therefore expect 0.
    int moved = 0;
    if (op == "First") ds->First();
    if (op == "Last") ds->Last();
    if (op == "Next") moved = ds->MoveBy(1);
    if (op == "Prior") moved = ds->MoveBy(-1);
    if (op == "MoveBy-5") moved = ds->MoveBy(-5);
    if (op == "MoveBy+9") moved = ds->MoveBy(9);
    if (op == "RecNo2") ds->SetRecNo(2);
    EXPECT_EQ(ds->RecNo(), s.RecNo) << op;
    // The rows were appended with IDs 1 to 3 in order, so the ID equals the record number and
    // shows that the field values moved along with the position.
    EXPECT_EQ(Id(), s.RecNo) << op;
    EXPECT_EQ(ds->Bof(), s.Bof) << op;
    EXPECT_EQ(ds->Eof(), s.Eof) << op;
    EXPECT_EQ(moved, s.Moved) << op;
  }
  EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(DataSetTest, EmptyDatasetIsAtBothEnds) {
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  // With no current record a field reads as null instead of failing.
  EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
  try {
    ds->Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Cannot perform this operation on an empty dataset");
  }
  // Being closed is a different error from being empty: the same dataset now gives the other
  // message, and for navigation as well.
  ds->Close();
  try {
    ds->First();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Cannot perform this operation on a closed dataset");
  }
}

TEST_F(DataSetTest, EventsComeInTheFrameworksOrder) {
  form->Attach(ds);
  ds->Open();
  EXPECT_EQ(form->Take(), "BeforeOpen AfterOpen");
  ds->Append();
  EXPECT_FALSE(ds->Modified());  // values set in OnNewRecord do not count
  EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 1);
  ds->FieldByName("ID")->SetAsInteger(1);
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(form->Take(),
            "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost");
  ds->Edit();
  ds->Cancel();
  EXPECT_EQ(form->Take(), "BeforeEdit AfterEdit BeforeCancel AfterCancel");
  ds->Edit();
  // With a single record the move goes nowhere, yet both scroll events are still expected.
  ds->Next();  // nothing modified: the move cancels the edit
  EXPECT_EQ(form->Take(), "BeforeEdit AfterEdit BeforeCancel AfterCancel BeforeScroll AfterScroll");
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("x");
  ds->Append();  // a modified edit is posted first
  EXPECT_EQ(form->Take(),
            "BeforeEdit AfterEdit BeforePost AfterPost BeforeInsert BeforeScroll OnNewRecord AfterInsert "
            "AfterScroll");
  // Cancelling an insert drops the new record and lands on another one, hence the scroll events
  // around it. Cancelling an edit, as above, stays on its record and has none.
  ds->Cancel();
  EXPECT_EQ(form->Take(), "BeforeCancel BeforeScroll AfterCancel AfterScroll");
  ds->Delete();
  EXPECT_EQ(form->Take(), "BeforeDelete BeforeScroll AfterDelete AfterScroll");
  ds->Close();
  EXPECT_EQ(form->Take(), "BeforeClose AfterClose");
}

TEST_F(DataSetTest, AFailedPostLeavesTheRecordInItsStateWithItsEdits) {
  form->Attach(ds);
  OpenWith({});
  ds->Append();
  ds->FieldByName("NAME")->SetAsString("draft");
  // Discards the events of opening and appending, so the next check sees the post alone.
  form->Take();
  try {  // the required check runs after BeforePost
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(form->Take(), "BeforePost OnPostError:Field 'ID' must have a value");  // inside the retry loop
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "draft");

  ds->FieldByName("ID")->SetAsInteger(9);
  // ID is filled in by now, so the refusal comes from the handler and not from the required check.
  form->FailBeforePost = true;
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsInsert);
  form->FailBeforePost = false;

  ds->PostFailures = 1;  // the store refuses once; the handler asks for a retry
  form->PostAction = daRetry;
  form->Take();
  ds->Post();
  // BeforePost appears once although the store was tried twice: a retry repeats the storing step,
  // not the event before it.
  EXPECT_EQ(form->Take(), "BeforePost OnPostError:DS1: store refused the record AfterPost");
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 1);

  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("second");
  ds->PostFailures = 1;
  // With daAbort the caller gets EAbort in place of the database error, but the edit survives just
  // as with daFail.
  form->PostAction = daAbort;
  EXPECT_THROW(ds->Post(), sys::EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "second");
  EXPECT_TRUE(ds->Modified());
  // Goes back to the values last posted, so "draft" returns.
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "draft");
}

TEST_F(DataSetTest, FailingOnNewRecordReturnsToBrowse) {
  form->Attach(ds);
  OpenWith({{1, "a"}});
  form->FailNewRecord = true;
  // The handler throws after it has already set QTY. The insert must be undone completely: no
  // extra record, and the old one current again.
  EXPECT_THROW(ds->Insert(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(Id(), 1);
}

TEST_F(DataSetTest, ReadOnlyDatasetRefusesEdits) {
  OpenWith({{1, "a"}});
  // Set after the rows are in, since OpenWith itself appends and posts.
  ds->ReadOnlySet = true;
  try {
    ds->Edit();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Cannot modify a read-only dataset");
  }
  EXPECT_THROW(ds->Delete(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(DataSetTest, FilterHandlerSeesEachCandidateInFilterState) {
  OpenWith({{1, "apple"}, {2, "pear"}, {3, "plum"}});
  std::vector<String> seen;
  // Runs once per record when the filter is applied. "apple" is turned down, "pear" and "plum"
  // pass, so the view holds 2 and 3 and the current record moves from 1 to 2.
  form->Filter = [&](TDataSet* D, bool& Accept) {
    EXPECT_EQ(D->State(), dsFilter);
    seen.push_back(D->FieldByName("NAME")->AsString());
    Accept = D->FieldByName("NAME")->AsString()[0] == 'p';
  };
  ds->SetOnFilterRecord(TFilterRecordEvent::Bind<&TRecorder::FilterRecord>(form.get()));
  ds->SetFiltered(true);
  EXPECT_EQ(seen, (std::vector<String>{"apple", "pear", "plum"}));
  EXPECT_EQ(ds->ViewIds(), (std::vector<int>{2, 3}));
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Id(), 2);

  // Gets past records before 3 and then throws, so the failure comes in the middle of the pass.
  // The dataset must leave dsFilter all the same and still have a readable current record.
  form->Filter = [&](TDataSet* D, bool&) {
    if (D->FieldByName("ID")->AsInteger() == 3) DatabaseError("bad filter");
  };
  EXPECT_THROW(ds->Refilter(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_FALSE(ds->FieldByName("ID")->IsNull());
}

TEST_F(DataSetTest, LocateAndLookup) {
  OpenWith({{1, "Anna"}, {2, "bert"}, {3, "Berta"}, {4, "Carl"}});
  struct {
    const char* Key;
    TLocateOptions Options;
    // The expected ID doubles as the result: 0 means Locate returns false and the position stays
    // on record 1, where First put it. "Ber" as a case-sensitive partial key skips "bert" and
    // finds 3, while "ber" ignoring case stops earlier, at 2.
    int Found;  // 0: none
  } cases[] = {{"Bert", {}, 0},
               {"Bert", {loCaseInsensitive}, 2},
               {"Ber", {loPartialKey}, 3},
               {"ber", {loPartialKey, loCaseInsensitive}, 2},
               {"Carl", {}, 4},
               {"Car", {}, 0}};
  for (const auto& c : cases) {
    ds->First();
    EXPECT_EQ(ds->Locate("NAME", Variant(c.Key), c.Options), c.Found != 0) << c.Key;
    EXPECT_EQ(Id(), c.Found ? c.Found : 1) << c.Key;
  }
  EXPECT_TRUE(ds->Locate("ID;NAME", {Variant(3), Variant("Berta")}, {}));
  // Both values exist, but in different records; all key fields have to match in the same one.
  EXPECT_FALSE(ds->Locate("ID;NAME", {Variant(3), Variant("Anna")}, {}));
  EXPECT_TRUE(ds->Locate("ID", Variant("4"), {}));  // a key converts to the field's type
  ds->First();
  EXPECT_EQ(ds->Lookup("ID", Variant(2), "NAME").AsString(), "bert");
  EXPECT_TRUE(ds->Lookup("ID", Variant(7), "NAME").IsNull());
  // The values come back in the order of the result list, so both[0] is the ID and both[1] the
  // name.
  auto both = ds->LookupValues("NAME", {Variant("Carl")}, "ID;NAME");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].AsInteger(), 4);
  EXPECT_EQ(Id(), 1);  // Lookup does not move
  // Two key fields but one value: the counts have to agree.
  EXPECT_THROW(ds->Locate("ID;NAME", Variant(1), {}), EDatabaseError);
}

TEST_F(DataSetTest, BookmarksFollowTheirRecord) {
  OpenWith({{1, "a"}, {2, "b"}, {3, "c"}});
  ds->SetRecNo(2);
  TBookmark b = ds->GetBookmark();
  ds->First();
  // Puts a record in front of the first, which shifts record 2 from position 2 to 3. The bookmark
  // must follow the record, not the position.
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(0);
  ds->Post();
  ds->GotoBookmark(b);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(ds->RecNo(), 3);
  // The comma operator makes First run before GetBookmark, so this marks the inserted record.
  TBookmark first = (ds->First(), ds->GetBookmark());
  EXPECT_LT(ds->CompareBookmarks(first, b), 0);
  EXPECT_EQ(ds->CompareBookmarks(b, b), 0);
  ds->GotoBookmark(b);
  // The bookmark must turn invalid now and not slip to a neighbouring record.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(b));
  try {
    ds->GotoBookmark(b);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Record not found");
  }
}

TEST_F(DataSetTest, CalculatedAndLookupFields) {
  // Has no owner component, so the TOwned alone is responsible for it until the release near the
  // end.
  TOwned<TTestDataSet> names(new TTestDataSet(nullptr));
  names->FieldDefs()->Add("CODE", ftInteger);
  names->FieldDefs()->Add("LABEL", ftString, 10);
  names->Open();
  for (auto [code, label] : {std::pair{1, "one"}, std::pair{2, "two"}}) {
    names->Append();
    names->FieldByName("CODE")->SetAsInteger(code);
    names->FieldByName("LABEL")->SetAsString(label);
    names->Post();
  }
  // Persistent fields switch off the default ones, so the stored fields have to be made here as
  // well, beside the calculated and the lookup field.
  for (const char* n : {"ID", "NAME", "QTY"}) {
    TFieldDef* def = ds->FieldDefs()->Find(n);
    def->CreateField(form.get(), ds);
  }
  auto* total = new TIntegerField(form.get());
  total->SetFieldName("TWICE");
  total->SetFieldKind(fkCalculated);
  total->SetDataSet(ds);
  auto* label = new TStringField(form.get());
  label->SetFieldName("LABEL");
  label->SetFieldKind(fkLookup);
  // The lookup takes this record's QTY, finds the row with that CODE in names and reads its LABEL:
  // QTY 2 leads to CODE 2 and "two".
  label->SetLookupDataSet(names.get());
  label->SetKeyFields("QTY");
  label->SetLookupKeyFields("CODE");
  label->SetLookupResultField("LABEL");
  label->SetSize(10);
  label->SetDataSet(ds);
  int calls = 0;
  form->Calc = [&](TDataSet* D) {
    ++calls;
    EXPECT_EQ(D->State(), dsCalcFields);
    D->FieldByName("TWICE")->SetAsInteger(D->FieldByName("QTY")->AsInteger() * 2);
  };
  ds->SetOnCalcFields(TDataSetNotifyEvent::Bind<&TRecorder::CalcFields>(form.get()));
  ds->Open();
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(1);
  ds->FieldByName("QTY")->SetAsInteger(2);  // AutoCalcFields: recalculated at once
  EXPECT_EQ(total->AsInteger(), 4);
  EXPECT_EQ(label->AsString(), "two");
  ds->Post();
  // Locate and Lookup work on fields that are not stored too, so both kinds have to be worked out
  // for the records searched.
  EXPECT_EQ(ds->Locate("LABEL", Variant("two"), {}), true);
  EXPECT_EQ(ds->Lookup("ID", Variant(1), "TWICE").AsInteger(), 4);
  // Only a lower bound: how often the values are recalculated is not part of what is tested.
  EXPECT_GT(calls, 0);
  // Under dsFilter a calculated field reads null; the current record keeps its value.
  std::vector<bool> calcNull;
  form->Filter = [&](TDataSet* D, bool&) { calcNull.push_back(D->FieldByName("TWICE")->IsNull()); };
  ds->SetOnFilterRecord(TFilterRecordEvent::Bind<&TRecorder::FilterRecord>(form.get()));
  ds->SetFiltered(true);
  EXPECT_EQ(calcNull, std::vector<bool>{true});
  EXPECT_EQ(total->AsInteger(), 4);
  ds->SetFiltered(false);
  ds->SetOnFilterRecord(nullptr);
  try {
    // The handler could write this field because it ran in dsCalcFields. From outside, in browse
    // state, it is refused like any other field.
    total->SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Dataset not in edit or insert mode");
  }
  ds->Close();
  names->Free();
  label->SetLookupDataSet(nullptr);
  // Free has already destroyed the dataset, so the owner gives up its pointer here; otherwise it
  // would delete it again at the end of the scope.
  names.release();
  try {
    // The lookup settings are checked on opening, so a missing lookup dataset shows up here and
    // not at the first read.
    ds->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Lookup information for field 'LABEL' is incomplete");
  }
}

TEST_F(DataSetTest, OldValueIsTheStoredRecordWhileEditing) {
  OpenWith({{1, "before"}});
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("after");
  EXPECT_EQ(ds->FieldByName("NAME")->OldValue().AsString(), "before");
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "after");
}

// Counts what a data-aware control would hear.
class TCountingLink : public TDataLink {
 public:
  // Public so that the test can read them and set one to 0 before a step, which then counts that
  // step alone.
  int Activations = 0, EditingChanges = 0, Changed = 0, Records = 0, Updates = 0;

 protected:
  void ActiveChanged() override { ++Activations; }
  void EditingChanged() override { ++EditingChanges; }
  void DataSetChanged() override { ++Changed; }
  void RecordChanged(TField*) override { ++Records; }
  void UpdateData() override { ++Updates; }
};

TEST_F(DataSetTest, DataLinksHearStateChangesAndMovesUnlessControlsAreDisabled) {
  auto* source = new TDataSource(form.get());
  source->SetDataSet(ds);
  TCountingLink link;
  link.SetDataSource(source);
  OpenWith({{1, "a"}, {2, "b"}, {3, "c"}});
  EXPECT_TRUE(link.Active());
  // Opening counts as one activation; the three appended rows add none.
  EXPECT_EQ(link.Activations, 1);
  EXPECT_EQ(source->State(), dsBrowse);

  // Clears what filling the dataset has already counted.
  link.Changed = 0;
  ds->DisableControls();
  ds->Next();
  ds->Next();
  EXPECT_TRUE(ds->ControlsDisabled());
  EXPECT_EQ(link.Changed, 0);
  // The two moves made while disabled reach the link as a single change.
  ds->EnableControls();
  EXPECT_EQ(link.Changed, 1);

  ds->Edit();
  EXPECT_TRUE(link.Editing());
  link.Records = 0;
  ds->FieldByName("NAME")->SetAsString("z");
  EXPECT_EQ(link.Records, 1);
  ds->Post();
  EXPECT_GE(link.Updates, 1);  // Post asks the controls for their pending edits
  EXPECT_FALSE(link.Editing());
  ds->Close();
  EXPECT_FALSE(link.Active());
  // Freed by hand ahead of the form, so ds is cleared too. The data source must let go of the
  // dataset by itself and not keep a dangling pointer.
  ds->Free();
  ds = nullptr;
  EXPECT_EQ(source->DataSet(), nullptr);
}

TEST_F(DataSetTest, ActiveReadFromAFormOpensInLoaded) {
  ds->BeginLoading();
  // While loading, the request is only remembered, since the rest of the form may not have been
  // read yet. Loaded then carries it out.
  ds->SetActive(true);
  EXPECT_FALSE(ds->Active());
  ds->Loaded();
  EXPECT_TRUE(ds->Active());
}

}  // namespace
