// The provider over a source client dataset: fetching in portions, resolving a delta (insert, modify,
// delete) by UpdateMode and ProviderFlags, conflicts with each OnUpdateError response, MaxErrors
// and the undo of an aborted apply, free notification and streaming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dspacket;
using namespace datasnap::provider;
using sys::TOwned;
using sys::variants::Variant;
using ::testing::HasSubstr;

// The provider's source in these tests is a client dataset.
using TTable = datasnap::dbclient::TClientDataSet;

// ---- fixture ----------------------------------------------------------------------------------

class ProviderTest : public ::testing::Test {
 protected:
  // The test framework runs this before a test, and several loops call it again to start over.
  // Resetting FOwner drops the previous owner together with the table, the provider and the
  // handlers it owned, so pointers taken before the call must not be used after it.
  void SetUp() override {
    FOwner.reset(new TComponent(nullptr));
    FTable = new TTable(FOwner.get());
    FTable->SetName("Table1");
    FTable->FieldDefs()->Add("ID", ftInteger, 0, true);
    FTable->FieldDefs()->Add("Name", ftString, 20);
    FTable->FieldDefs()->Add("Amount", ftCurrency);
    FTable->FieldDefs()->Add("Stamp", ftDateTime);
    FTable->FieldDefs()->Add("Notes", ftMemo);
    FTable->CreateDataSet();
    // Amount is 1.5 times the ID: 1.5, 3, 4.5, 6 and 7.5. Later checks and conflicts rely on these
    // values.
    for (int i = 1; i <= 5; ++i) AddRow(i, "Row " + std::to_string(i), i * 1.5);
    // Flags belong to the field objects, which exist once the dataset is created. pfInKey on ID is
    // what lets upWhereKeyOnly find a record.
    FTable->FieldByName("ID")->SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
    FProvider = new TDataSetProvider(FOwner.get());
    FProvider->SetName("Provider1");
    FProvider->SetDataSet(FTable);
  }

  void AddRow(int AId, const std::string& AName, double AAmount) {
    FTable->Append();
    FTable->FieldByName("ID")->SetAsInteger(AId);
    FTable->FieldByName("Name")->SetAsString(AName);
    FTable->FieldByName("Amount")->SetAsFloat(AAmount);
    // The whole part counts days and .5 is noon, so record 1 gets 45001.5.
    FTable->FieldByName("Stamp")->SetAsDateTime(sys::TDateTime(45000.5 + AId));
    FTable->FieldByName("Notes")->SetAsString("note " + std::to_string(AId));
    FTable->Post();
  }

  // grReset rewinds the provider first, so the packet holds the full source whatever was fetched
  // before; -1 asks for all remaining rows.
  TDataPacket Fetch() {
    int n = 0;
    return FProvider->GetRecords(-1, n, {grReset});
  }

  // A delta with the source's columns: the rows of the given changes.
  TDataPacket Delta() {
    // The fetched rows are kept in FRows as the client's view of the data. Call this before
    // CopyRow or Modify, and before simulating another user's edit, since the old values in the
    // delta come from this snapshot.
    TDataPacket d = Fetch();
    TDataPacket empty;
    for (int i = 0; i < d.FieldCount(); ++i) empty.AddField(d.Field(i));
    FRows = d;
    return empty;
  }
  // Appends row ARow of the fetched data to ADelta with AState; returns the new row.
  int CopyRow(TDataPacket& ADelta, int ARow, TRowState AState) {
    // Every column is copied, so a row differs from the fetched one just where the caller changes
    // it afterwards.
    int r = ADelta.AppendRow(AState);
    for (int f = 0; f < FRows.FieldCount(); ++f) ADelta.SetValue(r, f, FRows.GetValue(ARow, f));
    return r;
  }
  // A modification takes two consecutive rows, the original and then the modified one; the
  // resolver compares them to see what changed. ARow counts from zero, so row 1 is the record with
  // ID 2.
  void Modify(TDataPacket& ADelta, int ARow, const char* AField, const Variant& AValue) {
    CopyRow(ADelta, ARow, rsOriginal);
    int r = CopyRow(ADelta, ARow, rsModified);
    ADelta.SetValue(r, ADelta.IndexOfField(AField), AValue);
  }

