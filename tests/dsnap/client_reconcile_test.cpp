// Reconciling the changes a provider refused: what OnReconcileError sees of the failed record
// (OldValue, NewValue, CurValue) and what each action leaves in the client dataset, in its change
// log and at the source after a second ApplyUpdates.
#include <gtest/gtest.h>

#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dbclient;
using datasnap::dspacket::TDataPacket;
using datasnap::provider::TBeforeUpdateRecordEvent;
using datasnap::provider::TDataSetProvider;
using datasnap::provider::TDeltaRecord;
using sys::variants::Variant;

// Records 1 "A" 10, 2 "B" 20, 3 "C" 30 at the source, ID its key. The client has fetched them;
// then each test makes another user change the source before the client applies its change.
class TConflicts {
 public:
  TConflicts() : Owner(new sys::classes::TComponent(nullptr)) {
    Source = new TClientDataSet(Owner.get());
    Source->SetName("Source");
    Source->FieldDefs()->Add("ID", ftInteger, 0, true);
    Source->FieldDefs()->Add("NAME", ftString, 20);
    Source->FieldDefs()->Add("QTY", ftInteger);
    Source->CreateDataSet();
    Source->FieldByName("ID")->SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
    for (int i = 1; i <= 3; ++i) Append(*Source, i, std::string(1, static_cast<char>('A' + i - 1)), i * 10);
    Source->MergeChangeLog();
    Provider = new TDataSetProvider(Owner.get());
    Provider->SetName("Provider1");
    Provider->SetDataSet(Source);
    // The source refuses a second record of a key, as a table with a primary key does.
    Provider->SetBeforeUpdateRecord(TBeforeUpdateRecordEvent::Bind<&TConflicts::KeyCheck>(this));
    Client = new TClientDataSet(Owner.get());
    Client->SetName("Client");
    Client->SetProviderName("Provider1");
    Client->Open();
  }
  static void Append(TClientDataSet& ADataSet, int AId, const std::string& AName, int AQty) {
    ADataSet.Append();
    ADataSet.FieldByName("ID")->SetAsInteger(AId);
    ADataSet.FieldByName("NAME")->SetAsString(AName);
    ADataSet.FieldByName("QTY")->SetAsInteger(AQty);
    ADataSet.Post();
  }
  static void SetQty(TClientDataSet& ADataSet, int AId, int AQty) {
    ASSERT_TRUE(ADataSet.Locate("ID", Variant(AId), {}));
    ADataSet.Edit();
    ADataSet.FieldByName("QTY")->SetAsInteger(AQty);
    ADataSet.Post();
  }
  static std::string Dump(TClientDataSet& ADataSet) {
    std::string out;
    ADataSet.SetIndexFieldNames("ID");
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
      out += ADataSet.FieldByName("ID")->AsString() + " " + ADataSet.FieldByName("NAME")->AsString() + " " +
             ADataSet.FieldByName("QTY")->AsString() + ";";
    return out;
  }
  void KeyCheck(sys::TObject*, TDataSet* ASource, TDeltaRecord& ADelta, TUpdateKind AKind, bool&) {
    if (AKind == ukInsert && ASource->Lookup("ID", ADelta.NewValue("ID"), "ID").IsNull() == false)
      throw EDatabaseError("Key violation");
  }
  static std::string Text(const Variant& AValue) {
    if (AValue.IsEmpty()) return "-";
    if (AValue.IsNull()) return "null";
    return AValue.AsString();
  }
  void OnReconcile(TCustomClientDataSet* ADataSet, EReconcileError* E, TUpdateKind AKind,
                   TReconcileAction& AAction) {
    std::string seen = std::string(sys::EnumTypeInfo<TUpdateKind>().NameOf(AKind)) + " " + E->Message() + ":";
    for (const char* name : {"NAME", "QTY"}) {
      TField* f = ADataSet->FieldByName(name);
      seen += std::string(" ") + name + " " + Text(f->OldValue()) + "/" + Text(f->NewValue()) + "/" +
              Text(f->CurValue());
    }
    if (AKind != ukDelete) seen += " at " + ADataSet->FieldByName("ID")->AsString();
    Seen.push_back(seen);
    if (Action == raCorrect) {
      if (AKind == ukInsert) ADataSet->FieldByName("ID")->SetNewValue(Variant(5));
      if (AKind == ukModify) ADataSet->FieldByName("NAME")->SetNewValue(Variant("Fixed"));
    }
    AAction = Action;
  }

