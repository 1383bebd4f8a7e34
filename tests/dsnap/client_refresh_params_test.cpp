// A client dataset fetching again (Refresh) and the parameters it exchanges with its provider
// (Params, FetchParams, output parameters), Params in form files included.
#include <gtest/gtest.h>

#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dbclient;
using datasnap::provider::TDataSetProvider;
using datasnap::provider::TRemoteEvent;
using sys::String;
using sys::variants::Variant;

// Root component for the form text round trip in the last test. It is registered there together
// with TClientDataSet, because the text names both classes and the reader has to create them
// again.
class TForm1 : public sys::classes::TComponent {
  KQ_CLASS(TForm1, sys::classes::TComponent)
 public:
  explicit TForm1(sys::classes::TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

KQ_CLASS_IMPL(TForm1) {}

namespace {

// A source dataset, a provider on top of it and a client that reads through the provider. The
// client reaches the provider by the string "Provider1", so the name set on the provider and the
// client's provider name must stay equal. The client is left closed, so a test can set handlers,
// parameters or field flags before data is fetched.
class TWorld {
 public:
  TWorld() : Owner(new sys::classes::TComponent(nullptr)) {
    Source = new TClientDataSet(Owner.get());
    Source->SetName("Source");
    Source->FieldDefs()->Add("ID", ftInteger, 0, true);
    Source->FieldDefs()->Add("NAME", ftString, 20);
    Source->CreateDataSet();
    // Gives the records 1 A, 2 B and 3 C: for i = 3 the name is 'A' + 2 = 'C'.
    for (int i = 1; i <= 3; ++i) Append(*Source, i, std::string(1, static_cast<char>('A' + i - 1)));
    // Makes the three records the source's base data, so they do not count as pending inserts when
    // a test starts.
    Source->MergeChangeLog();
    Provider = new TDataSetProvider(Owner.get());
    Provider->SetName("Provider1");
    Provider->SetDataSet(Source);
    Client = new TClientDataSet(Owner.get());
    Client->SetName("Client");
    Client->SetProviderName("Provider1");
  }
  static void Append(TClientDataSet& ADataSet, int AId, const std::string& AName) {
    ADataSet.Append();
    ADataSet.FieldByName("ID")->SetAsInteger(AId);
    ADataSet.FieldByName("NAME")->SetAsString(AName);
    ADataSet.Post();
  }
  // Lists the records in the dataset's current order, "1 A;2 B;3 C;" for a new source. The walk
  // moves the cursor, so a bookmark puts it back and a test can still check the current record
  // afterwards. The dataset must be open.
  static std::string Dump(TClientDataSet& ADataSet) {
    std::string out;
    const TBookmark at = ADataSet.GetBookmark();
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
      out += ADataSet.FieldByName("ID")->AsString() + " " + ADataSet.FieldByName("NAME")->AsString() + ";";
    ADataSet.GotoBookmark(at);
    return out;
  }
  // Serves as both the before and the after handler of a refresh, so one complete refresh adds 2.
  void Count(TDataSet*) { ++Refreshes; }
  // Looks at the provider's parameters at the moment the event fires, which shows whether the
  // client's values arrived before the records are read. "none" tells a missing parameter from an
  // empty value.
  void SeeParams(sys::TObject*, Variant&) {
    const TParam* p = Provider->Params()->FindParam("Country");
    Seen = p ? p->GetAsString() : "none";
  }

  // Owns the three components below; their plain pointers are valid only as long as this object
  // lives and must not be deleted on their own.
  sys::TOwned<sys::classes::TComponent> Owner;
  TClientDataSet* Source;
  TDataSetProvider* Provider;
  TClientDataSet* Client;
  int Refreshes = 0;
  std::string Seen;
};

// The fixture is a TWorld itself, so a test with one scenario uses the members directly. Tests
// that loop over cases build a new TWorld for each case, so no case sees the changes of the one
// before.
class RefreshParams : public ::testing::Test, public TWorld {};

TEST_F(RefreshParams, RefreshShowsTheSourceAsItIsNowAndStaysOnTheRecord) {
  struct Case {
    const char* Name;
    bool Keyed;      // ID is the key field
    // With a key the client follows record 2, although it moves up to first place. Without one it
    // keeps its place: the second of 2, 3, 4 is "3 C".
    const char* At;  // the record the client is on afterwards
  } const cases[] = {{"by key", true, "2 Two"}, {"by position", false, "3 C"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorld w;
    w.Client->Open();
    if (c.Keyed) w.Client->FieldByName("ID")->SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
    w.Client->SetBeforeRefresh(TDataSetNotifyEvent::Bind<&TWorld::Count>(&w));
    w.Client->SetAfterRefresh(TDataSetNotifyEvent::Bind<&TWorld::Count>(&w));
    // Both cases start on record 2, the second of three, so that the deletion before it makes key
    // and position lead to different records.
    ASSERT_TRUE(w.Client->Locate("ID", Variant(2), {}));
    // Another user renames 2, deletes 1 and adds 4.
    ASSERT_TRUE(w.Source->Locate("ID", Variant(2), {}));
    w.Source->Edit();
    w.Source->FieldByName("NAME")->SetAsString("Two");
    w.Source->Post();
    w.Source->First();
    w.Source->Delete();
    Append(*w.Source, 4, "D");
    w.Client->Refresh();
    EXPECT_EQ(w.Refreshes, 2);
    EXPECT_EQ(w.Client->FieldByName("ID")->AsString() + " " + w.Client->FieldByName("NAME")->AsString(),
              c.At);
    EXPECT_EQ(Dump(*w.Client), "2 Two;3 C;4 D;");
    // The fetched records replace the base data and must not show up as changes of the client's
    // own.
    EXPECT_EQ(w.Client->ChangeCount(), 0);
  }
}

TEST_F(RefreshParams, RefreshRefusesWhatItCannotDo) {
  struct Case {
    const char* Name;
    const char* Message;
  } const cases[] = {
      {"pending changes", "Client: Must apply updates before refreshing data"},
      {"no provider", "Client: Missing data provider or data packet"},
      {"closed", "Client: Cannot perform this operation on a closed dataset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorld w;
    w.Client->Open();
    const String name = c.Name;
    // The case name also selects the setup, so a renamed case must be renamed here too.
    if (name == "pending changes") Append(*w.Client, 9, "Mine");
    if (name == "no provider") {
      // The packet is taken while the dataset is still open. Loading it after the provider name is
      // cleared gives an open dataset with data but nothing to fetch from.
      const TDataPacket data = w.Client->GetDataPacket();
      w.Client->Close();
      w.Client->SetProviderName("");
      w.Client->LoadFromPacket(data);
    }
    if (name == "closed") w.Client->Close();
    // Dump walks the records and needs an open dataset, so the closed case has nothing to compare.
    const std::string before = w.Client->Active() ? Dump(*w.Client) : "";
    try {
      w.Client->Refresh();
      ADD_FAILURE() << "refreshed";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // A refused refresh must leave the records as they were, the unsent record 9 included.
    if (w.Client->Active()) {
      EXPECT_EQ(Dump(*w.Client), before);
    }
  }
}

// The source takes parameters: the client's go to it with the fetch, its output ones come back.
TEST_F(RefreshParams, ParamsGoToTheSourceAndOutputParamsComeBack) {
  // Starts at 0, so the 2 found after opening can only have come from the client.
  Source->Params()->CreateParam(ftInteger, "MinID", ptInput)->SetValue(Variant(0));
  Source->Params()->CreateParam(ftInteger, "Total", ptOutput)->SetValue(Variant(42));
  Client->Params()->CreateParam(ftInteger, "MinID", ptInput)->SetValue(Variant(2));
  Client->Open();
  EXPECT_EQ(Source->Params()->ParamByName("MinID")->GetAsInteger(), 2);
  ASSERT_NE(Client->Params()->FindParam("Total"), nullptr);
  EXPECT_EQ(Client->Params()->ParamByName("Total")->GetAsInteger(), 42);
  // MinID is still there and Total was added beside it; the values coming back must not duplicate
  // a parameter.
  EXPECT_EQ(Client->Params()->Count(), 2);

  // Refresh has to send the present values again, not those of the first fetch, and overwrite the
  // Total the client already holds.
  Client->Params()->ParamByName("MinID")->SetValue(Variant(3));
  Source->Params()->ParamByName("Total")->SetValue(Variant(7));
  Client->Refresh();
  EXPECT_EQ(Source->Params()->ParamByName("MinID")->GetAsInteger(), 3);
  EXPECT_EQ(Client->Params()->ParamByName("Total")->GetAsInteger(), 7);
}

// A source without parameters: the provider keeps the client's for its handlers.
TEST_F(RefreshParams, WithoutSourceParamsTheProviderKeepsThemForItsHandlers) {
  // The cast gives Bind the TWorld part of the fixture, the class that SeeParams belongs to.
  Provider->SetBeforeGetRecords(TRemoteEvent::Bind<&TWorld::SeeParams>(static_cast<TWorld*>(this)));
  Client->Params()->CreateParam(ftString, "Country", ptInput)->SetValue(Variant("NZ"));
  Client->Open();
  EXPECT_EQ(Seen, "NZ");
  // The parameter stays with the provider; the source must not gain one.
  EXPECT_EQ(Source->Params()->Count(), 0);
  Client->Params()->ParamByName("Country")->SetValue(Variant("FJ"));
  Client->Refresh();
  EXPECT_EQ(Seen, "FJ");
}

TEST_F(RefreshParams, FetchParamsAsksTheProvider) {
  struct Case {
    const char* Name;
    bool SourceHasParams;
    const char* Expected;  // name=value:type of each parameter
  } const cases[] = {{"the source's", true, "MinID=5:ptInput;Total=42:ptOutput;"},
                     {"the provider's own", false, "Country=NZ:ptInput;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorld w;
    if (c.SourceHasParams) {
      w.Source->Params()->CreateParam(ftInteger, "MinID", ptInput)->SetValue(Variant(5));
      w.Source->Params()->CreateParam(ftInteger, "Total", ptOutput)->SetValue(Variant(42));
    } else {
      w.Provider->Params()->CreateParam(ftString, "Country", ptInput)->SetValue(Variant("NZ"));
    }
    // Must be gone afterwards: the fetched list replaces the client's parameters and is not merged
    // into them.
    w.Client->Params()->CreateParam(ftString, "Stale", ptInput);
    w.Client->FetchParams();
    std::string got;
    for (int i = 0; i < w.Client->Params()->Count(); ++i) {
      const TParam* p = (*w.Client->Params())[i];
      got += p->GetName() + "=" + p->GetAsString() + ":" +
             String(sys::EnumTypeInfo<TParamType>().NameOf(p->GetParamType())) + ";";
    }
    EXPECT_EQ(got, c.Expected);
  }
  // Uses the fixture's own client, untouched by the cases above. With no provider to ask, the call
  // must raise.
  Client->SetProviderName("");
  EXPECT_THROW(Client->FetchParams(), EDatabaseError);
}

// OwnerData goes from the client's Before event to the provider's and back to the client's After.
TEST_F(RefreshParams, OwnerDataTravelsToTheProviderAndBack) {
  using TClientSetter = void (TCustomClientDataSet::*)(const datasnap::dbclient::TRemoteEvent&);
  using TProviderSetter = void (datasnap::provider::TCustomProvider::*)(const TRemoteEvent&);
  // Each handler changes or records the same owner value, so Seen shows both what was passed and
  // in which order the calls came.
  struct THandlers {
    std::vector<std::string> Seen;
    void ClientBefore(sys::TObject*, Variant& AOwner) { AOwner = Variant("from the client"); }
    void ProviderBefore(sys::TObject*, Variant& AOwner) {
      Seen.push_back("provider: " + AOwner.AsString());
      AOwner = Variant("from the provider");
    }
    void ClientAfter(sys::TObject*, Variant& AOwner) { Seen.push_back("client: " + AOwner.AsString()); }
  };
  // The setters are held as member pointers, so one test body covers three operations that differ
  // only in their events.
  struct Case {
    const char* Name;
    TClientSetter ClientBefore, ClientAfter;
    TProviderSetter ProviderBefore;
  } const cases[] = {
      {"records", &TCustomClientDataSet::SetBeforeGetRecords, &TCustomClientDataSet::SetAfterGetRecords,
       &datasnap::provider::TCustomProvider::SetBeforeGetRecords},
      {"params", &TCustomClientDataSet::SetBeforeGetParams, &TCustomClientDataSet::SetAfterGetParams,
       &datasnap::provider::TCustomProvider::SetBeforeGetParams},
      {"apply", &TCustomClientDataSet::SetBeforeApplyUpdates, &TCustomClientDataSet::SetAfterApplyUpdates,
       &datasnap::provider::TCustomProvider::SetBeforeApplyUpdates},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorld w;
    THandlers h;
    (w.Client->*c.ClientBefore)(TRemoteEvent::Bind<&THandlers::ClientBefore>(&h));
    (w.Client->*c.ClientAfter)(TRemoteEvent::Bind<&THandlers::ClientAfter>(&h));
    (w.Provider->*c.ProviderBefore)(TRemoteEvent::Bind<&THandlers::ProviderBefore>(&h));
    // Every case runs all three operations, but only one of them has handlers. Exactly two entries
    // in Seen therefore also mean that the operation ran once and that the others did not fire its
    // events.
    w.Client->Open();
    w.Client->FetchParams();
    // Gives ApplyUpdates a change to send.
    Append(*w.Client, 9, "New");
    EXPECT_EQ(w.Client->ApplyUpdates(0), 0);
    EXPECT_EQ(h.Seen, (std::vector<std::string>{"provider: from the client", "client: from the provider"}));
  }
}

TEST_F(RefreshParams, ParamsAreWrittenToTheFormAndReadBack) {
  sys::classes::RegisterClasses({TForm1::StaticClass(), TClientDataSet::StaticClass()});
  sys::TOwned<TForm1> form(new TForm1(nullptr));
  form->SetName("Form1");
  auto* cds = new TClientDataSet(form.get());
  cds->SetName("CDS1");
  cds->Params()->CreateParam(ftInteger, "MinID", ptInput)->SetValue(Variant(5));
  // Has no value, so its direction has to survive in the text without one.
  cds->Params()->CreateParam(ftString, "Country", ptInputOutput);
  const String text = sys::classes::WriteComponentToText(form.get());
  EXPECT_NE(text.find("Params = <"), String::npos) << text;
  sys::TOwned<TForm1> read(static_cast<TForm1*>(sys::classes::ReadComponentFromText(text)));
  // Belongs to the form just read and is freed with it.
  auto* back = static_cast<TClientDataSet*>(read->FindComponent("CDS1"));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Params()->Count(), 2);
  EXPECT_EQ(back->Params()->ParamByName("MinID")->GetAsInteger(), 5);
  EXPECT_EQ(back->Params()->ParamByName("Country")->GetParamType(), ptInputOutput);
  // Writing the form that was read must give the same text, which also covers properties not
  // checked one by one above.
  EXPECT_EQ(sys::classes::WriteComponentToText(read.get()), text);
  sys::classes::UnRegisterClasses({TForm1::StaticClass(), TClientDataSet::StaticClass()});
}

}  // namespace