  // Walks the source in its current order and leaves the cursor at the end, so a test that reads a
  // field afterwards has to Locate its record first.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (FTable->First(); !FTable->Eof(); FTable->Next())
      names.push_back(FTable->FieldByName("Name")->AsString());
    return names;
  }

  TOwned<TComponent> FOwner;
  // FOwner owns both components; these are plain pointers that SetUp replaces.
  TTable* FTable = nullptr;
  TDataSetProvider* FProvider = nullptr;
  TDataPacket FRows;
};

// ---- fetching ---------------------------------------------------------------------------------

TEST_F(ProviderTest, GetRecordsDescribesEveryFieldAndCopiesTheValues) {
  int n = 0;
  TDataPacket p = FProvider->GetRecords(-1, n);
  EXPECT_EQ(n, 5);
  ASSERT_EQ(p.FieldCount(), 5);
  EXPECT_EQ(p.Field(0).FieldType, pftI4);
  EXPECT_TRUE(p.Field(0).Required);
  EXPECT_EQ(p.Field(1).Width, 20);
  EXPECT_EQ(p.Field(2).SubType, "Money");
  EXPECT_EQ(p.Field(3).FieldType, pftDateTime);
  EXPECT_EQ(p.Field(4).SubType, "Text");
  EXPECT_EQ(p.GetInteger(4, 0), 5);
  EXPECT_EQ(p.GetString(1, 1), "Row 2");
  // Currency is held as an integer scaled by 10000: record 3 has 3 * 1.5 = 4.5, stored as 45000.
  EXPECT_EQ(p.GetCurrency(2, 2), 45000);
  EXPECT_EQ(p.GetDateTime(0, 3), 45001.5);
  EXPECT_EQ(p.GetString(3, 4), "note 4");
  // Maps the packet's column types back to dataset field types, which must give the types the
  // source started with. The size comes back through the second argument and is not checked here.
  int size = 0;
  for (int f = 0; f < p.FieldCount(); ++f)
    EXPECT_EQ(FieldTypeOf(p.Field(f), size), FTable->Fields()->Fields(f)->DataType()) << f;
}

// The position is kept between calls. Portions of two give IDs 1-2, 3-4, then 5 alone, then
// nothing. After a reset, a portion of three leaves IDs 4 and 5 for the final -1.
TEST_F(ProviderTest, GetRecordsFetchesInPortions) {
  struct Step {
    int Count;
    TGetRecordOptions Options;
    int Expected;
    int FirstId;
  } const steps[] = {{2, {}, 2, 1},        {2, {}, 2, 3},         {2, {}, 1, 5},        {2, {}, 0, 0},
                     {0, {grReset}, 0, 0}, {-1, {grReset}, 5, 1}, {3, {grReset}, 3, 1}, {-1, {}, 2, 4}};
  for (const Step& s : steps) {
    // A value no fetch can return, so the check on n proves that the call set it, also when no
    // rows are left.
    int n = -7;
    TDataPacket p = FProvider->GetRecords(s.Count, n, s.Options);
    EXPECT_EQ(n, s.Expected);
    EXPECT_EQ(p.RowCount(), s.Expected);
    EXPECT_EQ(p.FieldCount(), 5);  // every portion carries the metadata
    // An empty portion has no row 0 to read.
    if (s.Expected) {
      EXPECT_EQ(p.GetInteger(0, 0), s.FirstId);
    }
  }
}