  // The conflicts: the client's change and another user's change of the same record before it.
  // AGone: the other user deleted the record the client modified.
  void Conflict(TUpdateKind AKind, bool AGone = false) {
    if (AGone) {
      ASSERT_TRUE(Client->Locate("ID", Variant(2), {}));
      Client->Edit();
      Client->FieldByName("NAME")->SetAsString("Mine");
      Client->Post();
      ASSERT_TRUE(Source->Locate("ID", Variant(2), {}));
      Source->Delete();
      Source->MergeChangeLog();
      return;
    }
    switch (AKind) {
      case ukModify:  // the client renames 1, another user changes its QTY
        ASSERT_TRUE(Client->Locate("ID", Variant(1), {}));
        Client->Edit();
        Client->FieldByName("NAME")->SetAsString("Mine");
        Client->Post();
        SetQty(*Source, 1, 11);
        break;
      case ukInsert:  // both add a record 4
        Append(*Client, 4, "New", 40);
        Append(*Source, 4, "Theirs", 44);
        break;
      case ukDelete:  // the client deletes 3, another user changes its QTY
        ASSERT_TRUE(Client->Locate("ID", Variant(3), {}));
        Client->Delete();
        SetQty(*Source, 3, 33);
        break;
    }
    Source->MergeChangeLog();
  }

  sys::TOwned<sys::classes::TComponent> Owner;
  TClientDataSet* Source;
  TDataSetProvider* Provider;
  TClientDataSet* Client;
  TReconcileAction Action = raSkip;
  std::vector<std::string> Seen;
};

TEST(Reconcile, TheHandlerSeesTheOriginalTheChangeAndTheSourcesRecord) {
  struct Case {
    TUpdateKind Kind;
    const char* Seen;
  } const cases[] = {
      {ukModify, "ukModify Record not found or changed by another user: NAME A/Mine/A QTY 10/-/11 at 1"},
      {ukInsert, "ukInsert Key violation: NAME null/New/Theirs QTY null/40/44 at 4"},
      {ukDelete, "ukDelete Record not found or changed by another user: NAME C/-/C QTY 30/-/33"},
  };
  // And for a record the source no longer has: no current values.
  {
    TConflicts w;
    w.Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&TConflicts::OnReconcile>(&w));
    w.Conflict(ukModify, true);
    EXPECT_EQ(w.Client->ApplyUpdates(-1), 1);
    EXPECT_EQ(w.Seen,
              std::vector<std::string>{
                  "ukModify Record not found or changed by another user: NAME B/Mine/- QTY 20/-/- at 2"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Seen);
    TConflicts fresh;
    fresh.Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&TConflicts::OnReconcile>(&fresh));
    fresh.Conflict(c.Kind);
    ASSERT_TRUE(fresh.Client->Locate("ID", Variant(2), {}));
    EXPECT_EQ(fresh.Client->ApplyUpdates(-1), 1);
    EXPECT_EQ(fresh.Seen, std::vector<std::string>{c.Seen});
    EXPECT_EQ(fresh.Client->FieldByName("ID")->AsInteger(), 2);  // back where it was
    // Outside the handler there is no source record to show, and NewValue is the record's value.
    EXPECT_TRUE(fresh.Client->FieldByName("QTY")->CurValue().IsEmpty());
    EXPECT_EQ(fresh.Client->FieldByName("NAME")->NewValue().AsString(), "B");
    EXPECT_THROW(fresh.Client->FieldByName("NAME")->SetNewValue(Variant("x")), EDatabaseError);
  }
}

