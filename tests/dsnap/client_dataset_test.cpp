// Tests of TClientDataSet: editing sequences, filters, indexes, search, bookmarks, calculated and
// lookup fields, as applications use them.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

#include "datasnap.dbclient.hpp"

namespace {

using namespace data::db;
using datasnap::dbclient::TClientDataSet;
using datasnap::dbclient::TIndexOptions;
using sys::String;
using sys::variants::Variant;

// Fixture that declares three columns but creates no data, so each test either calls Open with its
// rows or sets up a structure of its own. The event recorders and filter handlers write into the
// vectors and counters at the end of the class, and the tests compare these with the calls they
// expect. Handlers do nothing until a test binds them, which keeps the filling of the dataset out
// of the recordings.
class ClientDataSet : public ::testing::Test {
 public:
  ClientDataSet() : Owner(new sys::classes::TComponent(nullptr)), DS(new TClientDataSet(Owner.get())) {
    DS->SetName("DS1");
    DS->FieldDefs()->Add("ID", ftInteger, 0, true);
    DS->FieldDefs()->Add("NAME", ftString, 20);
    DS->FieldDefs()->Add("AMOUNT", ftFloat);
  }

  // Appends the rows in the given order and ends on the first one, which many tests take as their
  // starting position.
  void Open(std::initializer_list<std::tuple<int, const char*, double>> ARows) {
    DS->CreateDataSet();
    for (const auto& [id, name, amount] : ARows) Append(id, name, amount);
    DS->First();
  }
  void Append(int AId, const char* AName, double AAmount) {
    DS->Append();
    DS->FieldByName("ID")->SetAsInteger(AId);
    DS->FieldByName("NAME")->SetAsString(AName);
    DS->FieldByName("AMOUNT")->SetAsFloat(AAmount);
    DS->Post();
  }
  // The IDs of the visible records in order; leaves the cursor where it was.
  std::vector<int> Ids() {
    std::vector<int> out;
    const TBookmark here = DS->GetBookmark();
    for (DS->First(); !DS->Eof(); DS->Next()) out.push_back(DS->FieldByName("ID")->AsInteger());
    // The bookmark is empty when there was no current record, and it may no longer be valid. In
    // either case the cursor stays at the end of the walk.
    if (!here.empty() && DS->BookmarkValid(here)) DS->GotoBookmark(here);
    return out;
  }
  int Id() const { return DS->FieldByName("ID")->AsInteger(); }

