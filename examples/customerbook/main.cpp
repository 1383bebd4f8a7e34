// main.cpp: customerbook, the demo of the velqremote package. It reads the customer book module
// from its form file, opens the customers from a local data file through a TkqProvider, and shows
// posting through picture masks, a record filter reading values with kqFilterField, and the
// changes applied back through the provider and saved.
#include <CLI/CLI.hpp>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "customerbook.hpp"
#include "system.packages.hpp"
#include "system.sysutils.hpp"
#include "system.typinfo.hpp"

namespace {

using customerbook::TCustomerBook;
using data::db::TDataSet;
using sys::String;

// Drives the customer book from start to end: main settles the data file and hands it to Run,
// which fills the states, opens Source and then Customers, and posts four trial records through
// TryPost. Accepted records stay in the change log of Customers until ApplyUpdates passes them to
// Source, and closing Source writes them to the file. PrintTable and TryPost both move the cursor
// of the dataset they work on.
void PrintTable(TDataSet& ADataSet) {
  const char* names[] = {"ID", "NAME", "PHONE", "ZIP", "STATE", "STATENAME", "SINCE"};
  const int widths[] = {3, 16, 14, 11, 6, 14, 10};
  for (int i = 0; i < 7; ++i) std::cout << std::left << std::setw(widths[i]) << names[i] << ' ';
  std::cout << '\n';
  ADataSet.First();
  while (!ADataSet.Eof()) {
    for (int i = 0; i < 7; ++i) {
      data::db::TField* field = ADataSet.FieldByName(names[i]);
      // A null shows as a dash, as the state name of the TX customer does, because the lookup
      // finds no such code.
      std::cout << std::left << std::setw(widths[i]) << (field->IsNull() ? "-" : field->GetAsString()) << ' ';
    }
    std::cout << '\n';
    ADataSet.Next();
  }
  std::cout << "(" << ADataSet.RecordCount() << " records)\n\n";
}

const String& StateName(data::db::TDataSetState AState) {
  return sys::EnumTypeInfo<data::db::TDataSetState>().NameOf(AState);
}

void FillStates(datasnap::dbclient::TClientDataSet& AStates) {
  AStates.CreateDataSet();
  std::istringstream lines(customerbook::kStates);
  for (String line; std::getline(lines, line);) {
    // In the NY line the tab is at 2, so the code is characters 0 to 1 and the name starts at 3.
    // Each line needs its tab: without one, tab + 1 wraps to 0 and the whole line would go to both
    // fields.
    std::size_t tab = line.find('\t');
    AStates.Append();
    AStates.FieldByName("CODE")->SetAsString(line.substr(0, tab));
    AStates.FieldByName("NAME")->SetAsString(line.substr(tab + 1));
    AStates.Post();
  }
}

// Appends a customer and posts it; prints what happened.
void TryPost(TCustomerBook& ABook, const char* ATitle, int AId, const char* AName, const char* APhone,
             const char* AZip, const char* AState) {
  auto& c = *ABook.Customers;
  std::cout << "== " << ATitle << "\n";
  c.Append();
  c.FieldByName("ID")->SetAsInteger(AId);
  c.FieldByName("NAME")->SetAsString(AName);
  c.FieldByName("PHONE")->SetAsString(APhone);
  c.FieldByName("ZIP")->SetAsString(AZip);
  c.FieldByName("STATE")->SetAsString(AState);
  c.FieldByName("SINCE")->SetAsDateTime(sys::sysutils::EncodeDate(2026, 12, 18));
  std::cout << "typed:  PHONE '" << APhone << "', ZIP '" << AZip << "', STATE '" << AState << "'\n";
  try {
    c.Post();
    // Read back from the fields, not the arguments, since the masks and the invalid-value handler
    // may change the values during Post.
    std::cout << "posted: PHONE '" << c.FieldByName("PHONE")->GetAsString() << "', ZIP '"
              << c.FieldByName("ZIP")->GetAsString() << "', STATE '" << c.FieldByName("STATE")->GetAsString()
              << "'\n\n";
  } catch (const sys::Exception& e) {
    std::cout << "rejected: " << e.ClassName() << ": " << e.Message() << "\n";
    std::cout << "the record is still in " << StateName(c.State()) << " state with ZIP '"
              << c.FieldByName("ZIP")->GetAsString() << "'; cancelling it\n\n";
    // A failed Post leaves the record pending, and the next move or Append would try to post it
    // again, so it is dropped here.
    c.Cancel();
  }
}

int Run(const String& ADataFile, const String& AState) {
  sys::packages::TLinkedPackages packages;
  sys::TOwned<TCustomerBook> book(new TCustomerBook(nullptr));
  book->FilterState = AState;
  // The states go in before Customers opens, so that its lookup field has rows to search.
  FillStates(*book->States);
  // The local-file model: the source dataset loads its file on Open and saves it on Close.
  book->Source->SetFileName(ADataFile);
  book->Source->Open();
  // The customers are fetched through the provider their ProviderName names.
  book->Customers->Open();

  std::cout << "== Customers (from " << ADataFile << ", through the provider)\n";
  PrintTable(*book->Customers);

  // New customers are numbered after those in the file, so that a data file can be used again.
  int next = 0;
  // Starting from 0 gives the first customer of an empty file number 1; with the embedded data
  // next ends at 5 and the trial posts use 6 to 9.
  for (book->Customers->First(); !book->Customers->Eof(); book->Customers->Next())
    next = std::max(next, book->Customers->FieldByName("ID")->GetAsInteger());
  TryPost(*book, "A valid post", next + 1, "Donald Knuth", "(650)555-0106", "94305", "CA");
  TryPost(*book, "An auto-filled post (the phone's literals are filled in, the state made upper case)",
          next + 2, "Niklaus Wirth", "2125550107", "10002", "ny");
  TryPost(*book, "A post the handler corrects (spaces around the zip code)", next + 3, "Frances Allen",
          "(914)555-0108", " 10598 ", "NY");
  // Trimming leaves 1000A as it is, so the handler changes nothing, Post raises and TryPost
  // cancels; ID next + 4 is not stored.
  TryPost(*book, "A rejected post (a letter in the zip code)", next + 4, "John Backus", "(212)555-0109",
          "1000A", "NY");

  auto& c = *book->Customers;
  std::cout << "== A filter through OnFilter: STATE or STATENAME (a lookup field) is '" << AState << "'\n";
  std::cout << "IsSequenced with the OnFilter handler from the form file: "
            << sys::sysutils::BoolToStr(c.IsSequenced(), true) << "\n";
  // The handler is bound from the start but takes effect only while Filtered is on, so the first
  // table showed every customer. With the embedded data and NY, customers 1, 5, 7 and 8 remain.
  c.SetFiltered(true);
  PrintTable(c);
  c.SetFiltered(false);
  c.SetOnFilter(nullptr);
  std::cout << "IsSequenced after OnFilter is cleared: " << sys::sysutils::BoolToStr(c.IsSequenced(), true)
            << "\n\n";

  std::cout << "== Applying the changes through the provider\n";
  // Taken before ApplyUpdates, which clears applied changes from the log; the three accepted posts
  // make it 3.
  int changes = c.ChangeCount();
  int errors = c.ApplyUpdates(0);
  std::cout << "changes: " << changes << ", errors: " << errors << ", left in the log: " << c.ChangeCount()
            << ", records in the source: " << book->Source->RecordCount() << "\n";
  book->Source->Close();
  std::cout << "saved to " << ADataFile << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"customerbook: a customer book on a TkqClientDataSet, validated by picture masks"};
  String dataFile;
  String state = "NY";
  app.add_option(
      "--data", dataFile,
      "The customers' data file (an XML data packet). It is created from the embedded data when it "
      "does not exist, and the changes are saved to it. Default: a temporary copy of the embedded data.");
  app.add_option("--state", state, "The state the filter keeps, as a code (NY) or a name (New York)")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  // Noted before dataFile is given a path, because afterwards the two cases look alike; only a
  // temporary file is removed at the end.
  bool temporary = dataFile.empty();
  if (temporary)
    dataFile =
        (std::filesystem::temp_directory_path() / ("customerbook-" + std::to_string(::getpid()) + ".xml"))
            .string();
  try {
    // An existing file is kept, so a later run continues with its saved customers. The unnamed
    // stream closes at the end of its statement, before Run opens the file.
    if (!std::filesystem::exists(dataFile))
      std::ofstream(dataFile, std::ios::binary) << customerbook::kDefaultCustomers;
    int rc = Run(dataFile, state);
    if (temporary) std::filesystem::remove(dataFile);
    return rc;
  } catch (const sys::Exception& e) {
    std::cerr << "customerbook: " << e.ClassName() << ": " << e.Message() << "\n";
    if (temporary) std::filesystem::remove(dataFile);
    return 1;
  }
}
