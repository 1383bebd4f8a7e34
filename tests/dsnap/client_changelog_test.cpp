// The client dataset's change log: what ChangeCount and UpdateStatus say after each kind of
// change, undoing (last change, a record, to a save point, all), merging, and the delta packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "datasnap.dbclient.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dspacket;
using datasnap::dbclient::TClientDataSet;
using sys::variants::Variant;

// Fixture around one in-memory dataset that starts each test with rows 1 to 3 as its unlogged
// baseline and an empty log that is switched on. The tests make changes through Append, Rename and
// Remove, then compare Names(), the counts and the statuses with literal values. The helpers move
// the cursor, and several tests rely on where they leave it: Append and Rename end on the record
// they posted, while Names() ends past the last record.
class ClientChangeLog : public ::testing::Test {
 public:
  ClientChangeLog() : Owner(new sys::classes::TComponent(nullptr)), DS(new TClientDataSet(Owner.get())) {
    DS->FieldDefs()->Add("ID", ftInteger, 0, true);
    DS->FieldDefs()->Add("NAME", ftString, 30);
    DS->CreateDataSet();
    // Logging is off while the base rows go in. Otherwise they would count as three insertions,
    // and the tests that expect a count of 0 or usUnmodified for these rows would fail.
    DS->SetLogChanges(false);
    for (int i = 1; i <= 3; ++i) Append(i, "Row " + std::to_string(i));
    DS->SetLogChanges(true);
    // Sorting by ID makes the expected strings independent of where a record sits in the store.
    // The tests about natural order clear this index first.
    DS->SetIndexFieldNames("ID");
  }
  void Append(int AId, const std::string& AName) {
    DS->Append();
    DS->FieldByName("ID")->SetAsInteger(AId);
    DS->FieldByName("NAME")->SetAsString(AName);
    DS->Post();
  }
  // Requires that a record with this ID is visible in the current view. The ASSERT returns from
  // this helper only, so the calling test carries on after a failed Locate. The cursor stays on
  // the renamed record, which the RevertRecord test needs.
  void Rename(int AId, const std::string& AName) {
    ASSERT_TRUE(DS->Locate("ID", {Variant(AId)}, {}));
    DS->Edit();
    DS->FieldByName("NAME")->SetAsString(AName);
    DS->Post();
  }
  void Remove(int AId) {
    ASSERT_TRUE(DS->Locate("ID", {Variant(AId)}, {}));
    DS->Delete();
  }
  // Joins the names in view order, one semicolon per record, so "B;D;" means two visible records.
  // The walk runs to Eof, so a test that needs a particular current record has to position the
  // cursor again.
  std::string Names() {
    std::string out;
    for (DS->First(); !DS->Eof(); DS->Next()) out += DS->FieldByName("NAME")->AsString() + ";";
    return out;
  }

  // Must be declared before DS, because members are initialised in declaration order and DS is
  // constructed with Owner.get(). DS is a plain pointer that the tests do not delete: its lifetime
  // belongs to Owner.
  sys::TOwned<sys::classes::TComponent> Owner;
  TClientDataSet* DS;
};