  // Event recorders.
  void Log(const char* AWhat) { Events.push_back(AWhat); }
// Makes one handler per event and records the handler's own name as text through #Name, so the
// expected lists can use the member names directly.
#define KQ_LOGGER(Name)  \
  void Name(TDataSet*) { \
    Log(#Name);          \
  }
  KQ_LOGGER(BeforeInsert)
  KQ_LOGGER(AfterInsert)
  KQ_LOGGER(BeforeEdit)
  KQ_LOGGER(AfterEdit)
  KQ_LOGGER(BeforePost)
  KQ_LOGGER(AfterPost)
  KQ_LOGGER(BeforeCancel)
  KQ_LOGGER(AfterCancel)
  KQ_LOGGER(BeforeDelete)
  KQ_LOGGER(AfterDelete)
  KQ_LOGGER(BeforeScroll)
  KQ_LOGGER(AfterScroll)
  KQ_LOGGER(OnNewRecord)
#undef KQ_LOGGER
  void WireEvents() {
    using E = TDataSetNotifyEvent;
    using F = ClientDataSet;
    // Every handler is bound to this fixture. Tests call WireEvents after Open, so that the events
    // of filling and positioning are not recorded.
    DS->SetBeforeInsert(E::Bind<&F::BeforeInsert>(this));
    DS->SetAfterInsert(E::Bind<&F::AfterInsert>(this));
    DS->SetBeforeEdit(E::Bind<&F::BeforeEdit>(this));
    DS->SetAfterEdit(E::Bind<&F::AfterEdit>(this));
    DS->SetBeforePost(E::Bind<&F::BeforePost>(this));
    DS->SetAfterPost(E::Bind<&F::AfterPost>(this));
    DS->SetBeforeCancel(E::Bind<&F::BeforeCancel>(this));
    DS->SetAfterCancel(E::Bind<&F::AfterCancel>(this));
    DS->SetBeforeDelete(E::Bind<&F::BeforeDelete>(this));
    DS->SetAfterDelete(E::Bind<&F::AfterDelete>(this));
    DS->SetBeforeScroll(E::Bind<&F::BeforeScroll>(this));
    DS->SetAfterScroll(E::Bind<&F::AfterScroll>(this));
    DS->SetOnNewRecord(E::Bind<&F::OnNewRecord>(this));
  }

  // Filter handlers.
  void AmountOver100(TDataSet* ADataSet, bool& AAccept) {
    ++FilterCalls;
    // The state and the ID are noted during the call, because the dataset's state while a
    // candidate is being tested cannot be seen from outside afterwards.
    SeenStates.push_back(ADataSet->State());
    SeenIds.push_back(ADataSet->FieldByName("ID")->AsInteger());
    // The comparison is strict: an amount of exactly 100 is refused.
    AAccept = ADataSet->FieldByName("AMOUNT")->AsFloat() > 100;
  }
  void Throwing(TDataSet*, bool&) {
    throw sys::Exception("handler failed");
  }
  void ThrowsWhenAsked(TDataSet* ADataSet, bool& AAccept) {
    // A switch rather than a handler that throws every time: the first filter pass has to succeed
    // before a later check can fail.
    if (ThrowNow) throw sys::Exception("handler failed");
    AAccept = ADataSet->FieldByName("AMOUNT")->AsFloat() > 100;
  }
  void FailBeforePost(TDataSet*) {
    throw EDatabaseError("not now");
  }
  void CalcDouble(TDataSet* ADataSet) {
    ADataSet->FieldByName("DOUBLE")->SetAsFloat(ADataSet->FieldByName("AMOUNT")->AsFloat() * 2);
  }
  // Persistent fields ID and AMOUNT and a calculated DOUBLE (twice AMOUNT); the dataset is
  // created from them.
  struct TCalcFields {
    TField* Id;
    TField* Amount;
    TField* Twice;
  };
  TCalcFields CreateWithCalculatedDouble() {
    auto* id = new TIntegerField(Owner.get());
    id->SetFieldName("ID");
    id->SetDataSet(DS);
    auto* amount = new TFloatField(Owner.get());
    amount->SetFieldName("AMOUNT");
    amount->SetDataSet(DS);
    auto* twice = new TFloatField(Owner.get());
    twice->SetFieldName("DOUBLE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(DS);
    // The fixture's constructor already defined columns, NAME among them. They are cleared so that
    // CreateDataSet takes its structure from the persistent fields.
    DS->FieldDefs()->Clear();
    DS->SetOnCalcFields(TDataSetNotifyEvent::Bind<&ClientDataSet::CalcDouble>(this));
    DS->CreateDataSet();
    return {id, amount, twice};
  }

  // Declared before DS because DS is constructed with it. It also owns the extra datasets and
  // fields that tests create, none of which they delete themselves.
  std::unique_ptr<sys::classes::TComponent, sys::TFreeDeleter> Owner;
  TClientDataSet* DS;
  std::vector<String> Events;
  int FilterCalls = 0;
  bool ThrowNow = false;
  std::vector<TDataSetState> SeenStates;
  std::vector<int> SeenIds;
};

// ---------------------------------------------------------------------------------------------
// Editing sequences

TEST_F(ClientDataSet, EditingSequencesFireTheFrameworksEventsInOrder) {
  Open({{1, "a", 1}, {2, "b", 2}});
  WireEvents();
  // The cases run in turn on the same dataset, so each must leave it in browse state, which the
  // loop checks, and each starts from the records the one before left.
  struct TCase {
    const char* Name;
    std::function<void(ClientDataSet&)> Run;
    std::vector<String> Expected;
  };
  const TCase cases[] = {
      {"append+post",
       [](ClientDataSet& T) {
         T.DS->Append();
         T.DS->FieldByName("ID")->SetAsInteger(3);
         T.DS->Post();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
        "AfterPost"}},
      {"insert+cancel",
       [](ClientDataSet& T) {
         // Insert moves the cursor to a new record and Cancel moves it back, so the scroll events
         // come twice. Cancelling an edit stays on the same record and has none.
         T.DS->Insert();
         T.DS->Cancel();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
        "BeforeScroll", "AfterCancel", "AfterScroll"}},
      {"edit+post",
       [](ClientDataSet& T) {
         T.DS->Edit();
         T.DS->FieldByName("NAME")->SetAsString("z");
         T.DS->Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
      {"edit+cancel",
       [](ClientDataSet& T) {
         T.DS->Edit();
         T.DS->Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"delete",
       [](ClientDataSet& T) { T.DS->Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"unmodified edit then move",
       [](ClientDataSet& T) {
         // No field was assigned, so moving away cancels the edit instead of posting it:
         // BeforeCancel appears in the list and BeforePost does not.
         T.DS->Edit();
         T.DS->Next();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}},
  };
  for (const TCase& c : cases) {
    Events.clear();
    c.Run(*this);
    EXPECT_EQ(Events, c.Expected) << c.Name;
    EXPECT_EQ(DS->State(), dsBrowse) << c.Name;
  }
}

TEST_F(ClientDataSet, PostAppendsEditsAndDeletesInTheStore) {
  Open({{1, "a", 1}, {2, "b", 2}, {3, "c", 3}});
  DS->SetRecNo(2);
  DS->Insert();  // before the current record
  DS->FieldByName("ID")->SetAsInteger(9);
  DS->Post();
  EXPECT_EQ(Id(), 9);
  EXPECT_EQ(DS->RecNo(), 2);
  // The new record took the place before record 2 and pushed 2 and 3 one position down.
  EXPECT_EQ(Ids(), (std::vector<int>{1, 9, 2, 3}));
  DS->Last();
  DS->Delete();  // the last record: the cursor goes to the previous one
  EXPECT_EQ(Id(), 2);
  DS->First();
  DS->Edit();
  DS->FieldByName("NAME")->SetAsString("a much longer name!!");
  DS->Post();
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "a much longer name!!");
  // Three rows plus one insertion minus one deletion. The edit gave a longer name but must not add
  // a record.
  EXPECT_EQ(DS->RecordCount(), 3);
  DS->EmptyDataSet();
  EXPECT_EQ(DS->RecordCount(), 0);
  EXPECT_TRUE(DS->Eof());
}

TEST_F(ClientDataSet, FailedPostKeepsTheStateAndTheEdits) {
  Open({{1, "a", 1}});
  // A required field left empty, then a BeforePost handler that raises.
  DS->Append();
  // ID is declared as required and is left null here, so Post has to refuse the record.
  DS->FieldByName("NAME")->SetAsString("no id");
  try {
    DS->Post();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  // A failed Post leaves the insertion open with what was typed, so a user could fill in the
  // missing field and post again.
  EXPECT_EQ(DS->State(), dsInsert);
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "no id");
  DS->Cancel();
  DS->SetBeforePost(TDataSetNotifyEvent::Bind<&ClientDataSet::FailBeforePost>(this));
  DS->Edit();
  DS->FieldByName("AMOUNT")->SetAsFloat(77);
  EXPECT_THROW(DS->Post(), EDatabaseError);
  EXPECT_EQ(DS->State(), dsEdit);
  EXPECT_EQ(DS->FieldByName("AMOUNT")->AsFloat(), 77);
  DS->Cancel();
  EXPECT_EQ(DS->FieldByName("AMOUNT")->AsFloat(), 1);  // the store never saw the failed edit
  EXPECT_EQ(DS->RecordCount(), 1);
}

TEST_F(ClientDataSet, ReadOnlyAndClosedDataSetsRefuse) {
  EXPECT_THROW(DS->Open(), EDatabaseError);  // no data: CreateDataSet makes it
  Open({{1, "a", 1}});
  DS->SetReadOnly(true);
  try {
    DS->Edit();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    // The prefix is the component name set in the constructor.
    EXPECT_STREQ(e.what(), "DS1: Cannot modify a read-only dataset");
  }
}

TEST_F(ClientDataSet, MovesKeepBofEofAndRecNo) {
  DS->CreateDataSet();
  EXPECT_EQ(DS->MoveBy(1), 0);  // empty: at both ends
  EXPECT_TRUE(DS->Bof() && DS->Eof());
  for (int i = 1; i <= 3; ++i) Append(i, "r", i);
  // Each step starts where the previous one ended. Bof and Eof are about moves, not positions:
  // Next from 2 to 3 reaches the last record with Eof still false, and only the next attempt,
  // which moves 0, sets it. MoveBy(-5) from record 2 stops at 1, reports -1 and sets Bof.
  const struct {
    const char* Op;
    int Distance;  // 0: First, 99: Last
    int RecNo, Moved;
    bool Bof, Eof;
  } steps[] = {{"First", 0, 1, 0, true, false},
               {"Next", 1, 2, 1, false, false},
               {"Next", 1, 3, 1, false, false},
               {"Next at the end", 1, 3, 0, false, true},
               {"Prior", -1, 2, -1, false, false},
               {"MoveBy -5", -5, 1, -1, true, false},
               {"Prior at the start", -1, 1, 0, true, false},
               {"MoveBy +9", 9, 3, 2, false, true},
               {"Last", 99, 3, 0, false, true},
               {"MoveBy -2", -2, 1, -2, false, false}};
  for (const auto& s : steps) {
    // First and Last return no distance, so moved stays 0 for them, as the table expects.
    int moved = 0;
    if (s.Distance == 0)
      DS->First();
    else if (s.Distance == 99)
      DS->Last();
    else
      moved = DS->MoveBy(s.Distance);
    EXPECT_EQ(DS->RecNo(), s.RecNo) << s.Op;
    // The IDs run from 1 in store order, so here the ID must equal the record number.
    EXPECT_EQ(Id(), s.RecNo) << s.Op;
    EXPECT_EQ(moved, s.Moved) << s.Op;
    EXPECT_EQ(DS->Bof(), s.Bof) << s.Op;
    EXPECT_EQ(DS->Eof(), s.Eof) << s.Op;
  }
}

// ---------------------------------------------------------------------------------------------
// Filters

TEST_F(ClientDataSet, FilterHandlerSeesTheCandidateRecordInFilterState) {
  Open({{1, "a", 50}, {2, "b", 150}, {3, "c", 250}, {4, "d", 10}});
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&ClientDataSet::AmountOver100>(this));
  EXPECT_EQ(FilterCalls, 0);  // not filtered yet
  DS->SetFiltered(true);
  // Switching the filter on runs the handler once over every record, including those it refuses.
  EXPECT_EQ(SeenIds, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(SeenStates, std::vector<TDataSetState>(4, dsFilter));
  EXPECT_EQ(DS->State(), dsBrowse);
  EXPECT_EQ(DS->RecordCount(), 2);
  EXPECT_EQ(DS->RecNo(), 1);
  // Record 1 was current but does not match, so the cursor is on the first record that does.
  EXPECT_EQ(Id(), 2);
  FilterCalls = 0;
  EXPECT_EQ(DS->RecordCount(), 2);  // a materialised view: no second pass
  // Walking the view must use the stored result of the pass. The call count checked next would
  // rise if records were tested again.
  EXPECT_EQ(Ids(), (std::vector<int>{2, 3}));
  EXPECT_EQ(FilterCalls, 0);
  DS->SetFiltered(false);
  EXPECT_EQ(DS->RecordCount(), 4);
}

TEST_F(ClientDataSet, PostedRecordsAreCheckedAgainstTheFilter) {
  Open({{1, "a", 50}, {2, "b", 150}, {3, "c", 250}});
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&ClientDataSet::AmountOver100>(this));
  DS->SetFiltered(true);
  DS->First();
  DS->Edit();
  DS->FieldByName("AMOUNT")->SetAsFloat(5);  // no longer matches
  DS->Post();
  EXPECT_EQ(DS->RecordCount(), 1);
  // Record 2 left the view on Post because its amount is now 5. Record 3 is the one remaining.
  EXPECT_EQ(Id(), 3);  // the cursor moved to the neighbour
  DS->Append();
  DS->FieldByName("ID")->SetAsInteger(4);
  DS->FieldByName("AMOUNT")->SetAsFloat(1);
  DS->Post();
  EXPECT_EQ(DS->RecordCount(), 1);  // appended but filtered out
  DS->Append();
  DS->FieldByName("ID")->SetAsInteger(5);
  DS->FieldByName("AMOUNT")->SetAsFloat(500);
  DS->Post();
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(Ids(), (std::vector<int>{3, 5}));
  DS->SetFiltered(false);
  // Filtering hides records without removing them: record 2 and the refused record 4 are both in
  // the store.
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(ClientDataSet, AssigningOrClearingTheHandlerWhileFilteredRefiltersAndGoesFirst) {
  Open({{1, "a", 50}, {2, "b", 150}, {3, "c", 250}});
  // With neither an expression nor a handler, a filter that is switched on accepts every record.
  DS->SetFiltered(true);
  DS->Last();
  // Wired after Last(), so the one pair of scroll events can only come from assigning the handler.
  WireEvents();
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&ClientDataSet::AmountOver100>(this));
  EXPECT_EQ(DS->RecordCount(), 2);
  EXPECT_EQ(DS->RecNo(), 1);
  EXPECT_EQ(Events, (std::vector<String>{"BeforeScroll", "AfterScroll"}));
  DS->Last();
  DS->SetOnFilterRecord(nullptr);
  EXPECT_EQ(DS->RecordCount(), 3);
  EXPECT_EQ(Id(), 1);
}

TEST_F(ClientDataSet, AnExceptionFromTheHandlerLeavesTheDataSetAsItWas) {
  Open({{1, "a", 50}, {2, "b", 150}});
  DS->Last();
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&ClientDataSet::Throwing>(this));
  EXPECT_THROW(DS->SetFiltered(true), sys::Exception);
  // The switch must fall back to off when the pass fails, or the dataset would claim a filter that
  // has no finished view.
  EXPECT_FALSE(DS->GetFiltered());
  EXPECT_EQ(DS->State(), dsBrowse);
  EXPECT_EQ(DS->RecordCount(), 2);
  EXPECT_EQ(Id(), 2);  // the record buffer is the current record again, not the candidate
                       // While filtered, a post whose check raises stays in edit with the edits intact.
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&ClientDataSet::ThrowsWhenAsked>(this));
  DS->SetFiltered(true);
  // Only record 2 has more than 100, so it is the current record for the edit that follows.
  EXPECT_EQ(DS->RecordCount(), 1);
  DS->Edit();
  DS->FieldByName("NAME")->SetAsString("edited");
  // Set after Edit, so the failure comes from the check that Post makes on the changed record.
  ThrowNow = true;
  EXPECT_THROW(DS->Post(), sys::Exception);
  EXPECT_EQ(DS->State(), dsEdit);
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "edited");
  ThrowNow = false;
  DS->Cancel();
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "b");
}

TEST_F(ClientDataSet, AFilterPassOverManyRecordsSeesEachOnceAndStopsCleanlyWhereTheHandlerThrows) {
  DS->CreateDataSet();
  // Even IDs get 150 and pass, odd ones get 50 and do not, so 350 of the 700 records remain.
  for (int i = 1; i <= 700; ++i) Append(i, "r", i % 2 ? 50 : 150);  // more than one block of candidates
  DS->Last();
  struct THandler {
    int ThrowAt = 0;
    std::vector<int> Seen;
    std::vector<TDataSetState> States;
    TField* IdField = nullptr;
    void Filter(TDataSet* ADataSet, bool& AAccept) {
      Seen.push_back(IdField->AsInteger());
      States.push_back(ADataSet->State());
      if (Seen.back() == ThrowAt) throw sys::Exception("handler failed");
      // AAccept is set to false for refused records and otherwise left alone, which tests that a
      // candidate counts as accepted by default.
      if (ADataSet->FieldByName("AMOUNT")->AsFloat() < 100) AAccept = false;  // else the default
    }
  } h{600, {}, {}, DS->FieldByName("ID")};
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&THandler::Filter>(&h));
  EXPECT_THROW(DS->SetFiltered(true), sys::Exception);
  // The pass goes in ID order and stops at the exception, so no candidate after 600 is shown to
  // the handler.
  EXPECT_EQ(h.Seen.size(), 600u);
  EXPECT_FALSE(DS->GetFiltered());
  EXPECT_EQ(DS->State(), dsBrowse);
  EXPECT_EQ(DS->RecordCount(), 700);
  EXPECT_EQ(Id(), 700);
  EXPECT_FALSE(DS->Modified());

