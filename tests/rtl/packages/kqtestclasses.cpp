// kqtestclasses.cpp: a test package that registers classes and a class group while it initialises
// and, as some units do, unregisters one of them again in its own finalisation.
#include "system.classes.hpp"
#include "system.packages.hpp"

namespace kqtest {
class TPkgHead : public sys::classes::TPersistent {
  KQ_CLASS(TPkgHead, sys::classes::TPersistent)
};
KQ_CLASS_IMPL(TPkgHead) {}

class TPkgGadget : public sys::classes::TComponent {
  KQ_CLASS(TPkgGadget, sys::classes::TComponent)
 public:
  using TComponent::TComponent;
};
KQ_CLASS_IMPL(TPkgGadget) {}
}  // namespace kqtest

namespace kqtest::classes1 {
void Init() {
  using namespace sys::classes;
  StartClassGroup(TPkgHead::StaticClass());
  ActivateClassGroup(TPkgHead::StaticClass());
  GroupDescendentsWith(TPkgGadget::StaticClass(), TPkgHead::StaticClass());
  RegisterClass(TPkgGadget::StaticClass());
  RegisterClass(TComponent::StaticClass());
}
void Finit() {
  sys::classes::UnRegisterClass(sys::classes::TComponent::StaticClass());
}
KQ_UNIT(, &Init, &Finit)
}  // namespace kqtest::classes1

namespace {
using namespace sys::packages;
constexpr TContainedUnitEntry kContains[] = {{"kqtestclasses", ufMainUnit | ufPackageUnit}, {"classes1", 0}};
constexpr TUnitInitEntry kUnits[] = {
    {"classes1", &kqtest::classes1::Initialization, &kqtest::classes1::Finalization},
};
constexpr const char* kRequires[] = {"rtl220"};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic, kRuntimeVersion, "kqtestclasses", "Test package with classes",
                              "1.0.0.0", "1.0.0.0", pfPackageModule, 3, kRequires, kContains, kUnits}))
