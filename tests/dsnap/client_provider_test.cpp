// A client dataset on a provider: finding it by name or SetProvider, fetching on Open, applying
// the change log through it, and reconciling the changes it refused.
#include <gtest/gtest.h>

#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace {

using namespace data::db;
using datasnap::dbclient::EReconcileError;
using datasnap::dbclient::TClientDataSet;
using datasnap::dbclient::TCustomClientDataSet;
using datasnap::dbclient::TReconcileAction;
using datasnap::provider::TDataSetProvider;
using sys::variants::Variant;
using namespace datasnap::dbclient;

// Source feeds Provider, which serves Client. Client is left closed, so a test can still change
// its provider or give it fields before Open.
class ClientProvider : public ::testing::Test {
 public:
  ClientProvider() : Owner(new sys::classes::TComponent(nullptr)) {
    Source = new TClientDataSet(Owner.get());
    Source->SetName("Source");
    Source->FieldDefs()->Add("ID", ftInteger, 0, true);
    Source->FieldDefs()->Add("NAME", ftString, 30);
    Source->CreateDataSet();
    for (int i = 1; i <= 3; ++i) Put(*Source, i, "Row " + std::to_string(i), true);
    // Merging turns the appended records into original data, so the source starts with an empty
    // log.
    Source->MergeChangeLog();
    Provider = new TDataSetProvider(Owner.get());
    Provider->SetName("Provider1");
    Provider->SetDataSet(Source);
    Client = new TClientDataSet(Owner.get());
    Client->SetName("Client");
    // Only the name is given here; a name that leads to no usable provider raises at Open.
    Client->SetProviderName("Provider1");
  }
  // Appends (AAppend) or renames record AId.
  static void Put(TClientDataSet& ADataSet, int AId, const std::string& AName, bool AAppend = false) {
    // The ID is set for a new record only. A rename finds its record by ID, and if there is none
    // the ASSERT returns before anything is edited.
    if (AAppend) {
      ADataSet.Append();
      ADataSet.FieldByName("ID")->SetAsInteger(AId);
    } else {
      ASSERT_TRUE(ADataSet.Locate("ID", {Variant(AId)}, {}));
      ADataSet.Edit();
    }
    ADataSet.FieldByName("NAME")->SetAsString(AName);
    ADataSet.Post();
  }
  static std::string Names(TClientDataSet& ADataSet) {
    std::string out;
    // The index gives key order whatever order the changes were made in, and it stays set on the
    // dataset afterwards.
    ADataSet.SetIndexFieldNames("ID");
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
      out += ADataSet.FieldByName("NAME")->AsString() + ";";
    return out;
  }
  void Reconcile(TCustomClientDataSet* ADataSet, EReconcileError* E, TUpdateKind AKind,
                 TReconcileAction& AAction) {
    EXPECT_EQ(ADataSet, Client);
    // Notes the refused change and answers with the Action the test chose beforehand.
    Seen.push_back({E->Message(), AKind});
    AAction = Action;
  }

  sys::TOwned<sys::classes::TComponent> Owner;
  TClientDataSet* Source;
  TDataSetProvider* Provider;
  TClientDataSet* Client;
  TReconcileAction Action = raSkip;
  std::vector<std::pair<String, TUpdateKind>> Seen;
};

TEST_F(ClientProvider, OpenFetchesEveryRecordWithoutLoggingThem) {
  Client->Open();
  EXPECT_EQ(Client->FieldCount(), 2);
  EXPECT_EQ(Names(*Client), "Row 1;Row 2;Row 3;");
  EXPECT_EQ(Client->ChangeCount(), 0);
}

TEST_F(ClientProvider, PersistentFieldsStay) {
  auto* id = new TIntegerField(Owner.get());
  id->SetFieldName("ID");
  id->SetDataSet(Client);
  Client->Open();
  // NAME has no field and none is added, yet all three records arrive.
  EXPECT_EQ(Client->FieldCount(), 1);
  Client->Last();
  EXPECT_EQ(id->AsInteger(), 3);
}

TEST_F(ClientProvider, AProviderThatCannotServeIsRefused) {
  struct Case {
    const char* Name;
    bool OwnProvider;
    const char* Message;
  } const cases[] = {{"Nowhere", false, SNoDataProvider},
                     {"Source", false, SNoDataProvider},
                     {"Provider1", true, SNoCircularReference}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // In the last case the provider serves Client itself, so Client would fetch from itself.
    // "Source" fails because the component of that name is a dataset, not a provider.
    Provider->SetDataSet(c.OwnProvider ? Client : Source);
    Client->SetProviderName(c.Name);
    try {
      Client->Open();
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message().find(c.Message), String::npos) << e.Message();
    }
    EXPECT_FALSE(Client->Active());
  }
}

TEST_F(ClientProvider, SetProviderServesOneOpen) {
  // The provider has no name and another owner, so Client's way of finding one by name cannot
  // reach it; SetProvider hands it over directly.
  sys::TOwned<sys::classes::TComponent> other(new sys::classes::TComponent(nullptr));
  auto* provider = new TDataSetProvider(other.get());
  provider->SetDataSet(Source);
  TClientDataSet* client = new TClientDataSet(Owner.get());
  client->SetProvider(provider);
  client->Open();
  EXPECT_EQ(client->RecordCount(), 3);
  client->Close();
  // Close let go of the provider, and with no provider name set the second Open has nothing to
  // fetch from.
  EXPECT_THROW(client->Open(), EDatabaseError);
}