  // The event is bound to the address of h, so this same object is reset instead of a second one
  // being made. ThrowAt 0 matches no ID, so the pass can finish.
  h = {0, {}, {}, DS->FieldByName("ID")};
  DS->SetFiltered(true);
  std::vector<int> all(700), even;
  for (int i = 0; i < 700; ++i) all[static_cast<std::size_t>(i)] = i + 1;
  for (int i = 2; i <= 700; i += 2) even.push_back(i);
  EXPECT_EQ(h.Seen, all);
  EXPECT_EQ(h.States, std::vector<TDataSetState>(700, dsFilter));
  EXPECT_EQ(DS->RecordCount(), 350);
  EXPECT_EQ(Ids(), even);
  DS->Last();
  EXPECT_EQ(DS->RecNo(), 350);
  // From record 350 only 349 steps back are possible, and the result is the distance actually
  // moved.
  EXPECT_EQ(DS->MoveBy(-400), -349);
  EXPECT_TRUE(DS->Bof());
  EXPECT_EQ(Id(), 2);
}

TEST_F(ClientDataSet, UnderAFilterPassCalculatedFieldsReadNullOnEveryCandidate) {
  const auto [id, amount, twice] = CreateWithCalculatedDouble();
  for (int i = 1; i <= 4; ++i) {
    DS->Append();
    id->SetAsInteger(i);
    amount->SetAsFloat(i * 100);
    DS->Post();
  }
  DS->First();
  struct THandler {
    TField* Twice;
    TField* Amount;
    std::vector<bool> Null;
    std::vector<double> Amounts;
    void Filter(TDataSet*, bool& AAccept) {
      // Calculated fields are not computed for a candidate, so a handler cannot decide by them.
      // Stored fields such as AMOUNT can be read, as the next line does.
      Null.push_back(Twice->IsNull());
      Amounts.push_back(Amount->AsFloat());
      AAccept = Amount->AsFloat() > 150;
    }
  } h{twice, amount, {}, {}};
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&THandler::Filter>(&h));
  DS->SetFiltered(true);
  EXPECT_EQ(h.Null, std::vector<bool>(4, true));
  EXPECT_EQ(h.Amounts, (std::vector<double>{100, 200, 300, 400}));
  EXPECT_EQ(DS->RecordCount(), 3);
  // After the pass, normal reading calculates again. The first match has amount 200, so DOUBLE is
  // 400; the next has 300, giving 600.
  EXPECT_EQ(twice->AsFloat(), 400);  // the current record, calculated
  DS->Next();
  EXPECT_EQ(twice->AsFloat(), 600);
}

