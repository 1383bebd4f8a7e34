// A client dataset fetching from its provider in packets: PacketRecords, FetchOnDemand and
// GetNextPacket, with the index, the filter, the change log and Refresh over a partial fetch.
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

// A source of ARecords records (ID 1..n, NAME "Rn", GRP n mod 3) behind a provider, and a client
// on it that counts the provider's answers.
class TFetchWorld {
 public:
  explicit TFetchWorld(int ARecords = 25) : Owner(new sys::classes::TComponent(nullptr)) {
    Source = new TClientDataSet(Owner.get());
    Source->SetName("Source");
    Source->FieldDefs()->Add("ID", ftInteger, 0, true);
    Source->FieldDefs()->Add("NAME", ftString, 20);
    Source->FieldDefs()->Add("GRP", ftInteger);
    Source->CreateDataSet();
    for (int i = 1; i <= ARecords; ++i) {
      Source->Append();
      Source->FieldByName("ID")->SetAsInteger(i);
      Source->FieldByName("NAME")->SetAsString("R" + std::to_string(i));
      Source->FieldByName("GRP")->SetAsInteger(i % 3);
      Source->Post();
    }
    Source->MergeChangeLog();
    Provider = new TDataSetProvider(Owner.get());
    Provider->SetName("Provider1");
    Provider->SetDataSet(Source);
    Provider->SetAfterGetRecords(TRemoteEvent::Bind<&TFetchWorld::Answered>(this));
    Client = new TClientDataSet(Owner.get());
    Client->SetName("Client");
    Client->SetProviderName("Provider1");
  }
  void Answered(sys::TObject*, Variant&) { ++Calls; }
  void Refuse(TDataSet* ADataSet, bool& AAccept) {
    if (ADataSet->FieldByName("ID")->AsInteger() == FailAt) throw EDatabaseError("refused");
    AAccept = true;
  }
  int Id() const { return Client->FieldByName("ID")->AsInteger(); }
  // The IDs from the current record to the end, fetching as the dataset does.
  std::string Rest() const {
    std::string out;
    for (; !Client->Eof(); Client->Next()) out += std::to_string(Id()) + " ";
    return out;
  }
  std::string All() const {
    Client->First();
    return Rest();
  }
  static std::string Ids(int AFrom, int ATo) {
    std::string out;
    for (int i = AFrom; i <= ATo; ++i) out += std::to_string(i) + " ";
    return out;
  }

  sys::TOwned<sys::classes::TComponent> Owner;
  TClientDataSet* Source;
  TDataSetProvider* Provider;
  TClientDataSet* Client;
  int Calls = 0;
  int FailAt = 0;  // the record Refuse raises for
};

class ClientFetch : public ::testing::Test, public TFetchWorld {};

TEST_F(ClientFetch, OpenFetchesOnePacketOfPacketRecords) {
  struct Case {
    int PacketRecords;
    int Fetched;            // RecordCount after Open
    std::vector<int> Next;  // GetNextPacket's answers, by hand, until nothing is left
    int Calls;              // the provider's answers in all
  } const cases[] = {
      {-1, 25, {0}, 1},
      {0, 0, {0}, 1},  // metadata only: GetNextPacket fetches nothing with 0 either
      {10, 10, {10, 5, 0}, 3},
      {25, 25, {0, 0}, 2},  // a full packet: only the next answer tells that nothing is left
      {30, 25, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.PacketRecords);
    TFetchWorld w;
    w.Client->SetFetchOnDemand(false);
    w.Client->SetPacketRecords(c.PacketRecords);
    w.Client->Open();
    EXPECT_EQ(w.Client->FieldCount(), 3);
    EXPECT_EQ(w.Client->RecordCount(), c.Fetched);
    EXPECT_EQ(w.Calls, 1);
    int total = c.Fetched;
    for (int expected : c.Next) {
      EXPECT_EQ(w.Client->GetNextPacket(), expected);
      total += expected;
      EXPECT_EQ(w.Client->RecordCount(), total);
    }
    EXPECT_EQ(w.Calls, c.Calls);
    EXPECT_EQ(w.All(), Ids(1, total));
  }
}

