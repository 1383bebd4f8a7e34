// test_dataset.cpp: the metaclass of the tests' dataset descendant.
#include "test_dataset.hpp"

namespace dbtest {
KQ_CLASS_IMPL(TTestDataSet) {}
}  // namespace dbtest