TEST_F(ProviderTest, EventsAroundGetRecordsAndOnGetData) {
  struct THandlers : TComponent {
    using TComponent::TComponent;
    std::vector<std::string> Calls;
    // The owner data is passed by reference: the test sends "o", this handler replaces it with
    // "x", and the After handler must see "x".
    void Before(TObject*, Variant& AOwner) { Calls.push_back("before " + AOwner.AsString()), AOwner = "x"; }
    void After(TObject*, Variant& AOwner) { Calls.push_back("after " + AOwner.AsString()); }
    // Edits the packet after it has been filled and before the caller gets it.
    void GetData(TObject*, TDataPacket& AData) { AData.SetString(0, 1, "for the client"); }
  };
  auto* h = new THandlers(FOwner.get());
  FProvider->SetBeforeGetRecords(TRemoteEvent::Bind<&THandlers::Before>(h));
  FProvider->SetAfterGetRecords(TRemoteEvent::Bind<&THandlers::After>(h));
  FProvider->SetOnGetData(TProviderDataEvent::Bind<&THandlers::GetData>(h));
  int n = 0;
  Variant owner("o");
  TDataPacket p = FProvider->GetRecords(1, n, {}, owner);
  EXPECT_EQ(p.GetString(0, 1), "for the client");
  EXPECT_EQ(h->Calls, (std::vector<std::string>{"before o", "after x"}));
  // One row was fetched, so the source cursor now stands on the second record.
  EXPECT_EQ(FTable->FieldByName("Name")->AsString(), "Row 2");  // the source is not touched
}

TEST_F(ProviderTest, WithoutADataSetAndAfterItIsFreed) {
  // Freeing the table must clear the provider's link through free notification, otherwise
  // GetDataSet would return a dangling pointer.
  FTable->Free();
  EXPECT_EQ(FProvider->GetDataSet(), nullptr);
  int n = 0;
  try {
    FProvider->GetRecords(-1, n);
    // Reached if GetRecords does not throw, which makes the test fail instead of passing silently.
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Provider1: Missing DataSet property");
  }
}

// ---- resolving --------------------------------------------------------------------------------