TEST_F(ClientFetch, GetNextPacketKeepsTheCursorAndTheOrder) {
  Client->SetFetchOnDemand(false);
  Client->SetPacketRecords(10);
  Client->Open();
  Client->Last();
  Client->Next();  // not on demand: the end of what is fetched
  EXPECT_EQ(Id(), 10);
  EXPECT_TRUE(Client->Eof());
  EXPECT_EQ(Calls, 1);
  Client->Locate("ID", Variant(4), {});
  EXPECT_EQ(Client->GetNextPacket(), 10);
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(Client->RecNo(), 4);
  EXPECT_FALSE(Client->Eof());
  EXPECT_EQ(Rest(), Ids(4, 20));
  // Bookmarks of fetched records, looked up before and after a packet came.
  ASSERT_TRUE(Client->Locate("ID", Variant(5), {}));
  const TBookmark early = Client->GetBookmark();
  EXPECT_TRUE(Client->BookmarkValid(early));
  EXPECT_TRUE(Client->BookmarkValid(early));
  EXPECT_EQ(Client->GetNextPacket(), 5);
  ASSERT_TRUE(Client->Locate("ID", Variant(23), {}));
  const TBookmark late = Client->GetBookmark();
  Client->GotoBookmark(early);
  EXPECT_EQ(Id(), 5);
  ASSERT_TRUE(Client->BookmarkValid(late));
  Client->GotoBookmark(late);
  EXPECT_EQ(Id(), 23);
  EXPECT_THROW(TFetchWorld().Client->GetNextPacket(), EDatabaseError);  // closed
}

