// TParam and TParams: free-standing parameters, type inference, SetDataType, AssignFieldValue.
#include <gtest/gtest.h>

#include "test_dataset.hpp"

namespace {

using namespace dbtest;
using sys::TOwned;
using sys::variants::Null;
using sys::variants::Variant;

// Checks how a parameter's value, data type and bound state affect one another. The first tests
// use parameters with no collection behind them. The fixture tests then feed one from the fields
// of an open dataset whose single posted row gives those fields values to copy. The last test
// looks parameters up by name and moves one in and out of a list.
TEST(Param, FreeStandingStartsUnknownUnboundAndNull) {
  TOwned<TParam> p(new TParam(static_cast<TParams*>(nullptr), ptUnknown));
  EXPECT_EQ(p->Collection(), nullptr);
  EXPECT_EQ(p->ParamType(), ptUnknown);
  EXPECT_EQ(p->DataType(), ftUnknown);
  EXPECT_FALSE(p->GetBound());
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Value().IsEmpty());
}

TEST(Param, ValueInfersTheTypeOnlyWhileItIsUnknown) {
  struct {
    Variant Value;
    TFieldType Type;
  } cases[] = {{Variant(short(1)), ftSmallint},
               {Variant(5), ftInteger},
               {Variant(5ll), ftLargeint},
               {Variant(2.5), ftFloat},
               {Variant(sys::Currency(1.5)), ftBCD},
               {Variant(TDateTime(1)), ftDateTime},
               {Variant(true), ftBoolean},
               {Variant("s"), ftString},
               {Null(), ftUnknown}};
  // A fresh parameter per case matters: a type inferred from one value would stop the next from
  // setting it.
  for (const auto& c : cases) {
    TOwned<TParam> p(new TParam(nullptr));
    p->SetValue(c.Value);
    EXPECT_EQ(p->DataType(), c.Type) << FieldTypeName(c.Type);
    EXPECT_TRUE(p->GetBound());
  }
  TOwned<TParam> p(new TParam(nullptr));
  p->SetDataType(ftString);
  p->SetValue(Variant(5));
  EXPECT_EQ(p->DataType(), ftString);
  // An unassigned variant unbinds the parameter, whereas Null() in the table above leaves it
  // bound.
  p->SetValue(Variant());
  EXPECT_FALSE(p->GetBound());
}

TEST(Param, SetDataTypeOnlyStoresTheType) {
  TOwned<TParam> p(new TParam(nullptr));
  p->SetAsString("abc");
  p->SetDataType(ftInteger);
  EXPECT_EQ(p->DataType(), ftInteger);
  // The stored variant is not converted, so it is still text although the parameter now says
  // ftInteger.
  EXPECT_EQ(p->Value().VarType(), sys::variants::varUString);
  EXPECT_EQ(p->AsString(), "abc");
}

TEST(Param, ClearKeepsBoundAndTheType) {
  TOwned<TParam> p(new TParam(nullptr));
  p->SetAsInteger(3);
  p->Clear();
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Value().IsNull());
  EXPECT_TRUE(p->GetBound());
  EXPECT_EQ(p->DataType(), ftInteger);
}

class ParamFieldTest : public ::testing::Test {
 protected:
  // NOTE is never assigned, so the posted row holds a null memo for the tests to copy.
  void SetUp() override {
    ds.reset(new TTestDataSet(nullptr));
    ds->FieldDefs()->Add("NAME", ftString, 30);
    ds->FieldDefs()->Add("QTY", ftSmallint);
    ds->FieldDefs()->Add("NOTE", ftMemo, 300);
    ds->Open();
    ds->Append();
    ds->FieldByName("NAME")->SetAsString("bolt");
    ds->FieldByName("QTY")->SetAsInteger(12);
    ds->Post();
    p.reset(new TParam(static_cast<TParams*>(nullptr), ptUnknown));
    p->SetName("FILTER");
  }
  TOwned<TTestDataSet> ds;
  TOwned<TParam> p;
};

TEST_F(ParamFieldTest, AssignFieldValueTakesTypeAndSizeFromTheFieldAndKeepsTheName) {
  TField* name = ds->FieldByName("NAME");
  p->AssignFieldValue(name, name->Value());
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_EQ(p->AsString(), "bolt");
  // The size comes from the field's declared 30, plus one, not from the four characters of "bolt".
  EXPECT_EQ(p->GetSize(), 31);
  EXPECT_TRUE(p->GetBound());
  EXPECT_EQ(p->Name(), "FILTER");

  TField* qty = ds->FieldByName("QTY");
  // The parameter is already ftString here, yet the field's type replaces it; SetValue would have
  // kept it.
  p->AssignFieldValue(qty, qty->Value());
  EXPECT_EQ(p->DataType(), ftSmallint);
  EXPECT_EQ(p->AsInteger(), 12);
  EXPECT_EQ(p->GetSize(), 2);

  TField* note = ds->FieldByName("NOTE");  // a memo longer than 255 passes as a string
  p->AssignFieldValue(note, note->Value());
  EXPECT_EQ(p->DataType(), ftString);
  // A null field still hands over its type.
  EXPECT_TRUE(p->IsNull());
}

TEST_F(ParamFieldTest, AssignFieldValueWithNoFieldDoesNothing) {
  p->SetAsInteger(4);
  p->AssignFieldValue(nullptr, Variant("x"));
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_EQ(p->AsInteger(), 4);
}

TEST_F(ParamFieldTest, AssignFieldTakesTheNameToo) {
  p->AssignField(ds->FieldByName("QTY"));
  EXPECT_EQ(p->Name(), "QTY");
  EXPECT_EQ(p->AsInteger(), 12);
}

TEST(Params, FindAndParamByName) {
  TOwned<TTestDataSet> owner(new TTestDataSet(nullptr));
  owner->SetName("Query1");
  TParams params(owner.get());
  TParam* a = params.CreateParam(ftInteger, "Id", ptInput);
  EXPECT_EQ(a->Collection(), &params);
  // Created as "Id" and found as "ID": the lookup ignores case.
  EXPECT_EQ(params.FindParam("ID"), a);
  EXPECT_EQ(params.FindParam("x"), nullptr);
  try {
    params.ParamByName("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Query1: Parameter 'x' not found");
  }
  TParam* free = new TParam(nullptr);
  params.AddParam(free);
  EXPECT_EQ(params.Count(), 2);
  params.RemoveParam(free);
  EXPECT_EQ(params.Count(), 1);
  // RemoveParam only detaches the parameter, so the test still has to free it.
  free->Free();
}

}  // namespace