TEST_F(ProviderTest, ApplyUpdatesResolvesEachKindOfChange) {
  // The delta modifies ID 2, inserts ID 9, deletes ID 4 and sets the Notes of ID 5 to null, so one
  // apply goes through all three kinds of change.
  TDataPacket d = Delta();
  Modify(d, 1, "Name", Variant("Second"));
  int ins = d.AppendRow(rsInserted);
  d.SetInteger(ins, 0, 9);
  d.SetString(ins, 1, "Nine");
  CopyRow(d, 3, rsDeleted);
  Modify(d, 4, "Notes", Variant::MakeNull());
  int errors = -1;
  // With a limit of 0 a single error would abort the whole apply, so the changes below also prove
  // that none failed.
  TDataPacket result = FProvider->ApplyUpdates(d, 0, errors);
  EXPECT_EQ(errors, 0);
  // The result packet carries failed changes, so it is empty after a full success.
  EXPECT_EQ(result.RowCount(), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Row 1", "Second", "Row 3", "Row 5", "Nine"}));
  ASSERT_TRUE(FTable->Locate("ID", Variant(5), {}));
  EXPECT_TRUE(FTable->FieldByName("Notes")->IsNull());
  EXPECT_EQ(FTable->FieldByName("Amount")->AsFloat(), 7.5);  // unchanged fields are left alone
}

TEST_F(ProviderTest, UpdateModeDecidesWhetherAnotherUsersChangeIsAConflict) {
  // Another user changed Amount of record 2 after the client fetched it.
  TDataPacket d = Delta();
  // The delta still holds Amount 3 for record 2 while the source is about to hold 99. Searching by
  // all fields therefore misses the record; searching by key and changed fields, or by key alone,
  // finds it.
  Modify(d, 1, "Name", Variant("Mine"));
  ASSERT_TRUE(FTable->Locate("ID", Variant(2), {}));
  FTable->Edit();
  FTable->FieldByName("Amount")->SetAsFloat(99);
  FTable->Post();
  struct Case {
    TUpdateMode Mode;
    int Errors;
  } const cases[] = {{upWhereAll, 1}, {upWhereChanged, 0}, {upWhereKeyOnly, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sys::EnumTypeInfo<TUpdateMode>().NameOf(c.Mode));
    FProvider->SetUpdateMode(c.Mode);
    int errors = -1;
    TDataPacket result = FProvider->ApplyUpdates(d, -1, errors);
    EXPECT_EQ(errors, c.Errors);
    if (c.Errors) {
      // The original and the modified row, then the record as the source has it now.
      ASSERT_EQ(result.RowCount(), 3);
      // The message sits on the modified row of the pair, hence row 1 and not row 0.
      EXPECT_EQ(result.GetString(1, result.IndexOfField("@ErrorMessage")),
                "Record not found or changed by another user");
      // @DeltaRow counts from one: the delta's first row is the original and its second is the
      // modified one.
      EXPECT_EQ(result.GetInteger(1, result.IndexOfField("@DeltaRow")), 2);
      EXPECT_EQ(result.GetString(1, 1), "Mine");
      EXPECT_EQ(result.RowState(2), rsUnmodified);
      EXPECT_EQ(result.GetInteger(2, result.IndexOfField("@DeltaRow")), 2);
      // The third row is the source's current record. It shares the @DeltaRow of the failed change
      // but has no message, which tells it apart from an error row.
      EXPECT_TRUE(result.IsNull(2, result.IndexOfField("@ErrorMessage")));
      EXPECT_EQ(result.GetString(2, 1), "Row 2");
      EXPECT_EQ(result.GetValue(2, result.IndexOfField("Amount")).AsDouble(), 99);
    } else {
      ASSERT_TRUE(FTable->Locate("ID", Variant(2), {}));
      EXPECT_EQ(FTable->FieldByName("Name")->AsString(), "Mine");
      EXPECT_EQ(FTable->FieldByName("Amount")->AsFloat(), 99);
      // Puts the old name back so that the next mode starts from the same source. The upWhereAll
      // case needs no such step because it applied nothing.
      FTable->Edit();
      FTable->FieldByName("Name")->SetAsString("Row 2");
      FTable->Post();
    }
  }
}

// Past a few changes the resolver locates through an index of the dataset: the outcome is the same.
TEST_F(ProviderTest, ManyChangesHaveTheSameOutcomeAsAFew) {
  for (int i = 6; i <= 30; ++i) AddRow(i, "Row " + std::to_string(i), i);
  for (TUpdateMode mode : {upWhereAll, upWhereKeyOnly}) {
    for (int maxErrors : {-1, 0}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(maxErrors));
      FProvider->SetUpdateMode(mode);
      // Taken before the edit of record 17 below, so the delta keeps that record's old Amount of
      // 17 against -1 in the source.
      TDataPacket d = Delta();
      for (int r = 0; r < 30; ++r) Modify(d, r, "Name", Variant("New " + std::to_string(r + 1)));
      const int ins = d.AppendRow(rsInserted);
      d.SetInteger(ins, 0, 31);
      // Record 30 is now changed twice. This pair still has "Row 30" as the old name, so
      // upWhereAll cannot find the record once the first change made it "New 30". upWhereKeyOnly
      // finds it and writes just Amount, leaving "New 30" in place.
      Modify(d, 29, "Amount", Variant(1.0));  // the record inserted above is not the one changed here
      FTable->Locate("ID", Variant(17), {});
      FTable->Edit();
      FTable->FieldByName("Amount")->SetAsFloat(-1);  // another user's change: a conflict by all fields
      FTable->Post();
      int errors = -1;
      TDataPacket result = FProvider->ApplyUpdates(d, maxErrors, errors);
      const bool conflict = mode == upWhereAll;
      // The second change of record 30 finds it by its old values, which the first changed.
      const int expected = (conflict ? 1 : 0) + (mode == upWhereAll ? 1 : 0);
      // upWhereAll gives two errors, record 17 and the second change of record 30. With a limit of
      // 0 the apply stops at the first, so 1 is reported; upWhereKeyOnly gives 0 either way.
      EXPECT_EQ(errors, maxErrors == 0 && expected ? 1 : expected);
      std::vector<std::string> names = Names();
      const bool applied = maxErrors < 0 || expected == 0;
      // The inserted ID 31 makes 31 records; an aborted apply takes it out again and leaves 30.
      ASSERT_EQ(names.size(), applied ? 31u : 30u);
      EXPECT_EQ(names[16], applied && !conflict ? "New 17" : "Row 17");
      EXPECT_EQ(names[0], applied ? "New 1" : "Row 1");
      EXPECT_EQ(names[29], applied ? "New 30" : "Row 30");
      // SetUp restores just five records, so the other 25 are added again for the next
      // combination.
      SetUp();
      for (int i = 6; i <= 30; ++i) AddRow(i, "Row " + std::to_string(i), i);
    }
  }
}

