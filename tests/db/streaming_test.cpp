// Datasets in form files: FieldDefs as a collection, persistent fields written inside their
// dataset and attached to it when read, Active applied once the form is loaded.
#include <gtest/gtest.h>

#include "test_dataset.hpp"

namespace {

using namespace dbtest;
using sys::TOwned;

// Sends forms through their text format and checks what comes back. Two tests build a form in
// code, write it, read the text into a second form, compare the objects and then write the copy
// again, expecting identical text. The other starts from handwritten text to control the order of
// the fields. The fixture registers the form and dataset classes before each test, because the
// reader has to find them from the class names in the text.
class TDbForm : public TComponent {
  KQ_CLASS(TDbForm, TComponent)
 public:
  using TComponent::TComponent;
  TTestDataSet* DataSet1 = nullptr;
  TIntegerField* DataSet1ID = nullptr;
  TStringField* DataSet1NAME = nullptr;
};

// These names must match the component names in the form text; that match is how a form that was
// read gets its DataSet1, DataSet1ID and DataSet1NAME pointers.
KQ_CLASS_IMPL(TDbForm) {
  AClass.Field<&TDbForm::DataSet1>("DataSet1")
      .Field<&TDbForm::DataSet1ID>("DataSet1ID")
      .Field<&TDbForm::DataSet1NAME>("DataSet1NAME");
}

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data::db::Initialization();
    sys::classes::RegisterClass(TTestDataSet::StaticClass());
    sys::classes::RegisterClass(TDbForm::StaticClass());
  }
  // Undoes SetUp in reverse order, so no registration carries over into the next test.
  void TearDown() override {
    sys::classes::UnRegisterClass(TDbForm::StaticClass());
    sys::classes::UnRegisterClass(TTestDataSet::StaticClass());
    data::db::Finalization();
  }
};

TEST_F(StreamingTest, PersistentFieldsAndDefsRoundTrip) {
  TOwned<TDbForm> form(new TDbForm(nullptr));
  form->SetName("Form1");
  auto* ds = new TTestDataSet(form.get());
  ds->SetName("DataSet1");
  ds->FieldDefs()->Add("ID", ftInteger, 0, true);
  ds->FieldDefs()->Add("NAME", ftString, 30);
  // The form owns the field, while SetDataSet below attaches it to the dataset. The text nests it
  // by dataset, not by owner.
  auto* id = new TIntegerField(form.get());
  id->SetName("DataSet1ID");
  id->SetFieldName("ID");
  id->SetRequired(true);
  id->SetDataSet(ds);
  auto* name = new TStringField(form.get());
  name->SetName("DataSet1NAME");
  name->SetFieldName("NAME");
  name->SetSize(30);
  name->SetDisplayLabel("Customer name");
  name->SetDataSet(ds);
  // The dataset is opened before writing so that its active state is part of the text and the copy
  // has to reopen itself.
  ds->Open();
  String text = sys::classes::WriteComponentToText(form.get());
  // The indentation proves the nesting, and the unbroken run of lines proves that nothing else is
  // written between the class line and Required.
  EXPECT_NE(
      text.find("    object DataSet1ID: TIntegerField\n      FieldName = 'ID'\n      Required = True\n"),
      String::npos)
      << text;
  EXPECT_NE(text.find("FieldDefs = <"), String::npos) << text;
  EXPECT_NE(text.find("DisplayLabel = 'Customer name'"), String::npos) << text;
  // ID was given no label of its own, so its name must not be stored as one.
  EXPECT_EQ(text.find("DisplayLabel = 'ID'"), String::npos) << text;

  TOwned<TDbForm> copy(static_cast<TDbForm*>(sys::classes::ReadComponentFromText(text, nullptr)));
  ASSERT_NE(copy->DataSet1, nullptr);
  TTestDataSet* ds2 = copy->DataSet1;
  EXPECT_TRUE(ds2->Active());
  // The fields were attached before the dataset opened, so opening used them instead of creating
  // default ones.
  EXPECT_FALSE(ds2->DefaultFields());
  ASSERT_EQ(ds2->FieldCount(), 2);
  EXPECT_EQ(ds2->Fields()->Fields(0), copy->DataSet1ID);
  EXPECT_EQ(copy->DataSet1NAME->DataSet(), ds2);
  EXPECT_EQ(copy->DataSet1NAME->Size(), 30);
  EXPECT_EQ(ds2->FieldDefs()->Count(), 2);
  EXPECT_TRUE(ds2->FieldDefs()->Items(0)->GetRequired());
  EXPECT_EQ(ds2->FieldDefs()->Items(1)->GetSize(), 30);
  // Comparing the whole text also catches properties that the checks above do not look at.
  EXPECT_EQ(sys::classes::WriteComponentToText(copy.get()), text);
}

