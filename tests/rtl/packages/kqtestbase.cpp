// kqtestbase.cpp: a test package with two units that log their initialisation and finalisation,
// and record an undo action in the package ledger.
#include "kqtestlog.hpp"
#include "system.classes.hpp"
#include "system.packages.hpp"

namespace kqtest {
std::vector<sys::String>& Log() {
  static std::vector<sys::String> log;
  return log;
}
}  // namespace kqtest

extern "C" __attribute__((visibility("default"))) const char* KqTestLogText() {
  static sys::String text;
  text.clear();
  for (const auto& line : kqtest::Log()) text += line + ";";
  return text.c_str();
}

namespace kqtest {
// A class the package registers while it initialises; unloading must take it out again.
class TKqTestThing : public sys::classes::TPersistent {
  KQ_CLASS(TKqTestThing, sys::classes::TPersistent)
};
KQ_CLASS_IMPL(TKqTestThing) {}
}  // namespace kqtest

namespace kqtest::base1 {
void Init() {
  Log().push_back("init base1");
  sys::packages::RecordUndo([] { Log().push_back("undo base1"); });
  sys::classes::RegisterClass(TKqTestThing::StaticClass());
}
void Finit() {
  Log().push_back("finit base1");
}
KQ_UNIT(, &Init, &Finit)
}  // namespace kqtest::base1

namespace kqtest::base2 {
void Init() {
  Log().push_back("init base2");
}
void Finit() {
  Log().push_back("finit base2");
}
KQ_UNIT(, &Init, &Finit)
}  // namespace kqtest::base2

namespace {
using namespace sys::packages;
constexpr TContainedUnitEntry kContains[] = {
    {"kqtestbase", ufMainUnit | ufPackageUnit}, {"base1", 0}, {"base2", 0}};
constexpr TUnitInitEntry kUnits[] = {
    {"base1", &kqtest::base1::Initialization, &kqtest::base1::Finalization},
    {"base2", &kqtest::base2::Initialization, &kqtest::base2::Finalization},
};
constexpr const char* kRequires[] = {"rtl220"};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic, kRuntimeVersion, "kqtestbase", "Test base package", "1.2.3.4",
                              "1.2.3.5", pfPackageModule, 3, kRequires, kContains, kUnits}))