TEST_F(ProviderTest, KeyOnlyWithoutKeyFieldsIsAnError) {
  // ID stays usable in a search but is no longer a key, so upWhereKeyOnly has nothing to search
  // by. The failure is reported as an update error in the result packet, not thrown.
  FTable->FieldByName("ID")->SetProviderFlags({pfInUpdate, pfInWhere});
  FProvider->SetUpdateMode(upWhereKeyOnly);
  TDataPacket d = Delta();
  Modify(d, 0, "Name", Variant("x"));
  int errors = 0;
  TDataPacket result = FProvider->ApplyUpdates(d, -1, errors);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(result.GetString(1, result.IndexOfField("@ErrorMessage")),
            "Unable to find record. No key specified");
}

// Three changes conflict (their records were deleted meanwhile), one in the middle is good.
class MaxErrorsTest : public ProviderTest {
 protected:
  // The delta is built first and the records with IDs 1, 2 and 4 are deleted after it. The first,
  // second and fourth changes then fail, while the third, on ID 3, succeeds.
  TDataPacket Conflicting() {
    TDataPacket d = Delta();
    Modify(d, 0, "Name", Variant("A"));
    Modify(d, 1, "Name", Variant("B"));
    Modify(d, 2, "Name", Variant("C"));  // the good one
    Modify(d, 3, "Name", Variant("D"));
    for (int id : {1, 2, 4}) {
      FTable->Locate("ID", Variant(id), {});
      FTable->Delete();
    }
    return d;
  }
};

TEST_F(MaxErrorsTest, IsHonouredAndAnAbortedApplyIsUndone) {
  // An apply aborts when the error count exceeds MaxErrors, and -1 sets no limit. With 3 the three
  // errors are tolerated; with 2 the third aborts and undoes "C", already applied. With 0 or 1 it
  // stops at the first or second error, before "C" is reached.
  struct Case {
    int MaxErrors;
    int Errors;
    bool Applied;
  } const cases[] = {{-1, 3, true}, {3, 3, true}, {2, 3, false}, {0, 1, false}, {1, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.MaxErrors);
    TDataPacket d = Conflicting();
    int errors = -1;
    TDataPacket result = FProvider->ApplyUpdates(d, c.MaxErrors, errors);
    EXPECT_EQ(errors, c.Errors);
    // The ABORTED parameter is how the client learns that nothing was kept; an error count alone
    // does not tell.
    EXPECT_EQ(result.FindParam("ABORTED") != nullptr, !c.Applied);
    EXPECT_EQ(Names(), (std::vector<std::string>{c.Applied ? "C" : "Row 3", "Row 5"}));
    SetUp();  // a fresh table for the next case
  }
}

TEST_F(MaxErrorsTest, AnAbortUndoesInsertsAndDeletesToo) {
  TDataPacket d = Delta();
  int ins = d.AppendRow(rsInserted);
  d.SetInteger(ins, 0, 7);
  d.SetString(ins, 1, "Seven");
  CopyRow(d, 4, rsDeleted);
  Modify(d, 2, "Name", Variant("changed"));
  // The conflict comes last on purpose: the insert, the delete and the edit have been applied by
  // then and have to be undone.
  Modify(d, 0, "Name", Variant("conflict"));
  FTable->Locate("ID", Variant(1), {});
  FTable->Edit();
  // Amount goes from 1.5 to 0 after the delta was taken, so the provider's default update mode no
  // longer finds record 1.
  FTable->FieldByName("Amount")->SetAsFloat(0);
  FTable->Post();
  int errors = -1;
  FProvider->ApplyUpdates(d, 0, errors);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(FTable->RecordCount(), 5);
  std::vector<std::string> names = Names();
  // Sorted so that the check does not depend on where an undone delete puts its record back.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Row 1", "Row 2", "Row 3", "Row 4", "Row 5"}));
}