TEST_F(ClientDataSet, FixedWidthValuesReadTheSameFromEveryRecordBuffer) {
  // More than eight columns, so that null flags live in more than one byte; reopened with the
  // columns in the other order, so that every value moves.
  const struct {
    const char* Name;
    TFieldType Type;
    // All types are written and read as doubles. The numbers used can be held exactly by a double,
    // so the comparisons need no tolerance; keep to such numbers when adding a column.
    double Stored, Edited;
  } cases[] = {{"SMALL", ftSmallint, -7, 12},
               {"INT", ftInteger, 123456, -9},
               {"WORD", ftWord, 65000, 3},
               {"LARGE", ftLargeint, 5e12, -4e12},
               {"FLOAT", ftFloat, 2.5, -0.125},
               {"MONEY", ftCurrency, 10.25, 99.5},
               {"DAY", ftDate, 45000, 45001},
               {"CLOCK", ftTime, 0.5, 0.25},
               {"STAMP", ftDateTime, 45000.75, 1.5},
               {"COUNT", ftInteger, 7, 8},
               {"BIG", ftLargeint, -3, 8}};
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    DS->Close();
    DS->FieldDefs()->Clear();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // In the reversed pass, i = 0 picks the last entry and the last i picks entry 0.
      const auto& c = cases[reversed ? std::size(cases) - 1 - i : i];
      DS->FieldDefs()->Add(c.Name, c.Type);
    }
    DS->CreateDataSet();
    DS->Append();
    for (const auto& c : cases) DS->FieldByName(c.Name)->SetAsFloat(c.Stored);
    DS->Post();
    DS->Append();  // a second record, all null
    DS->Post();
    DS->MergeChangeLog();  // the records are no longer new: they have old values
    DS->First();
    for (const auto& c : cases) {
      TField* f = DS->FieldByName(c.Name);
      EXPECT_EQ(f->AsFloat(), c.Stored) << c.Name;
      EXPECT_FALSE(f->IsNull()) << c.Name;
    }
    DS->Edit();
    for (const auto& c : cases) {
      TField* f = DS->FieldByName(c.Name);
      f->SetAsFloat(c.Edited);
      EXPECT_EQ(f->AsFloat(), c.Edited) << c.Name;  // the edit buffer
      // During the edit the old value must come from the stored record and not from the edit
      // buffer, which already holds the new number.
      EXPECT_EQ(f->OldValue().AsDouble(), c.Stored) << c.Name;
      // Clearing and then setting again takes the null flag both ways in the edit buffer, and the
      // second assignment restores the value that is posted.
      f->Clear();
      EXPECT_TRUE(f->IsNull()) << c.Name;
      f->SetAsFloat(c.Edited);
    }
    DS->Post();
    for (const auto& c : cases) {
      TField* f = DS->FieldByName(c.Name);
      EXPECT_EQ(f->AsFloat(), c.Edited) << c.Name;
      EXPECT_EQ(f->OldValue().AsDouble(), c.Stored) << c.Name;  // the change log's copy
    }
    DS->Next();
    // The second record was left null in every column, so a value or null flag written to the
    // wrong record would show here.
    for (const auto& c : cases) EXPECT_TRUE(DS->FieldByName(c.Name)->IsNull()) << c.Name;
  }
}