TEST_F(ClientChangeLog, ChangeCountCountsChangedRecords) {
  // Count is the net number of changed records, not of logged steps: renaming record 1 and then
  // deleting it is two steps but counts as 1, and an insertion that is deleted again counts as 0.
  struct Case {
    const char* What;
    std::function<void(ClientChangeLog&)> Change;
    int Count;
  } const cases[] = {
      {"insert", [](ClientChangeLog& T) { T.Append(4, "New"); }, 1},
      {"insert then modify",
       [](ClientChangeLog& T) {
         T.Append(4, "New");
         T.Rename(4, "Newer");
       },
       1},
      {"insert then delete",
       [](ClientChangeLog& T) {
         T.Append(4, "New");
         T.Remove(4);
       },
       0},
      {"modify twice",
       [](ClientChangeLog& T) {
         T.Rename(1, "A");
         T.Rename(1, "B");
       },
       1},
      {"modify then delete",
       [](ClientChangeLog& T) {
         T.Rename(1, "A");
         T.Remove(1);
       },
       1},
      {"two records",
       [](ClientChangeLog& T) {
         T.Rename(1, "A");
         T.Remove(2);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change(*this);
    EXPECT_EQ(DS->ChangeCount(), c.Count);
    // Checks the undoing and also resets the data: the cases share one dataset, so each needs the
    // three base rows and an empty log left by the one before.
    DS->CancelUpdates();
    EXPECT_EQ(DS->ChangeCount(), 0);
    EXPECT_EQ(Names(), "Row 1;Row 2;Row 3;");
  }
}

TEST_F(ClientChangeLog, UnloggedChangesAndMergeLeaveNoLog) {
  DS->SetLogChanges(false);
  // Made with the log off, so there is nothing to undo: "A" simply becomes the stored value and is
  // still there in the last check.
  Rename(1, "A");
  EXPECT_EQ(DS->ChangeCount(), 0);
  DS->SetLogChanges(true);
  Rename(2, "B");
  Append(4, "D");
  DS->MergeChangeLog();
  EXPECT_EQ(DS->ChangeCount(), 0);
  // It does not matter which record is current here, since after the merge no record counts as
  // changed.
  EXPECT_EQ(DS->UpdateStatus(), usUnmodified);
  EXPECT_FALSE(DS->UndoLastChange(true));
  EXPECT_EQ(Names(), "A;B;Row 3;D;");
}

TEST_F(ClientChangeLog, UpdateStatusOfTheCurrentRecord) {
  Rename(2, "B");
  Append(4, "D");
  // Listed in ID order, matching the index of the fixture: record 2 was renamed and record 4
  // appended.
  const TUpdateStatus expected[] = {usUnmodified, usModified, usUnmodified, usInserted};
  int i = 0;
  for (DS->First(); !DS->Eof(); DS->Next(), ++i) EXPECT_EQ(DS->UpdateStatus(), expected[i]) << i;
  // A record that is still being entered already reports usInserted, before any Post has put it in
  // the log.
  DS->Insert();
  EXPECT_EQ(DS->UpdateStatus(), usInserted);
  DS->Cancel();
}

TEST_F(ClientChangeLog, StatusFilterShowsRecordsOfThoseStatuses) {
  Rename(2, "B");
  Append(4, "D");
  Remove(3);
  using datasnap::dbclient::TUpdateStatusSet;
  // An empty set means no status filter, so deleted record 3 stays hidden in that case. The empty
  // set comes first and again last, to show that the normal view returns after the filtered ones.
  struct Case {
    TUpdateStatusSet Statuses;
    const char* Names;
  } const cases[] = {
      {{}, "Row 1;B;D;"},
      {{usUnmodified}, "Row 1;"},
      {{usModified}, "B;"},
      {{usInserted}, "D;"},
      {{usModified, usInserted}, "B;D;"},
      {{usDeleted}, "Row 3;"},
      {{usInserted, usDeleted}, "Row 3;D;"},
      {{usUnmodified, usModified, usInserted, usDeleted}, "Row 1;B;Row 3;D;"},
      {{}, "Row 1;B;D;"},
  };
  for (const Case& c : cases) {
    DS->SetStatusFilter(c.Statuses);
    EXPECT_EQ(Names(), c.Names) << c.Names;
    // Every visible record adds one semicolon to the expected text, so counting them gives the
    // expected RecordCount: 4 for "Row 1;B;Row 3;D;".
    EXPECT_EQ(DS->RecordCount(), std::count(c.Names, c.Names + std::strlen(c.Names), ';')) << c.Names;
    EXPECT_EQ(DS->GetCanModify(), c.Statuses.Empty()) << c.Names;
  }
}

TEST_F(ClientChangeLog, StatusFilterIsReadOnlyAndFollowsTheLog) {
  Rename(2, "B");
  Append(4, "D");
  DS->SetStatusFilter({usModified, usInserted});
  EXPECT_EQ(Names(), "B;D;");
  // Names() has run to the end, so go back to a record, giving Edit and Delete something they
  // could act on if the filter did not forbid it.
  DS->First();
  EXPECT_THROW(DS->Edit(), EDatabaseError);
  EXPECT_THROW(DS->Append(), EDatabaseError);
  EXPECT_THROW(DS->Delete(), EDatabaseError);
  EXPECT_EQ(DS->RecordCount(), 2);
  // Undoing and merging change the statuses: the view follows.
  EXPECT_TRUE(DS->UndoLastChange(false));
  // The last change was the insertion of D, so undoing it leaves the renamed record as the one
  // match.
  EXPECT_EQ(Names(), "B;");
  DS->MergeChangeLog();
  // The merge turns B into an unmodified record, which no longer has either of the wanted
  // statuses.
  EXPECT_EQ(Names(), "");
  DS->SetStatusFilter({});
  EXPECT_EQ(Names(), "Row 1;B;Row 3;");
  DS->Edit();  // writable again
  DS->Cancel();
}

TEST_F(ClientChangeLog, DeletedRecordsShowAsTheyWereWhenDeleted) {
  DS->SetIndexFieldNames("");  // the natural order: a deleted record shows where it was
  Append(4, "D");
  Rename(2, "B, longer than its cell");
  Remove(2);
  Remove(3);
  Remove(4);  // inserted, then deleted: nothing to show
  DS->SetStatusFilter({usDeleted});
  EXPECT_EQ(Names(), "B, longer than its cell;Row 3;");
  // OldValue goes back to before the first change, while the field itself shows the value at
  // deletion. For record 2 that is "Row 2" against "B, longer than its cell".
  const char* const old[] = {"Row 2", "Row 3"};
  int i = 0;
  for (DS->First(); !DS->Eof(); DS->Next(), ++i) {
    EXPECT_EQ(DS->UpdateStatus(), usDeleted);
    EXPECT_EQ(DS->FieldByName("NAME")->OldValue().AsString(), old[i]);
  }
  EXPECT_THROW(DS->Edit(), EDatabaseError);
  DS->SetStatusFilter({usUnmodified, usDeleted});
  EXPECT_EQ(Names(), "Row 1;B, longer than its cell;Row 3;");
  ASSERT_TRUE(DS->Locate("NAME", {Variant("Row 3")}, {}));
  // The bookmark is taken on a deleted record. It has to lead back there now, and its validity is
  // checked again below as the record enters and leaves the view.
  const TBookmark mark = DS->GetBookmark();
  DS->First();
  DS->GotoBookmark(mark);
  EXPECT_EQ(DS->FieldByName("ID")->AsInteger(), 3);
  // The expression narrows the status view further: Row 1 has an accepted status but fails ID > 1.
  DS->SetFilter("ID > 1");
  DS->SetFiltered(true);
  EXPECT_EQ(Names(), "B, longer than its cell;Row 3;");
  DS->SetFiltered(false);
  // Changes of the log while the filter shows deletions.
  ASSERT_TRUE(DS->Locate("ID", {Variant(2)}, {}));
  DS->RevertRecord();  // back, as it was before any change
  // Reverting record 2 drops both its deletion and its rename, so it is listed under its first
  // name as unmodified. Row 3 is still listed as deleted.
  EXPECT_EQ(Names(), "Row 1;Row 2;Row 3;");
  DS->SetStatusFilter({usDeleted});
  EXPECT_TRUE(DS->UndoLastChange(true));  // D's deletion: it shows as inserted
  EXPECT_EQ(Names(), "Row 3;");
  EXPECT_TRUE(DS->BookmarkValid(mark));
  DS->SetStatusFilter({});
  // Record 3 is still deleted and is hidden once the status filter is cleared, which is why its
  // bookmark stops being valid on the next check.
  EXPECT_EQ(Names(), "Row 1;Row 2;D;");
  EXPECT_FALSE(DS->BookmarkValid(mark));
  DS->SetStatusFilter({usDeleted});
  DS->CancelUpdates();
  EXPECT_EQ(Names(), "");
}

TEST_F(ClientChangeLog, DeletedRecordsKeepTheirPlaceWhateverTheOrderOfDeletion) {
  DS->SetIndexFieldNames("");
  // Covers neighbours deleted in both directions, the first and the last record, every record, and
  // a mixed order, since a deleted record may have lost its neighbours as well.
  const std::vector<int> orders[] = {{2, 3}, {3, 2}, {1}, {5}, {5, 4}, {1, 2, 3, 4, 5}, {3, 1, 5, 2, 4}};
  for (const std::vector<int>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    DS->Close();
    DS->CreateDataSet();
    for (int i = 1; i <= 5; ++i) Append(i, "Row " + std::to_string(i));
    // The five rows were appended with the log on. Merging makes them baseline records; without
    // it, deleting one would cancel its insertion and leave no deleted record to show.
    DS->MergeChangeLog();
    for (int id : order) Remove(id);
    DS->SetStatusFilter({usUnmodified, usDeleted});
    EXPECT_EQ(Names(), "Row 1;Row 2;Row 3;Row 4;Row 5;");
    DS->SetStatusFilter({});
    // Undone, they come back where they were, one by one or all at once.
    ASSERT_TRUE(DS->UndoLastChange(false));
    // Of 5 records, order.size() were deleted and one is back, hence 5 - size + 1. For {2, 3} that
    // is 4.
    EXPECT_EQ(DS->RecordCount(), 6 - static_cast<int>(order.size()));
    DS->CancelUpdates();
    EXPECT_EQ(Names(), "Row 1;Row 2;Row 3;Row 4;Row 5;");
  }
}

TEST_F(ClientChangeLog, DeletedRecordsOfALoadedLogAndOfAnEmptiedLog) {
  Remove(3);
  Remove(1);
  sys::classes::TMemoryStream stream;
  DS->SaveToStream(stream, dfBinary);
  // Writing leaves the stream at its end, so it has to be rewound before the load reads it.
  stream.SetPosition(0);
  DS->SetStatusFilter({usDeleted});  // set before the load: applies to what it opens
  DS->LoadFromStream(stream);
  EXPECT_EQ(Names(), "Row 1;Row 3;");
  DS->MergeChangeLog();
  // Merging makes the deletions final: they leave the log and can no longer be shown.
  EXPECT_EQ(Names(), "");
  EXPECT_EQ(DS->RecordCount(), 0);
}

// A record modified and then deleted keeps both steps through a save and a load: it shows with
// the values it was deleted with, and undoing goes back through the modification.
TEST_F(ClientChangeLog, AModifiedThenDeletedRecordKeepsBothStepsThroughALoad) {
  Rename(2, "Two");
  Remove(2);
  for (TDataPacketFormat format : {dfBinary, dfXMLUTF8}) {
    SCOPED_TRACE(static_cast<int>(format));
    sys::classes::TMemoryStream stream;
    DS->SaveToStream(stream, format);
    stream.SetPosition(0);
    // A fresh dataset without field definitions, so structure, records and log must all come from
    // the stream.
    auto* loaded = new TClientDataSet(Owner.get());
    loaded->LoadFromStream(stream);
    loaded->SetIndexFieldNames("ID");
    // Names() reads through DS, so the loaded dataset takes its place for the checks. The swap at
    // the end of the loop puts the original back, so that the second format is also saved from the
    // log with both steps.
    std::swap(DS, loaded);
    DS->SetStatusFilter({usDeleted});
    EXPECT_EQ(Names(), "Two;");
    DS->SetStatusFilter({});
    // Two logged steps on one record are still one changed record. The undo calls below show that
    // both steps survived: the first brings back "Two", the second "Row 2", and the third finds
    // nothing.
    EXPECT_EQ(DS->ChangeCount(), 1);
    ASSERT_TRUE(DS->UndoLastChange(true));
    EXPECT_EQ(Names(), "Row 1;Two;Row 3;");
    ASSERT_TRUE(DS->UndoLastChange(true));
    EXPECT_EQ(Names(), "Row 1;Row 2;Row 3;");
    EXPECT_FALSE(DS->UndoLastChange(true));
    std::swap(DS, loaded);
  }
}

// Statuses, old values and the change count asked for between changes (the log keeps its index
// of first entries and its count as changes come) answer for the change each record had first.
TEST_F(ClientChangeLog, StatusesAskedBetweenChangesFollowEachChange) {
  // Puts ID, status letter and old value of each visible record into one string, followed by the
  // change count. Asking for all of them after every step is the point, since whatever the log
  // keeps between changes must then be up to date.
  auto statuses = [&] {
    // Indexed by the numeric value of TUpdateStatus, so the letters must stay in the order of the
    // enumerators.
    static const char* const kLetter[] = {"U", "M", "I", "D"};
    std::string out;
    for (DS->First(); !DS->Eof(); DS->Next())
      out += DS->FieldByName("ID")->AsString() + kLetter[DS->UpdateStatus()] + "(" +
             sys::variants::VarToStr(DS->FieldByName("NAME")->OldValue()) + ") ";
    return out + "n=" + std::to_string(DS->ChangeCount());
  };
  // The steps build on each other, unlike independent cases. An inserted record has a null old
  // value, printed as "4I()". Deleting record 4, which was inserted, lowers the count from 5 to 4;
  // deleting record 2, already counted as modified, leaves it at 4.
  struct Step {
    std::function<void(ClientChangeLog&)> Change;
    const char* Statuses;
  } const steps[] = {
      {[](ClientChangeLog&) {}, "1U(Row 1) 2U(Row 2) 3U(Row 3) n=0"},
      {[](ClientChangeLog& t) { t.Rename(2, "B"); }, "1U(Row 1) 2M(Row 2) 3U(Row 3) n=1"},
      {[](ClientChangeLog& t) { t.Rename(2, "BB"); }, "1U(Row 1) 2M(Row 2) 3U(Row 3) n=1"},
      {[](ClientChangeLog& t) { t.Append(4, "D"); }, "1U(Row 1) 2M(Row 2) 3U(Row 3) 4I() n=2"},
      {[](ClientChangeLog& t) { t.Rename(4, "DD"); }, "1U(Row 1) 2M(Row 2) 3U(Row 3) 4I() n=2"},
      {[](ClientChangeLog& t) { t.Remove(1); }, "2M(Row 2) 3U(Row 3) 4I() n=3"},
      {[](ClientChangeLog& t) { t.Append(5, "E"); }, "2M(Row 2) 3U(Row 3) 4I() 5I() n=4"},
      {[](ClientChangeLog& t) { t.Rename(3, "C"); }, "2M(Row 2) 3M(Row 3) 4I() 5I() n=5"},
      {[](ClientChangeLog& t) { ASSERT_TRUE(t.DS->UndoLastChange(false)); },
       "2M(Row 2) 3U(Row 3) 4I() 5I() n=4"},
      {[](ClientChangeLog& t) { t.Rename(3, "CC"); }, "2M(Row 2) 3M(Row 3) 4I() 5I() n=5"},
      {[](ClientChangeLog& t) { t.Remove(4); }, "2M(Row 2) 3M(Row 3) 5I() n=4"},  // inserted, then deleted
      {[](ClientChangeLog& t) { t.Remove(2); }, "3M(Row 3) 5I() n=4"},            // modified, then deleted
  };
  for (const Step& step : steps) {
    step.Change(*this);
    EXPECT_EQ(statuses(), step.Statuses);
  }
}

TEST_F(ClientChangeLog, OldValueIsTheValueBeforeTheFirstChange) {
  Rename(2, "B");
  // The second rename must not replace the remembered value: the old value expected for record 2
  // is "Row 2", not "B".
  Rename(2, "BB");
  Append(4, "D");
  struct Case {
    int Id;
    Variant Old;
  } const cases[] = {{1, Variant("Row 1")}, {2, Variant("Row 2")}, {4, sys::variants::Null()}};
  for (const Case& c : cases) {
    ASSERT_TRUE(DS->Locate("ID", {Variant(c.Id)}, {}));
    EXPECT_EQ(DS->FieldByName("NAME")->OldValue(), c.Old) << c.Id;
  }
  // While editing, the old value stays the stored one and the field shows the new.
  ASSERT_TRUE(DS->Locate("ID", {Variant(1)}, {}));
  DS->Edit();
  DS->FieldByName("NAME")->SetAsString("A");
  EXPECT_EQ(DS->FieldByName("NAME")->OldValue(), Variant("Row 1"));
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "A");
  DS->Post();
  EXPECT_EQ(DS->FieldByName("NAME")->OldValue(), Variant("Row 1"));
  DS->Insert();
  EXPECT_TRUE(sys::variants::VarIsNull(DS->FieldByName("NAME")->OldValue()));
  DS->Cancel();
  DS->MergeChangeLog();
  ASSERT_TRUE(DS->Locate("ID", {Variant(2)}, {}));
  // The merge makes the current values the new baseline, so the old value is now the last name
  // given.
  EXPECT_EQ(DS->FieldByName("NAME")->OldValue(), Variant("BB"));
}

TEST_F(ClientChangeLog, UndoLastChangeRestoresEachKindAndCanFollow) {
  Rename(1, "A");
  Remove(2);
  Append(4, "D");
  // Start on record 1, so that finding "Row 2" current after the second undo shows the cursor
  // really followed the restored record.
  DS->First();
  ASSERT_TRUE(DS->UndoLastChange(true));  // the insertion
  // With the insertion gone and record 2 still deleted, records 1 and 3 remain.
  EXPECT_EQ(DS->RecordCount(), 2);
  ASSERT_TRUE(DS->UndoLastChange(true));  // the deletion: the record is back and current
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "Row 2");
  EXPECT_EQ(DS->UpdateStatus(), usUnmodified);
  ASSERT_TRUE(DS->UndoLastChange(false));
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "Row 2");  // did not follow
  EXPECT_FALSE(DS->UndoLastChange(true));
  EXPECT_EQ(Names(), "Row 1;Row 2;Row 3;");
}

