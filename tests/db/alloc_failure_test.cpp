// Allocation failures in Open and Post: whichever allocation fails, the dataset is left either as
// before the call or as after it, never half-changed, and nothing leaks (the sanitizer build
// checks leaks).
#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "test_dataset.hpp"

namespace {

using namespace dbtest;
using sys::TOwned;

const String kLong(40, 'x');  // longer than a string keeps inline, so writing it allocates

TOwned<TTestDataSet> MakeDataSet() {
  TOwned<TTestDataSet> ds(new TTestDataSet(nullptr));
  ds->FieldDefs()->Add("ID", ftInteger, 0, true);
  ds->FieldDefs()->Add("NAME", ftString, 50);
  return ds;
}

// Class records are built on first use and live as long as the process; build them before any
// allocation is made to fail.
class AllocationFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TOwned<TTestDataSet> ds = MakeDataSet();
    ds->Open();
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(1);
    ds->Post();
  }
};

TEST_F(AllocationFailure, OpenIsAllOrNothing) {
  for (long n = 1;; ++n) {
    TOwned<TTestDataSet> ds = MakeDataSet();
    velq::test::FailAllocation(n);
    try {
      ds->Open();
    } catch (const std::bad_alloc&) {
    }
    bool failed = velq::test::AllocationFailed();
    velq::test::FailAllocation(0);
    if (!failed) {
      EXPECT_TRUE(ds->Active());
      EXPECT_GT(n, 5);  // Open allocates (fields, the calc area): failures were injected
      break;
    }
    SCOPED_TRACE(n);
    if (ds->Active()) {
      EXPECT_EQ(ds->FieldCount(), 2);
    } else {
      EXPECT_EQ(ds->FieldCount(), 0);
      ds->Open();
      EXPECT_EQ(ds->FieldCount(), 2);
    }
  }
}

TEST_F(AllocationFailure, AppendAndPostKeepTheEditOrFinishIt) {
  for (long n = 1;; ++n) {
    TOwned<TTestDataSet> ds = MakeDataSet();
    ds->Open();
    velq::test::FailAllocation(n);
    try {
      ds->Append();
      ds->FieldByName("ID")->SetAsInteger(1);
      ds->FieldByName("NAME")->SetAsString(kLong);
      ds->Post();
    } catch (const std::bad_alloc&) {
    }
    bool failed = velq::test::AllocationFailed();
    velq::test::FailAllocation(0);
    SCOPED_TRACE(n);
    TDataSetState st = ds->State();
    ASSERT_TRUE(st == dsBrowse || st == dsInsert);
    if (st == dsInsert) {  // cut short before the record was written: finish it now
      EXPECT_EQ(ds->RecordCount(), 0);
      ds->FieldByName("ID")->SetAsInteger(1);
      ds->FieldByName("NAME")->SetAsString(kLong);
      ds->Post();
    } else if (ds->RecordCount() == 0) {  // cut short before Append took effect
      continue;
    }
    ASSERT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), kLong);
    if (!failed) {
      EXPECT_GT(n, 5);
      break;
    }
  }
}

}  // namespace