TEST_F(ClientDataSet, FilterExpressionsSelectAndReportErrors) {
  Open({{1, "Smith", 50}, {2, "smithers", 150}, {3, "Jones", 250}});
  DS->SetFilter("AMOUNT > 100 and NAME <> 'Jones'");
  DS->SetFiltered(true);
  // Record 1 has too small an amount and record 3 is excluded by name.
  EXPECT_EQ(Ids(), (std::vector<int>{2}));
  DS->SetFilter("NAME = 'smi*'");
  // A trailing * matches any ending, but letter case still counts, so "Smith" is left out until
  // the option below is set.
  EXPECT_EQ(Ids(), (std::vector<int>{2}));
  DS->SetFilterOptions({foCaseInsensitive});
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
  // Expression and handler together: both must accept.
  DS->SetOnFilterRecord(TFilterRecordEvent::Bind<&ClientDataSet::AmountOver100>(this));
  EXPECT_EQ(Ids(), (std::vector<int>{2}));
  DS->SetOnFilterRecord(nullptr);

  // Positions count from 1. The first text has 17 characters, so the missing bracket is reported
  // at 18, just past its end; in "NAME = 5" position 6 is the equals sign.
  const struct {
    const char* Expr;
    const char* Message;
  } errors[] = {
      {"(ID = 1 or ID = 2", "Incorrectly formed filter expression: expected ')' at position 18"},
      {"SALARY > 1", "Field 'SALARY' not found"},
      {"NAME = 5", "Incorrectly formed filter expression: type mismatch at position 6"},
  };
  for (const auto& e : errors) {
    try {
      // The expression is checked when it is assigned, so the error must come from this call and
      // the old filter must stay in place.
      DS->SetFilter(e.Expr);
      ADD_FAILURE() << e.Expr;
    } catch (const EDatabaseError& x) {
      EXPECT_STREQ(x.what(), e.Message);
    }
    EXPECT_EQ(DS->GetFilter(), "NAME = 'smi*'");  // the previous filter stays in force
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
  }
}