class ResponsesTest : public ProviderTest {
 protected:
  // Gives the response chosen by the test and records the calls and the last message for the
  // checks.
  struct THandler : TComponent {
    using TComponent::TComponent;
    TResolverResponse Response = rrSkip;
    int Calls = 0;
    std::string Message;
    void OnError(TObject*, TDeltaRecord& ADelta, EUpdateError& E, TUpdateKind, TResolverResponse& AResponse) {
      ++Calls;
      Message = E.Message();
      // For a retry the handler also supplies the missing key by changing the delta record's new
      // value; without that the retry would fail the same way.
      if (Response == rrApply) ADelta.SetNewValue(ADelta.IndexOf("ID"), Variant(20));
      AResponse = Response;
    }
  };
};

TEST_F(ResponsesTest, EachResponseToAConflict) {
  // rrSkip counts the error and goes on with the insert. rrAbort stops and keeps nothing. rrIgnore
  // leaves the change out without counting it. rrMerge writes the changed Name in spite of the
  // conflict.
  struct Case {
    TResolverResponse Response;
    int Errors;
    std::vector<std::string> Names;
  } const cases[] = {
      {rrSkip, 1, {"Row 1", "Row 2", "Row 3", "Row 4", "Row 5", "New"}},
      {rrAbort, 1, {"Row 1", "Row 2", "Row 3", "Row 4", "Row 5"}},
      {rrIgnore, 0, {"Row 1", "Row 2", "Row 3", "Row 4", "Row 5", "New"}},
      {rrMerge, 0, {"Row 1", "Merged", "Row 3", "Row 4", "Row 5", "New"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sys::EnumTypeInfo<TResolverResponse>().NameOf(c.Response));
    // Created anew in each pass, because SetUp at the end of the loop replaces the owner and the
    // provider it is bound to.
    auto* h = new THandler(FOwner.get());
    h->Response = c.Response;
    FProvider->SetOnUpdateError(TResolverErrorEvent::Bind<&THandler::OnError>(h));
    TDataPacket d = Delta();
    Modify(d, 1, "Name", Variant("Merged"));
    int ins = d.AppendRow(rsInserted);
    d.SetInteger(ins, 0, 6);
    d.SetString(ins, 1, "New");
    FTable->Locate("ID", Variant(2), {});
    FTable->Edit();
    FTable->FieldByName("Amount")->SetAsFloat(0);  // the conflict
    FTable->Post();
    int errors = -1;
    // A limit of 5 is above the single conflict, so just the rrAbort response can stop this apply.
    FProvider->ApplyUpdates(d, 5, errors);
    EXPECT_EQ(h->Calls, 1);
    EXPECT_EQ(h->Message, "Record not found or changed by another user");
    // An rrAbort response reports one more than the limit, here 5 + 1 = 6, whatever the real
    // number of errors.
    EXPECT_EQ(errors, c.Response == rrAbort ? 6 : c.Errors);
    EXPECT_EQ(Names(), c.Names);
    SetUp();
  }
}

TEST_F(ResponsesTest, ApplyRetriesTheChangeAsTheHandlerCorrectedIt) {
  auto* h = new THandler(FOwner.get());
  h->Response = rrApply;
  FProvider->SetOnUpdateError(TResolverErrorEvent::Bind<&THandler::OnError>(h));
  FProvider->SetOptions({poUseQuoteChar});
  TDataPacket d = Delta();
  int ins = d.AppendRow(rsInserted);
  d.SetString(ins, 1, "No key");  // ID is required: the insert fails, the handler gives it one
  int errors = -1;
  // The limit is 0, so the apply would have aborted if the first failed attempt had been counted.
  // A change that succeeds on retry is not an error.
  FProvider->ApplyUpdates(d, 0, errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(h->Message, "Field 'ID' must have a value");
  ASSERT_TRUE(FTable->Locate("ID", Variant(20), {}));
  EXPECT_EQ(FTable->FieldByName("Name")->AsString(), "No key");
}

TEST_F(ProviderTest, OptionsAndBeforeUpdateRecord) {
  struct Case {
    TProviderOptions Options;
    const char* Message;
  } const cases[] = {{{poDisableInserts}, "Inserts are not allowed"},
                     {{poDisableDeletes}, "Deletes are not allowed"},
                     {{poDisableEdits}, "Modifications are not allowed"},
                     {{poReadOnly}, "Cannot apply updates to a read-only provider"}};
  for (const Case& c : cases) {
    FProvider->SetOptions(c.Options);
    TDataPacket d = Delta();
    // Each case builds a change its option forbids; poReadOnly is tried with a delete.
    if (c.Options.Contains(poDisableInserts)) d.SetInteger(d.AppendRow(rsInserted), 0, 8);
    if (c.Options.Contains(poDisableDeletes) || c.Options.Contains(poReadOnly)) CopyRow(d, 0, rsDeleted);
    if (c.Options.Contains(poDisableEdits)) Modify(d, 0, "Name", Variant("x"));
    int errors = 0;
    TDataPacket result = FProvider->ApplyUpdates(d, -1, errors);
    EXPECT_EQ(errors, 1);
    const int message = result.IndexOfField("@ErrorMessage");
    // The message row depends on the change: row 0 for an insert or a delete, row 1 for a
    // modification, whose original row comes first. So the first row with a message is searched
    // for.
    int row = 0;
    while (row < result.RowCount() && result.IsNull(row, message)) ++row;
    ASSERT_LT(row, result.RowCount());
    EXPECT_EQ(result.GetString(row, message), c.Message);
  }
  // None of the four refused changes reached the source.
  EXPECT_EQ(FTable->RecordCount(), 5);

  struct THandler : TComponent {
    using TComponent::TComponent;
    std::vector<std::string> Seen;
    // Runs before the provider touches the source and sees the old and new values. Setting
    // AApplied makes the provider skip its own update and treat the change as done.
    void Before(TObject*, TDataSet* ASource, TDeltaRecord& ADelta, TUpdateKind AKind, bool& AApplied) {
      Seen.push_back(ASource->GetName() + " " + sys::EnumTypeInfo<TUpdateKind>().NameOf(AKind) + " " +
                     ADelta.OldValue("Name").AsString() + "->" + ADelta.NewValue("Name").AsString());
      AApplied = true;  // the handler applied it itself
    }
  };
  auto* h = new THandler(FOwner.get());
  // Clears poReadOnly left by the last case, which would refuse the change below.
  FProvider->SetOptions({});
  FProvider->SetBeforeUpdateRecord(TBeforeUpdateRecordEvent::Bind<&THandler::Before>(h));
  TDataPacket d = Delta();
  Modify(d, 0, "Name", Variant("x"));
  int errors = 0;
  FProvider->ApplyUpdates(d, 0, errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(h->Seen, (std::vector<std::string>{"Table1 ukModify Row 1->x"}));
  // The handler claimed the change but wrote nothing, so the old name proves that the provider did
  // not write it either.
  EXPECT_EQ(Names().front(), "Row 1");
}

TEST_F(ProviderTest, TheErrorPacketOfAChangeMissingARequiredValueLoads) {
  TDataPacket d = Delta();
  // ID is a required column and stays null in this row. The error packet has to carry the row as
  // it is, so saving and loading must accept a null there.
  d.SetString(d.AppendRow(rsInserted), 1, "No key");
  int errors = 0;
  TDataPacket result = FProvider->ApplyUpdates(d, -1, errors);
  ASSERT_EQ(errors, 1);
  EXPECT_EQ(result.GetString(0, result.IndexOfField("@ErrorMessage")), "Field 'ID' must have a value");
  // Both formats are tried, since binary and XML store a null in their own ways.
  for (TDataPacketFormat format : {dfBinary, dfXMLUTF8}) {
    TDataPacket loaded;
    loaded.LoadFromBytes(result.SaveToBytes(format));
    EXPECT_EQ(loaded.GetString(0, 1), "No key");
  }
}

TEST_F(ProviderTest, AMalformedDeltaIsRefused) {
  TDataPacket d = Delta();
  CopyRow(d, 0, rsOriginal);  // no modified row follows
  int errors = 0;
  // A broken row sequence is no conflict on a single record, so it is thrown even though -1
  // tolerates any number of update errors.
  EXPECT_THROW(FProvider->ApplyUpdates(d, -1, errors), EDatabaseError);
}

// ---- streaming --------------------------------------------------------------------------------

class TProviderForm : public TComponent {
  KQ_CLASS(TProviderForm, TComponent)
 public:
  using TComponent::TComponent;
  // The loader fills these pointers by matching the registered field names with the component
  // names in the text.
  TTable* Table1 = nullptr;
  TProvider* Provider1 = nullptr;
  // Empty because streaming needs just a registered method whose name can be written and looked up
  // again.
  void ProviderError(TObject*, TDeltaRecord&, EUpdateError&, TUpdateKind, TResolverResponse&) {}
};
KQ_CLASS_IMPL(TProviderForm) {
  AClass.Field<&TProviderForm::Table1>("Table1")
      .Field<&TProviderForm::Provider1>("Provider1")
      .Method<&TProviderForm::ProviderError>("ProviderError");
}

TEST(ProviderStreaming, PublishedPropertiesAndTheDataSetLinkSurviveAFormFile) {
  using namespace sys::classes;
  // The reader creates components from the class names in the text, so the classes have to be
  // registered before it runs.
  RegisterClasses({TTable::StaticClass(), TProvider::StaticClass(), TProviderForm::StaticClass()});
  String text;
  {
    // The inner scope destroys this form before the text is loaded, so the loaded form cannot lean
    // on its objects.
    TOwned<TProviderForm> form(new TProviderForm(nullptr));
    form->SetName("ProviderForm");
    form->Table1 = new TTable(form.get());
    form->Table1->SetName("Table1");
    form->Provider1 = new TProvider(form.get());
    form->Provider1->SetName("Provider1");
    form->Provider1->SetDataSet(form->Table1);
    form->Provider1->SetOptions({poReadOnly, poUseQuoteChar});
    form->Provider1->SetUpdateMode(upWhereKeyOnly);
    // The handler belongs to the form being written, so the text can hold it as the plain name
    // ProviderError.
    form->Provider1->SetOnUpdateError(TResolverErrorEvent::Bind<&TProviderForm::ProviderError>(form.get()));
    text = WriteComponentToText(form.get());
  }
  EXPECT_THAT(
      text,
      HasSubstr("object Provider1: TProvider\n    DataSet = Table1\n    Options = [poReadOnly, "
                "poUseQuoteChar]\n    UpdateMode = upWhereKeyOnly\n    OnUpdateError = ProviderError\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Constraints")));  // defaults are not written
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Exported")));
  TOwned<TProviderForm> loaded(static_cast<TProviderForm*>(ReadComponentFromText(text)));
  ASSERT_NE(loaded->Provider1, nullptr);
  // The text holds just the name Table1; it must resolve to the table of the loaded form.
  EXPECT_EQ(loaded->Provider1->GetDataSet(), loaded->Table1);
  EXPECT_EQ(loaded->Provider1->GetUpdateMode(), upWhereKeyOnly);
  // These properties were left at their defaults and so are absent from the text; the values come
  // from the provider's constructor.
  EXPECT_TRUE(loaded->Provider1->GetConstraints());
  EXPECT_TRUE(loaded->Provider1->GetExported());
  EXPECT_FALSE(loaded->Provider1->GetResolveToDataSet());
  EXPECT_TRUE(loaded->Provider1->GetOnUpdateError().Assigned());
  // A link restored by loading must be cleared on free just like one set in code.
  loaded->Table1->Free();
  EXPECT_EQ(loaded->Provider1->GetDataSet(), nullptr);
  // Takes the classes out of the shared registry again, so that other tests do not find them
  // there.
  UnRegisterClasses({TTable::StaticClass(), TProvider::StaticClass(), TProviderForm::StaticClass()});
}

}  // namespace
