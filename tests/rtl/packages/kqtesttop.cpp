// kqtesttop.cpp: a test package that requires kqtestbase; its second unit fails to initialise when
// built as kqtestfail.
#include <stdexcept>

#include "kqtestlog.hpp"
#include "system.packages.hpp"

namespace kqtest::top1 {
// Log() returns one vector kept in kqtestbase, so entries written here can still be read through
// that package after this one is unloaded.
void Init() {
  // KQ_TEST_NAME is a string literal supplied by the build and joined to its neighbours: for
  // kqtesttop the entry reads "init kqtesttop1", which packages_test.cpp compares exactly.
  Log().push_back("init " KQ_TEST_NAME "1");
}
void Finit() {
  Log().push_back("finit " KQ_TEST_NAME "1");
}
KQ_UNIT(, &Init, &Finit)
}  // namespace kqtest::top1

namespace kqtest::top2 {
void Init() {
#ifdef KQ_TEST_FAIL
  // Thrown once top1 has started, so top1 has to be finalised and top2 must not be. The test
  // compares this message.
  throw sys::Exception("unit top2 cannot start");
#else
  Log().push_back("init " KQ_TEST_NAME "2");
#endif
}
void Finit() {
  Log().push_back("finit " KQ_TEST_NAME "2");
}
KQ_UNIT(, &Init, &Finit)
}  // namespace kqtest::top2

namespace {
using namespace sys::packages;
constexpr TContainedUnitEntry kContains[] = {
    {KQ_TEST_NAME, ufMainUnit | ufPackageUnit}, {"top1", 0}, {"top2", 0}};
// Table order is the start order; finalisation runs it backwards.
constexpr TUnitInitEntry kUnits[] = {
    {"top1", &kqtest::top1::Initialization, &kqtest::top1::Finalization},
    {"top2", &kqtest::top2::Initialization, &kqtest::top2::Finalization},
};
constexpr const char* kRequires[] = {"rtl220", KQ_TEST_REQUIRES};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic, kRuntimeVersion, KQ_TEST_NAME, "Test package", "1.0.0.0",
                              "1.0.0.0", pfPackageModule, 3, kRequires, kContains, kUnits}))