TEST(Reconcile, EachActionOnEachKindOfChange) {
  struct Case {
    TUpdateKind Kind;
    bool Gone;  // the source's record was deleted
    TReconcileAction Action;
    int ChangeCount;         // after reconciling
    const char* ClientData;  // after reconciling
    int SecondErrors;        // what a second ApplyUpdates (no handler) reports
    const char* SourceData;  // after it
  } const cases[] = {
      {ukModify, false, raSkip, 1, "1 Mine 10;2 B 20;3 C 30;", 1, "1 A 11;2 B 20;3 C 30;"},
      {ukModify, false, raAbort, 1, "1 Mine 10;2 B 20;3 C 30;", 1, "1 A 11;2 B 20;3 C 30;"},
      {ukModify, false, raCancel, 0, "1 A 10;2 B 20;3 C 30;", 0, "1 A 11;2 B 20;3 C 30;"},
      {ukModify, false, raMerge, 1, "1 Mine 11;2 B 20;3 C 30;", 0, "1 Mine 11;2 B 20;3 C 30;"},
      // The correction is sent again, still against the values the client fetched.
      {ukModify, false, raCorrect, 1, "1 Fixed 10;2 B 20;3 C 30;", 1, "1 A 11;2 B 20;3 C 30;"},
      {ukModify, false, raRefresh, 0, "1 A 11;2 B 20;3 C 30;", 0, "1 A 11;2 B 20;3 C 30;"},

      {ukInsert, false, raSkip, 1, "1 A 10;2 B 20;3 C 30;4 New 40;", 1, "1 A 10;2 B 20;3 C 30;4 Theirs 44;"},
      {ukInsert, false, raAbort, 1, "1 A 10;2 B 20;3 C 30;4 New 40;", 1, "1 A 10;2 B 20;3 C 30;4 Theirs 44;"},
      {ukInsert, false, raCancel, 0, "1 A 10;2 B 20;3 C 30;", 0, "1 A 10;2 B 20;3 C 30;4 Theirs 44;"},
      {ukInsert, false, raMerge, 1, "1 A 10;2 B 20;3 C 30;4 New 40;", 1, "1 A 10;2 B 20;3 C 30;4 Theirs 44;"},
      {ukInsert, false, raCorrect, 1, "1 A 10;2 B 20;3 C 30;5 New 40;", 0,
       "1 A 10;2 B 20;3 C 30;4 Theirs 44;5 New 40;"},
      {ukInsert, false, raRefresh, 0, "1 A 10;2 B 20;3 C 30;4 Theirs 44;", 0,
       "1 A 10;2 B 20;3 C 30;4 Theirs 44;"},

      {ukDelete, false, raSkip, 1, "1 A 10;2 B 20;", 1, "1 A 10;2 B 20;3 C 33;"},
      {ukDelete, false, raAbort, 1, "1 A 10;2 B 20;", 1, "1 A 10;2 B 20;3 C 33;"},
      {ukDelete, false, raCancel, 0, "1 A 10;2 B 20;3 C 30;", 0, "1 A 10;2 B 20;3 C 33;"},
      {ukDelete, false, raMerge, 1, "1 A 10;2 B 20;", 0, "1 A 10;2 B 20;"},
      {ukDelete, false, raCorrect, 1, "1 A 10;2 B 20;", 1, "1 A 10;2 B 20;3 C 33;"},
      {ukDelete, false, raRefresh, 0, "1 A 10;2 B 20;3 C 33;", 0, "1 A 10;2 B 20;3 C 33;"},

      // Without a record at the source there is nothing to merge with; refreshing drops it.
      {ukModify, true, raMerge, 1, "1 A 10;2 Mine 20;3 C 30;", 1, "1 A 10;3 C 30;"},
      {ukModify, true, raRefresh, 0, "1 A 10;3 C 30;", 0, "1 A 10;3 C 30;"},
      {ukModify, true, raCancel, 0, "1 A 10;2 B 20;3 C 30;", 0, "1 A 10;3 C 30;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sys::EnumTypeInfo<TUpdateKind>().NameOf(c.Kind)) + (c.Gone ? " gone " : " ") +
                 sys::EnumTypeInfo<TReconcileAction>().NameOf(c.Action));
    TConflicts fresh;
    fresh.Action = c.Action;
    fresh.Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&TConflicts::OnReconcile>(&fresh));
    fresh.Conflict(c.Kind, c.Gone);
    EXPECT_EQ(fresh.Client->ApplyUpdates(-1), 1);
    EXPECT_EQ(fresh.Seen.size(), 1u);
    EXPECT_EQ(fresh.Client->ChangeCount(), c.ChangeCount);
    EXPECT_EQ(TConflicts::Dump(*fresh.Client), c.ClientData);
    fresh.Client->SetOnReconcileError({});
    EXPECT_EQ(fresh.Client->ApplyUpdates(-1), c.SecondErrors);
    EXPECT_EQ(fresh.Client->ChangeCount(), c.SecondErrors);
    EXPECT_EQ(TConflicts::Dump(*fresh.Source), c.SourceData);
  }
}

