// Designer Register procedures of packages: found by unit name in the package's own module, called
// in unit order with the ledger open; and the registry's list of registered classes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "system.classes.hpp"
#include "system.packages.hpp"

namespace {

using namespace sys;
using namespace sys::classes;
using namespace sys::packages;

String TestPackage(const char* AName) {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&LoadPackage), &info);
  return std::filesystem::path(info.dli_fname).parent_path().string() + "/" + AName + "220.so";
}

// Loads kqtestregister and collects what its Register procedures put on the palette.
class RegisterProcs : public ::testing::Test {
 protected:
  void SetUp() override {
    FPrevious = SetRegisterComponentsProc([this](const String& APage, std::span<const TClass> AClasses) {
      for (TClass c : AClasses) FPalette.push_back(APage + ": " + c->ClassName());
    });
    FModule = LoadPackage(TestPackage("kqtestregister"));
  }
  void TearDown() override {
    if (FModule) UnloadPackage(FModule);
    SetRegisterComponentsProc(FPrevious);
  }
  HMODULE FModule = nullptr;
  std::vector<String> FPalette;
  TRegisterComponentsProc FPrevious;
};

TEST_F(RegisterProcs, OnlyTheModulesOwnExportedProceduresAreFoundInUnitOrder) {
  std::vector<String> units;
  for (const TRegisterProc& p : FindRegisterProcs(FModule)) units.push_back(p.UnitName);
  // Not kqtest.hidden (hidden visibility), not kqtest.stray (defined by the required package),
  // not names that are no namespace.
  EXPECT_EQ(units, (std::vector<String>{"KqTest.Reg2.Deep", "kqtest.reg1"}));
  EXPECT_TRUE(FPalette.empty()) << "finding calls nothing";

  for (const TLoadedPackage& p : EnumPackages()) {
    if (p.Info.Name == "kqtestregbase") {
      EXPECT_TRUE(FindRegisterProcs(p.Module).empty());
    }
  }
}

TEST_F(RegisterProcs, CallingRunsThemInOrderAndUnloadingUndoesTheirRegistrations) {
  CallRegisterProcs(FModule);
  EXPECT_EQ(FPalette, (std::vector<String>{"Reg Two: TRegWidget", "Reg One: TRegWidget"}));
  TClass thing = GetClass("TRegThing");
  ASSERT_NE(thing, nullptr);
  auto registered = GetRegisteredClasses();
  EXPECT_NE(std::find(registered.begin(), registered.end(), TRegisteredClass{thing, nullptr, true}),
            registered.end());
  EXPECT_FALSE(PackageInitializing()) << "the ledger is closed again";

  UnloadPackage(FModule);
  FModule = nullptr;
  EXPECT_EQ(GetClass("TRegThing"), nullptr) << "the Register procedure's registration is undone";
}

TEST_F(RegisterProcs, AModuleThatIsNoLoadedPackageIsRefused) {
  for (HMODULE module : {static_cast<HMODULE>(nullptr), dlopen(nullptr, RTLD_NOW)}) {
    try {
      FindRegisterProcs(module);
      ADD_FAILURE() << "no exception";
    } catch (const EPackageError& e) {
      EXPECT_STREQ(e.what(), "Cannot find Register procedures: the module is not a loaded package");
    }
    EXPECT_THROW(CallRegisterProcs(module), EPackageError);
  }
}

class TListedA : public TPersistent {
  KQ_CLASS(TListedA, TPersistent)
};
KQ_CLASS_IMPL(TListedA) {}
class TListedB : public TListedA {
  KQ_CLASS(TListedB, TListedA)
};
KQ_CLASS_IMPL(TListedB) {}
namespace other {
class TListedB : public TPersistent {
  KQ_CLASS(TListedB, TPersistent)
};
KQ_CLASS_IMPL(TListedB) {}
}  // namespace other

// Registration order, groups, and which of two same-named classes a lookup finds.
TEST(RegisteredClasses, ListInRegistrationOrderWithGroupAndVisibility) {
  auto ours = [] {
    std::vector<TRegisteredClass> result;
    for (const TRegisteredClass& r : GetRegisteredClasses())
      if (String(r.Class->ClassName()).starts_with("TListed")) result.push_back(r);
    return result;
  };
  TClass a = TListedA::StaticClass(), b = TListedB::StaticClass(), ob = other::TListedB::StaticClass();
  RegisterClass(b);
  RegisterClass(a);
  EXPECT_EQ(ours(), (std::vector<TRegisteredClass>{{b, nullptr, true}, {a, nullptr, true}}));

  StartClassGroup(a);
  StartClassGroup(ob);
  RegisterClass(ob);  // allowed: the two TListedB are in different groups
  TClass previous = ActivateClassGroup(a);
  EXPECT_EQ(ours(), (std::vector<TRegisteredClass>{{b, a, true}, {a, a, true}, {ob, ob, false}}));
  ActivateClassGroup(ob);
  EXPECT_EQ(ours(), (std::vector<TRegisteredClass>{{b, a, false}, {a, a, false}, {ob, ob, true}}));

  RegisterClass(b);  // a second registration keeps the first place
  UnRegisterClass(b);
  EXPECT_EQ(ours().front().Class, b);
  UnRegisterClasses({b, a, ob});
  RemoveClassGroup(ob);
  RemoveClassGroup(a);
  EXPECT_TRUE(ours().empty());
  if (previous) ActivateClassGroup(previous);
}

}  // namespace
