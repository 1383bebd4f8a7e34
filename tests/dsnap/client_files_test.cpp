// The client dataset in files, streams and XMLData: its records and change log survive a save and
// a load in each format, fields come from the packet or must match the persistent ones, a bad
// file changes nothing, and FileName is loaded by Open and saved by Close.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "datasnap.dbclient.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dspacket;
using datasnap::dbclient::TClientDataSet;
using sys::variants::Variant;

// A test starts with an open dataset of three unlogged records and a temporary directory that is
// removed afterwards.
class ClientFiles : public ::testing::Test {
 protected:
  ClientFiles() : Owner(new sys::classes::TComponent(nullptr)), DS(New()) {
    DS->FieldDefs()->Add("ID", ftInteger, 0, true);
    DS->FieldDefs()->Add("NAME", ftString, 30);
    DS->FieldDefs()->Add("WHEN", ftDateTime);
    DS->FieldDefs()->Add("NOTES", ftMemo);
    DS->CreateDataSet();
    // With the log off, records 1 to 3 are original data and ChangeCount starts at 0. Had they
    // been logged, CancelUpdates would take them away.
    DS->SetLogChanges(false);
    for (int i = 1; i <= 3; ++i) Append(i, "Row " + std::to_string(i));
    DS->SetLogChanges(true);
    Dir = std::filesystem::temp_directory_path() / ("client_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
  }
  // Owner is destroyed after this body, so the datasets are freed when the directory is already
  // gone; the test that sets FileName closes its dataset itself.
  ~ClientFiles() override { std::filesystem::remove_all(Dir); }

  TClientDataSet* New() { return new TClientDataSet(Owner.get()); }
  void Append(int AId, const std::string& AName) {
    DS->Append();
    DS->FieldByName("ID")->SetAsInteger(AId);
    DS->FieldByName("NAME")->SetAsString(AName);
    // The values follow from the id, so a mixed-up record shows in Rows: record 1 gets 45001.25,
    // which is six in the morning of day 45001, and 40 times "b" as NOTES.
    DS->FieldByName("WHEN")->SetAsDateTime(sys::TDateTime(45000.25 + AId));
    DS->FieldByName("NOTES")->SetAsString(std::string(40, char('a' + AId)));
    DS->Post();
  }
  // Modifies record 2, deletes record 3 and inserts record 4.
  void Change() {
    // A failed ASSERT here returns from Change alone, and the calling test goes on. On success the
    // log has three entries: a modification, a deletion and an insertion.
    ASSERT_TRUE(DS->Locate("ID", {Variant(2)}, {}));
    DS->Edit();
    DS->FieldByName("NAME")->SetAsString("Two");
    DS->Post();
    ASSERT_TRUE(DS->Locate("ID", {Variant(3)}, {}));
    DS->Delete();
    Append(4, "Row 4");
  }
  // Reads all four fields by name, so a dataset with persistent fields for some columns only
  // cannot be passed in.
  static std::string Rows(TClientDataSet& ADataSet) {
    std::string out;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
      out += ADataSet.FieldByName("ID")->AsString() + " " + ADataSet.FieldByName("NAME")->AsString() + " " +
             ADataSet.FieldByName("WHEN")->AsString() + " " + ADataSet.FieldByName("NOTES")->AsString() + ";";
    return out;
  }
  std::string Path(const char* AName) const { return (Dir / AName).string(); }

  sys::TOwned<sys::classes::TComponent> Owner;
  TClientDataSet* DS;
  std::filesystem::path Dir;
};

TEST_F(ClientFiles, RecordsAndChangeLogSurviveEachFormat) {
  Change();
  const std::string rows = Rows(*DS);
  const TDataPacket delta = DS->GetDelta();
  struct Case {
    const char* File;
    // Without a format SaveToFile picks one. The last case puts XML under an extension that does
    // not say so, and LoadFromFile is not told the format.
    std::optional<TDataPacketFormat> Format;
  } const cases[] = {{"data.cds", std::nullopt}, {"data.xml", std::nullopt}, {"data.bin", dfXML}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    DS->SaveToFile(Path(c.File), c.Format);
    TClientDataSet* copy = New();
    copy->LoadFromFile(Path(c.File));
    EXPECT_EQ(copy->FieldCount(), 4);
    EXPECT_EQ(Rows(*copy), rows);
    EXPECT_EQ(copy->ChangeCount(), 3);
    EXPECT_TRUE(copy->GetDelta() == delta);
    // Cancelling shows that the loaded log still has the originals: record 2 is "Row 2" again, 3
    // is back and 4 is gone, which makes three.
    copy->CancelUpdates();
    copy->SetIndexFieldNames("ID");
    EXPECT_EQ(copy->RecordCount(), 3);
    ASSERT_TRUE(copy->Locate("ID", {Variant(2)}, {}));
    EXPECT_EQ(copy->FieldByName("NAME")->AsString(), "Row 2");
    copy->Free();
  }
}

TEST_F(ClientFiles, StreamsAndXMLDataRoundTrip) {
  Change();
  sys::classes::TMemoryStream stream;
  DS->SaveToStream(stream);
  stream.SetPosition(0);
  TClientDataSet* copy = New();
  copy->LoadFromStream(stream);
  EXPECT_EQ(Rows(*copy), Rows(*DS));
  EXPECT_EQ(copy->ChangeCount(), 3);
  const String xml = DS->GetXMLData();
  EXPECT_NE(xml.find("<DATAPACKET"), String::npos);
  // The copy already has the same rows, so an unchanged list also shows that the load replaces
  // records and does not add to them.
  copy->SetXMLData(xml);
  EXPECT_EQ(Rows(*copy), Rows(*DS));
  EXPECT_EQ(copy->ChangeCount(), 3);
}

TEST_F(ClientFiles, PersistentFieldsReceiveTheData) {
  DS->SaveToFile(Path("data.cds"));
  TClientDataSet* copy = New();
  auto* id = new TIntegerField(Owner.get());
  id->SetFieldName("ID");
  id->SetDataSet(copy);
  auto* name = new TStringField(Owner.get());
  name->SetFieldName("NAME");
  name->SetSize(30);
  name->SetDataSet(copy);
  copy->LoadFromFile(Path("data.cds"));
  // With persistent fields present, the load makes none for WHEN and NOTES.
  EXPECT_EQ(copy->FieldCount(), 2);
  copy->Last();
  EXPECT_EQ(id->AsInteger(), 3);
  EXPECT_EQ(name->AsString(), "Row 3");
  // The columns without a field are data too: they are saved with the rest.
  copy->SaveToFile(Path("again.cds"));
  TClientDataSet* again = New();
  again->LoadFromFile(Path("again.cds"));
  EXPECT_EQ(Rows(*again), Rows(*DS));

  TClientDataSet* wrong = New();
  auto* text = new TStringField(Owner.get());
  // ID is an integer in the file and a string field here; the mismatch raises and leaves the
  // dataset closed.
  text->SetFieldName("ID");
  text->SetDataSet(wrong);
  EXPECT_THROW(wrong->LoadFromFile(Path("data.cds")), EDatabaseError);
  EXPECT_FALSE(wrong->Active());
}

TEST_F(ClientFiles, AMalformedFileChangesNothing) {
  Change();
  const std::string rows = Rows(*DS);
  const char* bad[] = {"", "<DATAPACKET Version=\"2.0\"><METADATA>", "\x96\x19\xe0\xbd\x01"};
  for (const char* content : bad) {
    SCOPED_TRACE(content);
    // The temporary stream closes the file at the end of the statement, before the load reads it.
    // The byte string has no zero in it, so it is written whole.
    std::ofstream(Path("bad.xml"), std::ios::binary) << content;
    EXPECT_THROW(DS->LoadFromFile(Path("bad.xml")), EDatabaseError);
    EXPECT_TRUE(DS->Active());
    EXPECT_EQ(Rows(*DS), rows);
    EXPECT_EQ(DS->ChangeCount(), 3);
  }
}

TEST_F(ClientFiles, FileNameIsLoadedByOpenAndSavedByCloseWhenChanged) {
  DS->SaveToFile(Path("book.xml"));
  TClientDataSet* book = New();
  book->SetFileName(Path("book.xml"));
  book->Open();
  EXPECT_EQ(Rows(*book), Rows(*DS));
  // With the file removed, a write by Close would show as a new file.
  std::filesystem::remove(Path("book.xml"));
  book->Close();  // nothing changed: nothing written
  EXPECT_FALSE(std::filesystem::exists(Path("book.xml")));

  // Changes the log does not show are saved as well.
  struct Case {
    const char* What;
    void (*Change)(TClientDataSet&);
    int Records;
  } const cases[] = {
      {"unlogged delete",
       [](TClientDataSet& D) {
         // The deletion leaves no log entry, so ChangeCount cannot tell Close that something
         // changed; the 3 - 1 = 2 records must still reach the file.
         D.SetLogChanges(false);
         D.First();
         D.Delete();
         D.SetLogChanges(true);
       },
       2},
      {"emptied", [](TClientDataSet& D) { D.EmptyDataSet(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DS->SaveToFile(Path("book.xml"));
    book->Open();
    c.Change(*book);
    book->Close();
    // Reopening reads the file, so the counts below prove what Close wrote.
    book->Open();
    EXPECT_EQ(book->RecordCount(), c.Records);
    EXPECT_EQ(book->ChangeCount(), 0);
    book->Close();
  }
}

}  // namespace

// A modified row is the record's whole current value here (a delta's holds only what changed):
// one without a required value would make a record no packet could hold once the log is merged.
TEST_F(ClientFiles, AModifiedRowWithoutARequiredValueIsRefused) {
  const std::string head =
      "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"ID\" "
      "fieldtype=\"i4\" required=\"true\"/><FIELD attrname=\"N\" fieldtype=\"i4\"/></FIELDS>";
  // Row 1 is the original and row 2 its modified form, which has N but lacks the required ID.
  const std::string rows =
      "</METADATA><ROWDATA><ROW RowState=\"1\" ID=\"1\"/><ROW RowState=\"8\" N=\"2\"/>"
      "</ROWDATA></DATAPACKET>";
  // In the log, "2 1 8" says that row 2 modifies row 1. Without the parameter, row state 8 has to
  // lead to the same refusal.
  for (const std::string params : {"<PARAMS CHANGE_LOG=\"2 1 8\"/>", ""}) {
    const std::string xml = head + params + rows;
    TDataPacket packet;
    // Reading stands outside the try block: the packet itself is accepted, and it is the dataset
    // that refuses it.
    packet.LoadFromBytes({reinterpret_cast<const sys::Byte*>(xml.data()), xml.size()});
    try {
      DS->SetXMLData(xml);
      ADD_FAILURE() << "loaded: " << params;
    } catch (const EDataPacketError& e) {
      EXPECT_EQ(e.Message(), "Change log entry 1: field 'ID' must have a value");
    }
  }
}

// The change log, not the row states, says which rows are records before the log and which it
// makes: a state that disagrees neither adds a record no view shows nor loses one.
TEST_F(ClientFiles, TheLogDecidesWhatRowStatesThatDisagreeWithItMean) {
  struct Case {
    const char* Name;
    const char* Rows;
    // Three numbers make an entry. In "3 1 8 3 2 8" row 3 modifies row 1 and then row 2, so the
    // second entry is refused. In "2 2 2" row 2 is deleted and appears only under usDeleted, while
    // row 1, marked inserted but not logged, counts as unmodified.
    const char* Log;
    const char* Shown;  // plain, then with usDeleted, then plain again; or the error
  } const cases[] = {
      {"ModifiedRowAlsoMarkedDeleted", "<ROW ID=\"1\" N=\"a\"/><ROW RowState=\"14\" ID=\"1\" N=\"b\"/>",
       "<PARAMS CHANGE_LOG=\"2 1 8\"/>", "1b1;||1b1;"},
      {"ModifiedRowWithoutOriginal", "<ROW RowState=\"8\" ID=\"1\" N=\"a\"/>", "", "1a0;||1a0;"},
      {"InsertedStateNotInTheLog",
       "<ROW RowState=\"4\" ID=\"1\" N=\"a\"/><ROW RowState=\"2\" ID=\"2\" N=\"b\"/>",
       "<PARAMS CHANGE_LOG=\"2 2 2\"/>", "1a0;|2b3;|1a0;"},
      {"RowModifiedTwice", "<ROW ID=\"1\"/><ROW ID=\"2\"/><ROW RowState=\"8\" ID=\"3\"/>",
       "<PARAMS CHANGE_LOG=\"3 1 8 3 2 8\"/>", "Change log entry 2: the modified row is already a record"},
  };
  // Writes ID, N and the update status as a number: "1b1;" is record 1 with "b", modified; 0 means
  // unmodified and 3 deleted.
  auto walk = [](TClientDataSet& ADataSet) {
    std::string out;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
      out += ADataSet.FieldByName("ID")->AsString() + ADataSet.FieldByName("N")->AsString() +
             std::to_string(ADataSet.UpdateStatus()) + ";";
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string xml =
        std::string(
            "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"ID\" "
            "fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"5\"/></FIELDS>") +
        c.Log + "</METADATA><ROWDATA>" + c.Rows + "</ROWDATA></DATAPACKET>";
    TClientDataSet* ds = New();
    std::string shown;
    try {
      ds->SetXMLData(xml);
      shown = walk(*ds);
      ds->SetStatusFilter({usDeleted});
      shown += "|" + walk(*ds);
      ds->SetStatusFilter({});
      shown += "|" + walk(*ds);
    } catch (const EDataPacketError& e) {
      shown = e.Message();
    }
    EXPECT_EQ(shown, c.Shown);
  }
}