// The decisions of the handlers before raAbort stand; the changes from there on stay as they are.
// Applying the delta by hand and reconciling the provider's answer does what ApplyUpdates does.
TEST(Reconcile, TheProvidersAnswerToADeltaSentByHand) {
  struct Case {
    bool Conflict;
    TReconcileAction Action;
    bool Settled;
    int ChangeCount;
  } const cases[] = {{false, raSkip, true, 0},
                     {true, raSkip, false, 1},
                     {true, raCancel, true, 0},
                     {true, raMerge, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Conflict ? "conflict " : "") +
                 sys::EnumTypeInfo<TReconcileAction>().NameOf(c.Action));
    TConflicts w;
    w.Action = c.Action;
    w.Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&TConflicts::OnReconcile>(&w));
    if (c.Conflict) w.Conflict(ukModify);
    TConflicts::Append(*w.Client, 7, "Seven", 70);
    int errors = -1;
    const TDataPacket results = w.Provider->ApplyUpdates(w.Client->GetDelta(), -1, errors);
    EXPECT_EQ(errors, c.Conflict ? 1 : 0);
    EXPECT_EQ(w.Client->Reconcile(results), c.Settled);
    EXPECT_EQ(w.Client->ChangeCount(), c.ChangeCount);
    EXPECT_EQ(w.Seen.size(), c.Conflict ? 1u : 0u);
  }
}

// A handler that raises: what the handlers decided before stands, the exception leaves ApplyUpdates.
TEST(Reconcile, AHandlerThatRaisesStopsReconciling) {
  TConflicts w;
  w.Conflict(ukModify);
  w.Conflict(ukDelete);
  struct THandler {
    int Calls = 0;
    void On(TCustomClientDataSet*, EReconcileError*, TUpdateKind, TReconcileAction& AAction) {
      if (++Calls == 2) throw EDatabaseError("handler failed");
      AAction = raRefresh;
    }
  } handler;
  w.Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&THandler::On>(&handler));
  EXPECT_THROW(w.Client->ApplyUpdates(-1), EDatabaseError);
  EXPECT_EQ(w.Client->ChangeCount(), 1);
  EXPECT_EQ(TConflicts::Dump(*w.Client), "1 A 11;2 B 20;");
  EXPECT_TRUE(w.Client->FieldByName("QTY")->CurValue().IsEmpty());  // out of the reconcile state
}

TEST(Reconcile, AbortStopsAtTheChangeItIsGivenFor) {
  TConflicts w;
  w.Conflict(ukModify);
  w.Conflict(ukDelete);
  std::vector<TReconcileAction> actions{raRefresh, raAbort};
  struct THandler {
    std::vector<TReconcileAction>& Actions;
    void On(TCustomClientDataSet*, EReconcileError*, TUpdateKind, TReconcileAction& AAction) {
      AAction = Actions.front();
      Actions.erase(Actions.begin());
    }
  } handler{actions};
  w.Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&THandler::On>(&handler));
  EXPECT_EQ(w.Client->ApplyUpdates(-1), 2);
  EXPECT_EQ(w.Client->ChangeCount(), 1);
  EXPECT_EQ(TConflicts::Dump(*w.Client), "1 A 11;2 B 20;");
}

}  // namespace