TEST_F(ClientChangeLog, RevertRecordUndoesOnlyThatRecord) {
  Rename(1, "A");
  Rename(2, "B");
  Rename(1, "AA");
  Append(4, "D");
  Rename(1, "AAA");
  // Acts on record 1, where the last Rename left the cursor. Its three renames are mixed with
  // changes to other records and must all go, leaving records 2 and 4 counted as changed.
  DS->RevertRecord();
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "Row 1");
  EXPECT_EQ(DS->ChangeCount(), 2);
  Remove(4);  // an insertion deleted again: nothing left of it
  ASSERT_TRUE(DS->Locate("ID", {Variant(2)}, {}));
  DS->RevertRecord();
  EXPECT_EQ(DS->ChangeCount(), 0);
  EXPECT_EQ(Names(), "Row 1;Row 2;Row 3;");
}

TEST_F(ClientChangeLog, SavePointRollsBackAndNotForward) {
  Rename(1, "A");
  const std::int64_t point = DS->GetSavePoint();
  Rename(2, "B");
  Remove(3);
  const std::int64_t later = DS->GetSavePoint();
  DS->SetSavePoint(point);
  EXPECT_EQ(Names(), "A;Row 2;Row 3;");
  // The later point belongs to changes that the rollback discarded, so it must be refused without
  // touching the data.
  EXPECT_THROW(DS->SetSavePoint(later), EDatabaseError);
  EXPECT_EQ(Names(), "A;Row 2;Row 3;");
}