TEST_F(ClientProvider, ApplyUpdatesResolvesTheLogAndEmptiesIt) {
  Client->Open();
  Put(*Client, 2, "Two");
  Put(*Client, 4, "Row 4", true);
  ASSERT_TRUE(Client->Locate("ID", {Variant(1)}, {}));
  Client->Delete();
  // The log has one change of each kind. The argument 0 tolerates no error, and the result is the
  // number of errors.
  EXPECT_EQ(Client->ApplyUpdates(0), 0);
  EXPECT_EQ(Client->ChangeCount(), 0);
  EXPECT_EQ(Names(*Source), "Two;Row 3;Row 4;");
  EXPECT_EQ(Client->ApplyUpdates(0), 0);  // nothing left to send
}

TEST_F(ClientProvider, AStatusFilterFollowsAppliedChanges) {
  Client->Open();
  Put(*Client, 2, "B");
  Put(*Client, 4, "D", true);
  Client->SetStatusFilter({usModified, usInserted});
  EXPECT_EQ(Names(*Client), "B;D;");
  // The argument -1 sets no limit on errors. Applied changes leave the log, so B and D stop
  // matching the filter.
  EXPECT_EQ(Client->ApplyUpdates(-1), 0);
  EXPECT_EQ(Client->RecordCount(), 0);  // applied: they are unmodified now
  Client->SetStatusFilter({usUnmodified});
  EXPECT_EQ(Names(*Client), "Row 1;B;Row 3;D;");

  // An applied deletion leaves the view of deleted records as it leaves the log.
  Client->SetStatusFilter({});
  ASSERT_TRUE(Client->Locate("ID", {Variant(1)}, {}));
  Client->Delete();
  Client->SetStatusFilter({usDeleted});
  EXPECT_EQ(Names(*Client), "Row 1;");
  EXPECT_EQ(Client->ApplyUpdates(-1), 0);
  EXPECT_EQ(Client->RecordCount(), 0);
  EXPECT_EQ(Names(*Source), "B;Row 3;D;");
}

TEST_F(ClientProvider, RefusedChangesAreReconciled) {
  struct Case {
    TReconcileAction Action;
    int ChangeCount;
    const char* ClientNames;
  } const cases[] = {
      {raSkip, 1, "Mine;Row 2;New;"}, {raCancel, 0, "Row 1;Row 2;New;"}, {raMerge, 1, "Mine;Row 2;New;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    Seen.clear();
    Client->Open();
    Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&ClientProvider::Reconcile>(this));
    Action = c.Action;
    Put(*Client, 1, "Mine");
    Put(*Client, 3, "New");
    Put(*Source, 1, "Theirs");  // record 1 is no longer found as the client had it
    Source->MergeChangeLog();
    // With no limit the provider goes on after record 1 fails, so "New" is applied and leaves the
    // log. Of two changes raSkip therefore keeps one and raCancel none.
    EXPECT_EQ(Client->ApplyUpdates(-1), 1);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].second, ukModify);
    EXPECT_EQ(Client->ChangeCount(), c.ChangeCount);
    EXPECT_EQ(Names(*Client), c.ClientNames);
    EXPECT_EQ(Names(*Source), "Theirs;Row 2;New;");
    // Closing drops the change that raSkip or raMerge left pending; renaming records 1 and 3 at
    // the source then gives the next case the same start.
    Client->Close();
    Put(*Source, 1, "Row 1");
    Put(*Source, 3, "Row 3");
  }
}

TEST_F(ClientProvider, AnAbortedApplyKeepsEveryChange) {
  Client->Open();
  Client->SetOnReconcileError(TReconcileErrorEvent::Bind<&ClientProvider::Reconcile>(this));
  Put(*Client, 1, "Mine");
  Put(*Client, 2, "Mine too");
  Put(*Client, 3, "Fine");
  Put(*Source, 1, "Theirs");
  Put(*Source, 2, "Theirs too");
  // No error is tolerated, so the apply fails as a whole: "Fine" has no conflict, yet the source
  // keeps "Row 3" and all three changes stay logged.
  EXPECT_GT(Client->ApplyUpdates(0), 0);
  EXPECT_EQ(Client->ChangeCount(), 3);
  EXPECT_EQ(Names(*Source), "Theirs;Theirs too;Row 3;");
  Action = raAbort;
  Seen.clear();
  // Without a limit both conflicts are counted and "Fine" is applied, which leaves 3 - 1 = 2
  // changes.
  EXPECT_EQ(Client->ApplyUpdates(-1), 2);
  EXPECT_EQ(Seen.size(), 1u);           // stopped reconciling at the first
  EXPECT_EQ(Client->ChangeCount(), 2);  // the change that was applied left the log
  EXPECT_EQ(Names(*Source), "Theirs;Theirs too;Fine;");
}

}  // namespace