// A field's position in the form (`[n]`) becomes its Index in the dataset, as the framework's
// dataset orders its persistent fields.
TEST_F(StreamingTest, FieldPositionsOrderTheFields) {
  // The positions contradict the text order on purpose: ID is written first but has [1], so NAME
  // with [0] must come out as field 0.
  TOwned<TDbForm> form(
      static_cast<TDbForm*>(sys::classes::ReadComponentFromText("object Form1: TDbForm\n"
                                                                "  object DataSet1: TTestDataSet\n"
                                                                "    object DataSet1ID: TIntegerField [1]\n"
                                                                "      FieldName = 'ID'\n"
                                                                "    end\n"
                                                                "    object DataSet1NAME: TStringField [0]\n"
                                                                "      FieldName = 'NAME'\n"
                                                                "    end\n"
                                                                "  end\n"
                                                                "end\n",
                                                                nullptr)));
  TTestDataSet* ds = form->DataSet1;
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(ds->FieldCount(), 2);
  EXPECT_EQ(ds->Fields()->Fields(0), form->DataSet1NAME);
  EXPECT_EQ(ds->Fields()->Fields(1), form->DataSet1ID);
  EXPECT_EQ(form->DataSet1ID->GetIndex(), 1);
}

TEST_F(StreamingTest, ParameterValuesKeepTheirTypes) {
  TOwned<TDbForm> form(new TDbForm(nullptr));
  form->SetName("Form1");
  auto* ds = new TTestDataSet(form.get());
  ds->SetName("DataSet1");
  TParams* p = ds->GetParams();
  // 300000 does not fit in 16 bits, so a value stored too narrowly would show.
  p->CreateParam(ftInteger, "Count", ptInput)->SetAsInteger(300000);
  p->CreateParam(ftString, "Name", ptInput)->SetAsString("O'Neil");
  p->CreateParam(ftFloat, "Ratio", ptInput)->SetAsFloat(0.25);
  // The raw value counts ten-thousandths, so 12345 is 1.2345, the number expected in the text
  // below with its currency suffix.
  p->CreateParam(ftCurrency, "Price", ptInput)->SetAsCurrency(sys::Currency::FromRaw(12345));
  p->CreateParam(ftDateTime, "When", ptInput)->SetAsDateTime(TDateTime(45000.5));
  p->CreateParam(ftBoolean, "Flag", ptInput)->SetAsBoolean(true);
  // An explicit Null is a bound value and must stay distinct from "Unbound" below, which is never
  // given one.
  p->CreateParam(ftString, "Empty", ptInput)->SetValue(sys::variants::Null());
  p->CreateParam(ftInteger, "Unbound", ptInput);
  p->CreateParam(ftInteger, "Result", ptOutput)->SetAsInteger(1);
  String text = sys::classes::WriteComponentToText(form.get());
  EXPECT_NE(text.find("Value = 'O''Neil'"), String::npos) << text;
  EXPECT_NE(text.find("1.23450000000000000000E+0000c"), String::npos) << text;

  TOwned<TDbForm> copy(static_cast<TDbForm*>(sys::classes::ReadComponentFromText(text, nullptr)));
  TParams* q = copy->DataSet1->GetParams();
  ASSERT_EQ(q->Count(), 9);
  EXPECT_EQ(q->ParamByName("Count")->AsInteger(), 300000);
  EXPECT_EQ(q->ParamByName("Name")->AsString(), "O'Neil");
  EXPECT_EQ(q->ParamByName("Ratio")->AsFloat(), 0.25);
  EXPECT_EQ(q->ParamByName("Price")->GetAsCurrency().Raw(), 12345);
  // The variant type is checked as well, since a plain float of 45000.5 would pass the next line
  // too.
  EXPECT_EQ(q->ParamByName("When")->Value().VarType(), sys::variants::varDate);
  EXPECT_EQ(q->ParamByName("When")->GetAsDateTime().Value, 45000.5);
  EXPECT_TRUE(q->ParamByName("Flag")->AsBoolean());
  EXPECT_TRUE(q->ParamByName("Empty")->GetBound());
  EXPECT_TRUE(q->ParamByName("Empty")->Value().IsNull());
  EXPECT_FALSE(q->ParamByName("Unbound")->GetBound());
  EXPECT_FALSE(q->ParamByName("Result")->GetBound());  // output values are not stored
  EXPECT_EQ(q->ParamByName("Result")->ParamType(), ptOutput);
  EXPECT_EQ(sys::classes::WriteComponentToText(copy.get()), text);
}

}  // namespace