TEST_F(ClientChangeLog, DeltaHoldsEachChangeInTheProvidersFormat) {
  Rename(1, "A");
  Remove(2);
  Append(4, "D");
  Rename(4, "DD");
  TDataPacket d = DS->GetDelta();
  ASSERT_EQ(d.FieldCount(), 2);
  EXPECT_EQ(d.Field(0).Name, "ID");
  // A modified record takes two rows, the original followed by the new values, and both carry the
  // unchanged ID. The insertion and later rename of record 4 fold into one inserted row holding
  // "DD". Three changed records therefore give four rows.
  struct Row {
    TRowState State;
    int Id;
    const char* Name;
  } const rows[] = {
      {rsOriginal, 1, "Row 1"}, {rsModified, 1, "A"}, {rsDeleted, 2, "Row 2"}, {rsInserted, 4, "DD"}};
  ASSERT_EQ(d.RowCount(), 4);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(d.RowState(r), rows[r].State) << r;
    EXPECT_EQ(d.GetInteger(r, 0), rows[r].Id) << r;
    EXPECT_EQ(d.GetString(r, 1), rows[r].Name) << r;
  }
}

TEST_F(ClientChangeLog, EmptyDataSetForgetsTheLog) {
  Rename(1, "A");
  DS->EmptyDataSet();
  EXPECT_EQ(DS->ChangeCount(), 0);
  // Emptying is not logged as a series of deletions: the delta has no rows, not even for the
  // record renamed before.
  EXPECT_EQ(DS->GetDelta().RowCount(), 0);
}

}  // namespace