TEST_F(ClientDataSet, CalculatedFieldsCannotBeFilteredOnButCanBeRead) {
  const auto [id, amount, twice] = CreateWithCalculatedDouble();
  for (int i = 1; i <= 3; ++i) {
    DS->Append();
    id->SetAsInteger(i);
    amount->SetAsFloat(i * 10);
    DS->Post();
  }
  DS->First();
  EXPECT_EQ(twice->AsFloat(), 20);
  // The current record is still record 1, so the calculated field has to be worked out for the
  // record found: 30 * 2 = 60.
  EXPECT_EQ(DS->Lookup("ID", Variant(3), "DOUBLE").AsDouble(), 60);
  try {
    // The filter is not switched on in this test, so the refusal comes from assigning the
    // expression alone.
    DS->SetFilter("DOUBLE > 10");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'DOUBLE' cannot be used in a filter expression");
  }
}

TEST_F(ClientDataSet, LookupFieldsReadAnotherClientDataSet) {
  Open({{1, "a", 10}, {2, "b", 20}});
  auto* names = new TClientDataSet(Owner.get());
  names->FieldDefs()->Add("KEY", ftInteger);
  names->FieldDefs()->Add("LABEL", ftString, 10);
  names->CreateDataSet();
  for (auto [k, l] : {std::pair{1, "one"}, std::pair{2, "two"}}) {
    names->Append();
    names->FieldByName("KEY")->SetAsInteger(k);
    names->FieldByName("LABEL")->SetAsString(l);
    names->Post();
  }
  // This dataset gets no field definitions: its structure comes from the two persistent fields
  // attached below, of which K holds data and L is looked up.
  auto* master = new TClientDataSet(Owner.get());
  auto* key = new TIntegerField(Owner.get());
  key->SetFieldName("K");
  key->SetDataSet(master);
  auto* label = new TStringField(Owner.get());
  label->SetFieldName("L");
  label->SetSize(10);
  label->SetFieldKind(fkLookup);
  // For each record, the value of K is searched in the KEY column of the other dataset, and L
  // shows the LABEL found there.
  label->SetLookupDataSet(names);
  label->SetKeyFields("K");
  label->SetLookupKeyFields("KEY");
  label->SetLookupResultField("LABEL");
  label->SetDataSet(master);
  master->CreateDataSet();
  master->Append();
  key->SetAsInteger(2);
  master->Post();
  EXPECT_EQ(label->AsString(), "two");
  master->Edit();
  // No record of the other dataset has KEY 7, so the lookup gives null and must not keep the
  // earlier "two".
  key->SetAsInteger(7);
  master->Post();
  EXPECT_TRUE(label->IsNull());
}

