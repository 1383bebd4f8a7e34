// test_dataset.cpp: the metaclass of the tests' dataset descendant.
#include "test_dataset.hpp"

namespace dbtest {
KQ_CLASS_IMPL(TTestDataSet) {
  AClass.Prop<&TTestDataSet::GetActive, &TTestDataSet::SetActive>("Active")
      .Default(0)
      .Prop<&TTestDataSet::GetFieldDefs, &TTestDataSet::SetFieldDefs>("FieldDefs")
      .Prop<&TTestDataSet::GetParams, &TTestDataSet::SetParams>("Params")
      .Prop<&TTestDataSet::GetOnFilterRecord, &TTestDataSet::SetOnFilterRecord>("OnFilterRecord");
}
}  // namespace dbtest
