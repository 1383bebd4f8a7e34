// Allocation failures while packets load and while a provider applies a delta: whichever
// allocation fails, the packet or the source dataset is left as it was, and nothing leaks (the
// sanitizer build checks leaks).
#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dspacket;
using namespace datasnap::provider;
using sys::TOwned;
using sys::variants::Variant;

// Runs one operation again and again, with the first allocation failing, then the second, and so
// on, until a run meets no failure. Sample supplies the packet for the load test, and the second
// test builds a dataset and a delta of its own. Each failure is armed just before the operation
// and disarmed with 0 just after it, because preparing the data and comparing the results allocate
// as well. AllocationFailed is read between those two points and decides whether the loop goes on.
TDataPacket Sample() {
  TDataPacket p;
  const TPacketFieldType types[] = {pftI4, pftString, pftR8, pftDateTime, pftBinHex, pftFixed};
  for (TPacketFieldType t : types) {
    TPacketField f;
    f.Name = "F" + std::to_string(static_cast<int>(t));
    f.FieldType = t;
    p.AddField(f);
  }
  for (int r = 0; r < 3; ++r) {
    p.AppendRow(r == 2 ? rsInserted : rsUnmodified);
    p.SetInteger(r, 0, r);
    p.SetString(r, 1, std::string(40, static_cast<char>('a' + r)));
    p.SetFloat(r, 2, r + 0.5);
    p.SetDateTime(r, 3, 45000 + r);
    p.SetBytes(r, 4, sys::TBytes(30, static_cast<sys::Byte>(r)));
    p.SetString(r, 5, "12.5");
  }
  p.SetParam("LCID", "1033");
  p.SetChangeLog({{2, -1, rsInserted}});
  return p;
}

TEST(AllocationFailure, LoadingAPacketIsAllOrNothing) {
  for (TDataPacketFormat format : {dfBinary, dfXMLUTF8}) {
    const sys::TBytes data = Sample().SaveToBytes(format);
    const TDataPacket before = Sample();
    for (long n = 1;; ++n) {
      // The target starts out equal to the packet being loaded, so a finished load and an undone
      // load both compare equal to before. What the check catches is a state in between.
      TDataPacket p = Sample();
      velq::test::FailAllocation(n);
      try {
        p.LoadFromBytes(data);
      } catch (const std::bad_alloc&) {
      }
      const bool failed = velq::test::AllocationFailed();
      velq::test::FailAllocation(0);
      EXPECT_TRUE(p == before) << n;  // loaded the same packet, or left it as it was
      if (!failed) {
        // The loop ends at the first n that no allocation reached, so n - 1 runs have failed by
        // then. Requiring more than 10 keeps the test from passing when the failures are not
        // injected, where it would end at n = 1.
        EXPECT_GT(n, 10);
        break;
      }
    }
  }
}

TEST(AllocationFailure, AnApplyIsAllOrNothing) {
  auto make = [] {
    TOwned<datasnap::dbclient::TClientDataSet> ds(new datasnap::dbclient::TClientDataSet(nullptr));
    ds->FieldDefs()->Add("ID", ftInteger, 0, true);
    ds->FieldDefs()->Add("Name", ftString, 60);
    ds->CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
      ds->Append();
      ds->FieldByName("ID")->SetAsInteger(i);
      ds->FieldByName("Name")->SetAsString(std::string(40, static_cast<char>('a' + i)));
      ds->Post();
    }
    return ds;
  };
  auto names = [](TDataSet& ADataSet) {
    std::vector<std::string> v;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
      v.push_back(ADataSet.FieldByName("Name")->AsString());
    // Sorted, so that the comparisons do not depend on where an applied or undone record ends up
    // in the dataset.
    std::sort(v.begin(), v.end());
    return v;
  };
  TOwned<datasnap::dbclient::TClientDataSet> reference = make();
  const std::vector<std::string> original = names(*reference);
  for (long n = 1;; ++n) {
    TOwned<datasnap::dbclient::TClientDataSet> ds = make();
    TOwned<TDataSetProvider> provider(new TDataSetProvider(nullptr));
    provider->SetDataSet(ds.get());
    int count = 0;
    TDataPacket rows = provider->GetRecords(-1, count);
    TDataPacket delta;
    for (int f = 0; f < rows.FieldCount(); ++f) delta.AddField(rows.Field(f));
    auto copy = [&](int ARow, TRowState AState) {
      int r = delta.AppendRow(AState);
      for (int f = 0; f < rows.FieldCount(); ++f) delta.SetValue(r, f, rows.GetValue(ARow, f));
      return r;
    };
    copy(0, rsOriginal);
    // A modification takes two rows: the original values first, then the full record with its new
    // values.
    delta.SetString(copy(0, rsModified), 1, std::string(50, 'z'));
    copy(1, rsDeleted);
    int ins = delta.AppendRow(rsInserted);
    delta.SetInteger(ins, 0, 9);
    delta.SetString(ins, 1, std::string(45, 'y'));

    velq::test::FailAllocation(n);
    int errors = -1;
    try {
      provider->ApplyUpdates(delta, 0, errors);
    } catch (const std::bad_alloc&) {
    }
    const bool failed = velq::test::AllocationFailed();
    velq::test::FailAllocation(0);
    SCOPED_TRACE(n);
    // Records 1 to 3 are named with b, c and d. The delta renames b to z, deletes c and inserts y,
    // which leaves d, y and z in sorted order.
    const std::vector<std::string> applied{std::string(40, 'd'), std::string(45, 'y'), std::string(50, 'z')};
    if (!failed) {
      EXPECT_EQ(errors, 0);
      EXPECT_EQ(names(*ds), applied);
      EXPECT_GT(n, 10);
      break;
    }
    // The apply was undone, or the failure came after it was complete.
    const std::vector<std::string> now = names(*ds);
    EXPECT_TRUE(now == original || now == applied) << ::testing::PrintToString(now);
  }
}

}  // namespace