// ---------------------------------------------------------------------------------------------
// Indexes, search and bookmarks

TEST_F(ClientDataSet, IndexesSortAndStayCurrentOnPost) {
  Open({{3, "b", 1}, {1, "B", 2}, {2, "a", 2}, {4, "A", 1}});
  DS->SetIndexFieldNames("AMOUNT;NAME");
  // Names compare by case here, with capitals first: among the records with amount 2, "B" of
  // record 1 comes before "a" of record 2.
  EXPECT_EQ(Ids(), (std::vector<int>{4, 3, 1, 2}));
  DS->IndexDefs()->Add("byNameCI", "NAME", TIndexOptions{datasnap::dbclient::ixCaseInsensitive});
  DS->IndexDefs()->Add("byAmountDesc", "AMOUNT;ID", TIndexOptions{datasnap::dbclient::ixDescending});
  auto* mixed = DS->IndexDefs()->AddIndexDef();
  mixed->SetName("mixed");
  mixed->SetFields("AMOUNT;ID");
  mixed->SetDescFields("ID");
  DS->SetIndexName("byNameCI");
  // The two ways of choosing an order exclude each other: naming an index clears the field list
  // set before.
  EXPECT_EQ(DS->GetIndexFieldNames(), "");
  // Without regard to case, "a" and "A" are equal, as are "b" and "B". Equal keys keep their store
  // order, so 2 comes before 4 and 3 before 1.
  EXPECT_EQ(Ids(), (std::vector<int>{2, 4, 3, 1}));
  DS->SetIndexName("byAmountDesc");
  EXPECT_EQ(Ids(), (std::vector<int>{2, 1, 4, 3}));
  DS->SetIndexName("mixed");
  // DescFields turns the order around for ID alone: amounts rise from 1 to 2, and within each
  // amount the higher ID comes first.
  EXPECT_EQ(Ids(), (std::vector<int>{4, 3, 2, 1}));
  // A post moves the record to its place under the index, and the cursor with it.
  DS->First();
  DS->Edit();
  DS->FieldByName("AMOUNT")->SetAsFloat(9);
  DS->Post();
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(DS->RecNo(), 4);
  EXPECT_EQ(Ids(), (std::vector<int>{3, 2, 1, 4}));
  Append(0, "z", 2);
  // The new record has amount 2 and the lowest ID, so with IDs descending it goes after records 2
  // and 1.
  EXPECT_EQ(Ids(), (std::vector<int>{3, 2, 1, 0, 4}));
  try {
    DS->SetIndexName("nope");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Index 'nope' not found");
  }
  EXPECT_EQ(DS->GetIndexName(), "mixed");
  DS->SetIndexFieldNames("");
  DS->SetIndexName("");
  // Without an index the records are in the order they were added. Sorting and the edit of record
  // 4 did not move anything in the store.
  EXPECT_EQ(Ids(), (std::vector<int>{3, 1, 2, 4, 0}));
}

TEST_F(ClientDataSet, LocateAndLookupAgreeWithAndWithoutAnIndex) {
  Open({{1, "Smith", 10}, {2, "smithers", 20}, {3, "Jones", 30}, {4, "jones", 40}});
  struct TCase {
    const char* Fields;
    std::vector<Variant> Values;
    TLocateOptions Options;
    int Expected;  // ID, or 0 when nothing matches
  };
  // The rows are chosen so that the first match is the same record in every order tried below.
  // Searching "JONES" without case finds record 3 before record 4 both by name and by amount.
  const TCase cases[] = {
      {"ID", {Variant(3)}, {}, 3},
      {"ID", {Variant(9)}, {}, 0},
      {"NAME", {Variant("jones")}, {}, 4},
      {"NAME", {Variant("JONES")}, {loCaseInsensitive}, 3},
      {"NAME", {Variant("smi")}, {loPartialKey}, 2},
      {"NAME", {Variant("SMI")}, {loPartialKey, loCaseInsensitive}, 1},
      {"NAME;AMOUNT", {Variant("Jones"), Variant(30.0)}, {}, 3},
      {"NAME;AMOUNT", {Variant("Jones"), Variant(40.0)}, {}, 0},
      {"ID", {Variant("2")}, {}, 2},
  };
  for (const char* index : {"", "ID", "NAME;AMOUNT", "AMOUNT"}) {
    DS->SetIndexFieldNames(index);
    for (const TCase& c : cases) {
      DS->First();
      const int before = Id();
      const bool found = DS->Locate(c.Fields, c.Values, c.Options);
      EXPECT_EQ(found, c.Expected != 0) << c.Fields << " index " << index;
      // A search that fails must leave the cursor where it was.
      EXPECT_EQ(Id(), found ? c.Expected : before) << c.Fields << " index " << index;
      // Lookup takes no options, so it is compared only for the cases that use none. A null result
      // stands for not found, which the table writes as 0.
      if (c.Options.Empty()) {
        const Variant v = DS->Lookup(c.Fields, c.Values, "ID");
        EXPECT_EQ(v.IsNull() ? 0 : v.AsInteger(), c.Expected) << c.Fields << " index " << index;
      }
    }
  }
  DS->SetIndexFieldNames("NAME");
  DS->IndexDefs()->Add("ci", "NAME", TIndexOptions{datasnap::dbclient::ixCaseInsensitive});
  DS->SetIndexName("ci");
  EXPECT_TRUE(DS->Locate("NAME", {Variant("jones")}, {}));
  EXPECT_EQ(Id(), 4);  // exact spelling, though the index holds "Jones" first
}