TEST_F(ClientFetch, NavigationFetchesOnDemand) {
  struct Case {
    const char* Name;
    void (*Move)(TClientDataSet&);
    int At;       // the current record's ID afterwards
    int Fetched;  // RecordCount afterwards
  } const cases[] = {
      {"Next past the packet",
       [](TClientDataSet& D) {
         D.MoveBy(9);
         D.Next();
       },
       11, 20},
      {"MoveBy beyond two packets", [](TClientDataSet& D) { D.MoveBy(22); }, 23, 25},
      {"MoveBy beyond the end", [](TClientDataSet& D) { D.MoveBy(100); }, 25, 25},
      {"Last", [](TClientDataSet& D) { D.Last(); }, 25, 25},
      {"RecordCount and RecNo fetch nothing", [](TClientDataSet& D) { D.SetRecNo(D.RecordCount() + 5); }, 10,
       10},
      {"Locate among the fetched", [](TClientDataSet& D) { EXPECT_TRUE(D.Locate("ID", Variant(7), {})); }, 7,
       10},
      {"Locate beyond them", [](TClientDataSet& D) { EXPECT_TRUE(D.Locate("ID", Variant(17), {})); }, 17, 25},
      {"Locate of no record", [](TClientDataSet& D) { EXPECT_FALSE(D.Locate("ID", Variant(99), {})); }, 1,
       25},
      {"Locate by name beyond them",
       [](TClientDataSet& D) { EXPECT_TRUE(D.Locate("NAME", Variant("r12"), {loCaseInsensitive})); }, 12, 25},
      {"Lookup beyond them",
       [](TClientDataSet& D) { EXPECT_EQ(D.Lookup("ID", Variant(21), "NAME").AsString(), "R21"); }, 1, 25},
      {"Lookup of two fields beyond them",
       [](TClientDataSet& D) {
         EXPECT_EQ(D.LookupValues("ID", {Variant(22)}, "NAME;GRP")[1].AsInteger(), 1);
       },
       1, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFetchWorld w;
    w.Client->SetPacketRecords(10);
    w.Client->Open();
    c.Move(*w.Client);
    EXPECT_EQ(w.Id(), c.At);
    EXPECT_EQ(w.Client->RecordCount(), c.Fetched);
    // Last fetches the rest at once; then the provider is not asked again.
    const int calls = w.Calls + (c.Fetched < 25 ? 1 : 0);
    w.Client->Last();
    w.Client->Next();
    EXPECT_EQ(w.All(), Ids(1, 25));
    EXPECT_EQ(w.Client->GetNextPacket(), 0);
    EXPECT_EQ(w.Calls, calls);
  }
}

TEST_F(ClientFetch, NoFetchingWhenNotOnDemandOrWithMetadataOnly) {
  for (int packets : {0, 10}) {
    SCOPED_TRACE(packets);
    TFetchWorld w;
    w.Client->SetPacketRecords(packets);
    w.Client->SetFetchOnDemand(packets == 0);
    w.Client->Open();
    w.Client->Last();
    EXPECT_FALSE(w.Client->Locate("ID", Variant(20), {}));
    EXPECT_EQ(w.Client->RecordCount(), packets);
    EXPECT_EQ(w.Calls, 1);
  }
  // Metadata first, then the records from the first one.
  Client->SetPacketRecords(0);
  Client->Open();
  EXPECT_TRUE(Client->IsEmpty());
  Client->SetPacketRecords(10);
  EXPECT_EQ(Client->GetNextPacket(), 10);
  EXPECT_EQ(All(), Ids(1, 25));
}

TEST_F(ClientFetch, AnotherProviderEndsTheFetching) {
  Client->SetPacketRecords(10);
  Client->Open();
  sys::TOwned<TDataSetProvider> other(new TDataSetProvider(nullptr));
  other->SetDataSet(Source);
  Client->SetProvider(other.get());  // it has not been asked from the first record
  Client->Last();
  EXPECT_EQ(Client->GetNextPacket(), 0);
  EXPECT_EQ(Client->RecordCount(), 10);
  EXPECT_EQ(Calls, 1);
}

TEST_F(ClientFetch, FetchedRecordsTakeTheirPlaceInTheIndex) {
  Client->SetPacketRecords(10);
  Client->SetIndexFieldNames("GRP");
  Client->Open();
  ASSERT_TRUE(Client->Locate("ID", Variant(4), {}));  // GRP 1, after the GRP 0 records
  const int recNo = Client->RecNo();
  EXPECT_EQ(Client->GetNextPacket(), 10);
  EXPECT_EQ(Id(), 4);
  EXPECT_GT(Client->RecNo(), recNo);  // GRP 0 records came in before it
  // Next from the last record goes to the one after it in the order the new records made.
  ASSERT_TRUE(Client->Locate("ID", Variant(20), {}));
  ASSERT_EQ(Client->RecNo(), Client->RecordCount());
  Client->Next();
  EXPECT_EQ(Id(), 23);
  EXPECT_EQ(Client->RecordCount(), 25);
  Client->Last();
  // By GRP, and in a group in the order they came (equal keys keep their order).
  EXPECT_EQ(All(), "3 6 9 12 15 18 21 24 1 4 7 10 13 16 19 22 25 2 5 8 11 14 17 20 23 ");
}

TEST_F(ClientFetch, AFilteredIndexedWalkGoesOnAfterTheCurrentRecord) {
  Client->SetPacketRecords(10);
  Client->SetIndexFieldNames("GRP");
  Client->SetFilter("GRP > 0");
  Client->SetFiltered(true);
  Client->Open();
  // Records fetched on the way that sort before the current one are passed by.
  EXPECT_EQ(All(), "1 4 7 10 2 5 8 11 14 17 20 23 ");
  EXPECT_EQ(All(), "1 4 7 10 13 16 19 22 25 2 5 8 11 14 17 20 23 ");
}

TEST_F(ClientFetch, FetchedRecordsPassTheFilterOrStayHidden) {
  Client->SetPacketRecords(5);
  Client->SetFilter("ID > 12 and GRP <> 0");
  Client->SetFiltered(true);
  Client->Open();
  // Open fetched on until a record passed the filter.
  EXPECT_EQ(Id(), 13);
  EXPECT_EQ(Calls, 3);
  EXPECT_EQ(Rest(), "13 14 16 17 19 20 22 23 25 ");
  Client->SetFiltered(false);
  EXPECT_EQ(Client->RecordCount(), 25);
  // A filter that hides every fetched record: First fetches on.
  TFetchWorld w;
  w.Client->SetPacketRecords(5);
  w.Client->Open();
  w.Client->SetFilter("ID > 7");
  w.Client->SetFiltered(true);
  EXPECT_EQ(w.Id(), 8);
  EXPECT_EQ(w.Client->RecordCount(), 3);
}

TEST_F(ClientFetch, AStatusFilterShowsFetchedRecordsByTheirStatus) {
  struct Case {
    TUpdateStatus Shown;
    const char* Ids;
  } const cases[] = {{usUnmodified, "1 2 3 4 5 6 7 8 9 10 11 12 "}, {usModified, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    TFetchWorld w(12);
    w.Client->SetPacketRecords(5);
    w.Client->SetStatusFilter({c.Shown});
    w.Client->Open();
    EXPECT_EQ(w.All(), c.Ids);
    EXPECT_EQ(w.Calls, 3);
  }
}

TEST_F(ClientFetch, APacketThatCouldNotBeAddedIsAddedOnTheNextTry) {
  Client->SetPacketRecords(10);
  Client->SetFetchOnDemand(false);
  Client->SetOnFilterRecord(TFilterRecordEvent::Bind<&TFetchWorld::Refuse>(static_cast<TFetchWorld*>(this)));
  Client->SetFiltered(true);
  Client->Open();
  FailAt = 15;
  EXPECT_THROW(Client->GetNextPacket(), EDatabaseError);
  EXPECT_EQ(Client->RecordCount(), 10);
  FailAt = 0;
  EXPECT_EQ(Client->GetNextPacket(), 10);
  EXPECT_EQ(Calls, 2);  // the provider had sent them already
  EXPECT_EQ(Client->GetNextPacket(), 5);
  EXPECT_EQ(All(), Ids(1, 25));
}

TEST_F(ClientFetch, ChangesToFetchedRecordsStayLogged) {
  Client->SetPacketRecords(10);
  Client->Open();
  ASSERT_TRUE(Client->Locate("ID", Variant(3), {}));
  Client->Edit();
  Client->FieldByName("NAME")->SetAsString("three");
  Client->Post();
  Client->Append();
  Client->FieldByName("ID")->SetAsInteger(100);
  Client->Post();
  // Editing while a packet comes in: the edit buffer is untouched.
  ASSERT_TRUE(Client->Locate("ID", Variant(5), {}));
  Client->Edit();
  Client->FieldByName("NAME")->SetAsString("five");
  EXPECT_EQ(Client->GetNextPacket(), 10);
  EXPECT_EQ(Client->State(), dsEdit);
  EXPECT_EQ(Client->FieldByName("NAME")->AsString(), "five");
  Client->Post();
  Client->Last();
  EXPECT_EQ(Client->ChangeCount(), 3);
  EXPECT_EQ(Client->RecordCount(), 26);
  EXPECT_EQ(Client->GetDelta().RowCount(), 5);  // two modifications (old and new rows), an insertion
  EXPECT_EQ(Client->ApplyUpdates(0), 0);
  EXPECT_EQ(Client->ChangeCount(), 0);
  ASSERT_TRUE(Source->Locate("ID", Variant(5), {}));
  EXPECT_EQ(Source->FieldByName("NAME")->AsString(), "five");
  EXPECT_TRUE(Source->Locate("ID", Variant(100), {}));
  EXPECT_EQ(Source->RecordCount(), 26);
}

TEST_F(ClientFetch, ApplyingUpdatesBetweenPacketsLosesNoRecordAndRepeatsNone) {
  Client->SetPacketRecords(10);
  Client->Open();
  ASSERT_TRUE(Client->Locate("ID", Variant(3), {}));
  Client->Delete();
  Client->Append();
  Client->FieldByName("ID")->SetAsInteger(100);
  Client->Post();
  // The source's cursor moves as the changes are resolved; the fetch goes on where it was.
  EXPECT_EQ(Client->ApplyUpdates(0), 0);
  EXPECT_EQ(All(), "1 2 " + Ids(4, 10) + "100 " + Ids(11, 25));
}

TEST_F(ClientFetch, RefreshFetchesAsFarAsTheCurrentRecord) {
  struct Case {
    const char* Name;
    bool Keyed;
    int At;       // the record the client is on afterwards
    int Fetched;  // RecordCount afterwards
  } const cases[] = {
      // The record is found again by its key, though two records before it are gone.
      {"by key", true, 23, 30},
      // By position: the same RecNo, as far as the packets reach.
      {"by position", false, 25, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFetchWorld w(40);
    w.Client->SetPacketRecords(10);
    w.Client->Open();
    if (c.Keyed) w.Client->FieldByName("ID")->SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
    ASSERT_TRUE(w.Client->Locate("ID", Variant(23), {}));
    ASSERT_EQ(w.Calls, 2);
    for (int id : {1, 2}) {
      ASSERT_TRUE(w.Source->Locate("ID", Variant(id), {}));
      w.Source->Delete();
    }
    w.Client->Refresh();
    EXPECT_EQ(w.Id(), c.At);
    EXPECT_EQ(w.Client->RecNo(), c.At - 2);
    EXPECT_EQ(w.Client->RecordCount(), c.Fetched);
    EXPECT_EQ(w.Calls, 5);
    EXPECT_EQ(w.All(), Ids(3, 40));
  }
}

TEST_F(ClientFetch, CloseAndOpenStartFromTheFirstRecord) {
  Client->SetPacketRecords(10);
  Client->Open();
  Client->MoveBy(14);
  ASSERT_EQ(Client->RecordCount(), 20);
  Client->Close();
  Client->Open();
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(Client->RecordCount(), 10);
  EXPECT_EQ(All(), Ids(1, 25));
}

TEST_F(ClientFetch, PacketRecordsRefusesOtherNegativeValues) {
  Client->SetPacketRecords(10);
  try {
    Client->SetPacketRecords(-2);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Client: Invalid property value");
  }
  EXPECT_EQ(Client->GetPacketRecords(), 10);
}

TEST_F(ClientFetch, FormFilesKeepPacketRecordsAndFetchOnDemand) {
  EXPECT_EQ(Client->GetPacketRecords(), -1);
  EXPECT_TRUE(Client->GetFetchOnDemand());
  String text = sys::classes::WriteComponentToText(Client);
  EXPECT_EQ(text.find("PacketRecords"), String::npos);
  EXPECT_EQ(text.find("FetchOnDemand"), String::npos);
  Client->SetPacketRecords(0);
  Client->SetFetchOnDemand(false);
  text = sys::classes::WriteComponentToText(Client);
  EXPECT_NE(text.find("PacketRecords = 0"), String::npos);
  EXPECT_NE(text.find("FetchOnDemand = False"), String::npos);
  sys::classes::RegisterClasses({TClientDataSet::StaticClass()});
  sys::TOwned<sys::classes::TComponent> read(sys::classes::ReadComponentFromText(text));
  sys::classes::UnRegisterClasses({TClientDataSet::StaticClass()});
  auto* ds = static_cast<TClientDataSet*>(read.get());
  EXPECT_EQ(ds->GetPacketRecords(), 0);
  EXPECT_FALSE(ds->GetFetchOnDemand());
}

}  // namespace
