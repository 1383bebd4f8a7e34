// kqtestregister.cpp: test packages with designer Register procedures. Built as kqtestregbase, it
// defines a Register for a unit it does not contain (kqtest.stray), so that a lookup in
// kqtestregister, which requires it and contains that unit without defining one, can tell its
// own procedures from those of a required package. Built as kqtestregister, its units' procedures
// cover a mixed-case name, three levels, one without default visibility and names that cannot be
// C++ namespaces.
#include "system.classes.hpp"
#include "system.packages.hpp"

#ifdef KQ_TEST_REGBASE

namespace kqtest::stray {
__attribute__((visibility("default"))) void Register() {
  sys::classes::RegisterComponents("Stray", {sys::classes::TComponent::StaticClass()});
}
}  // namespace kqtest::stray

namespace {
using namespace sys::packages;
constexpr TContainedUnitEntry kContains[] = {{"kqtestregbase", ufMainUnit | ufPackageUnit}};
constexpr const char* kRequires[] = {"rtl220"};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic,
                              kRuntimeVersion,
                              "kqtestregbase",
                              "Test package with a stray Register",
                              "1.0.0.0",
                              "1.0.0.0",
                              pfPackageModule,
                              3,
                              kRequires,
                              kContains,
                              {}}))

#else

namespace kqtest {
class TRegWidget : public sys::classes::TComponent {
  KQ_CLASS(TRegWidget, sys::classes::TComponent)
 public:
  using TComponent::TComponent;
};
KQ_CLASS_IMPL(TRegWidget) {}
class TRegThing : public sys::classes::TPersistent {
  KQ_CLASS(TRegThing, sys::classes::TPersistent)
};
KQ_CLASS_IMPL(TRegThing) {}
}  // namespace kqtest

namespace kqtest::reg1 {
__attribute__((visibility("default"))) void Register() {
  sys::classes::RegisterComponents("Reg One", {kqtest::TRegWidget::StaticClass()});
  sys::classes::RegisterClass(kqtest::TRegThing::StaticClass());
}
}  // namespace kqtest::reg1

namespace kqtest::reg2::deep {
__attribute__((visibility("default"))) void Register() {
  sys::classes::RegisterComponents("Reg Two", {kqtest::TRegWidget::StaticClass()});
}
}  // namespace kqtest::reg2::deep

namespace kqtest::hidden {
__attribute__((visibility("hidden"))) void Register() {
  sys::classes::RegisterComponents("Hidden", {kqtest::TRegWidget::StaticClass()});
}
// Keeps the hidden procedure referenced.
__attribute__((visibility("default"))) void (*KeepHidden)() = &Register;
}  // namespace kqtest::hidden

namespace {
using namespace sys::packages;
// Contained-unit order decides the call order: reg2.deep before reg1.
constexpr TContainedUnitEntry kContains[] = {
    {"kqtestregister", ufMainUnit | ufPackageUnit},
    {"KqTest.Reg2.Deep", 0},
    {"kqtest.hidden", 0},
    {"kqtest.stray", 0},
    {"kqtest.reg1", 0},
    {"kqtest..reg1", 0},
    {"1kqtest.reg1", 0},
};
constexpr const char* kRequires[] = {"rtl220", "kqtestregbase220"};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic,
                              kRuntimeVersion,
                              "kqtestregister",
                              "Test package with Register procedures",
                              "1.0.0.0",
                              "1.0.0.0",
                              pfPackageModule | pfDesignOnly,
                              3,
                              kRequires,
                              kContains,
                              {}}))

#endif