TEST_F(ClientDataSet, BookmarksSurviveOtherChangesAndDieWithTheirRecord) {
  Open({{1, "a", 1}, {2, "b", 2}, {3, "c", 3}});
  DS->SetRecNo(2);
  const TBookmark two = DS->GetBookmark();
  DS->First();
  DS->Insert();
  DS->FieldByName("ID")->SetAsInteger(0);
  DS->Post();
  // Record 2 has moved from second to third place through the insertion, and now the order changes
  // too. The bookmark must still lead to the record and not to a position.
  DS->SetIndexFieldNames("AMOUNT");
  DS->GotoBookmark(two);
  EXPECT_EQ(Id(), 2);
  DS->First();
  const TBookmark first = DS->GetBookmark();
  // The result follows the current view order: negative when the first bookmark stands earlier.
  EXPECT_LT(DS->CompareBookmarks(first, two), 0);
  EXPECT_GT(DS->CompareBookmarks(two, first), 0);
  DS->GotoBookmark(two);
  DS->Delete();
  Append(7, "reuses the slot", 5);  // the freed slot is reused: the old bookmark must not find it
  EXPECT_FALSE(DS->BookmarkValid(two));
  try {
    DS->GotoBookmark(two);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Record not found");
  }
}

// Without an index a record's position is remembered between lookups: every kind of change must
// make the next lookups find the records where they now are.
TEST_F(ClientDataSet, BookmarksOfAnUnsortedViewFollowEveryChange) {
  DS->CreateDataSet();
  for (int i = 1; i <= 40; ++i) Append(i, "r", i);
  std::map<int, TBookmark> marks;
  // Takes the expected answer from Ids(): a mark must be valid exactly when its record is in the
  // view, and then lead to that ID at its position there, counted from 1. The ASSERT leaves this
  // lambda only, so a later check still runs after a failure.
  auto check = [&](const char* AAfter) {
    const std::vector<int> ids = Ids();
    for (const auto& [id, mark] : marks) {
      const auto at = std::find(ids.begin(), ids.end(), id);
      ASSERT_EQ(DS->BookmarkValid(mark), at != ids.end()) << AAfter << ", ID " << id;
      if (at == ids.end()) continue;
      DS->GotoBookmark(mark);
      EXPECT_EQ(Id(), id) << AAfter;
      EXPECT_EQ(DS->RecNo(), at - ids.begin() + 1) << AAfter << ", ID " << id;
    }
  };
  auto go = [&](int AId) { ASSERT_TRUE(DS->Locate("ID", Variant(AId), {})); };
  // Marks both ends, their neighbours and two records in the middle, so that a change in between
  // shifts some marked records and not others.
  for (int id : {1, 2, 10, 20, 39, 40}) {
    go(id);
    marks[id] = DS->GetBookmark();
  }
  check("bookmarks taken");
  // Removing the second record invalidates its own mark and moves every later marked record up by
  // one.
  go(2);
  DS->Delete();
  check("a deletion");
  go(10);
  DS->Insert();
  DS->FieldByName("ID")->SetAsInteger(100);
  DS->Post();
  // Locates the new record before marking it. From here on it is checked along with the others.
  go(100);
  marks[100] = DS->GetBookmark();
  check("an insertion in the middle");
  go(20);
  DS->Edit();
  DS->FieldByName("AMOUNT")->SetAsFloat(500);
  DS->Post();
  check("an edit");
  // Hides records 1 and 10, whose amounts are too small. Their marks must turn invalid while 20,
  // 39 and 40 move to new positions.
  DS->SetFilter("AMOUNT > 15");
  DS->SetFiltered(true);
  check("a filter");
  go(39);
  DS->Edit();
  DS->FieldByName("AMOUNT")->SetAsFloat(1);  // leaves the filter
  DS->Post();
  check("a record leaving the filter");
  // Records hidden by the filter still exist, so their marks must work again once the filter is
  // off.
  DS->SetFiltered(false);
  check("the filter off");
  DS->CancelUpdates();
  check("the log cancelled");
}

}  // namespace
