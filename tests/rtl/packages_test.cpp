// Loadable packages: metadata read without loading, load order of required packages, unit
// initialisation order and counting, the ledger, and every load failure.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "system.classes.hpp"
#include "system.packages.hpp"

namespace {

using namespace sys;
using namespace sys::packages;

// dladdr maps the address of LoadPackage to the file of the module that holds it, so test packages
// are sought beside that module whatever the current directory is.
String BinDir() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&LoadPackage), &info);
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

// "kqtestbase" becomes <that directory>/kqtestbase220.so.
String PackageFile(const char* AName) {
  return BinDir() + "/" + AName + "220.so";
}

// dlsym on a handle also searches the libraries that module depends on, so the handle of a
// dependent package serves as well as that of the base. A missing symbol gives an empty text
// instead of a call through null.
String LogOf(HMODULE AModule) {
  auto text = reinterpret_cast<const char* (*)()>(dlsym(AModule, "KqTestLogText"));
  return text ? text() : "";
}

// Turns the outcome of a load into text that can be compared. A success gives "loaded" and is not
// unloaded here; an exception of another type passes through and fails the test.
String ErrorOf(const String& AFile) {
  try {
    LoadPackage(AFile);
  } catch (const EPackageError& e) {
    return e.Message();
  }
  return "loaded";
}

TEST(Packages, MetadataReadsFromTheFileWithoutLoadingIt) {
  TPackageInfo info = ReadPackageInfo(PackageFile("kqtestbase"));
  EXPECT_EQ(info.Name, "kqtestbase");
  EXPECT_EQ(info.Description, "Test base package");
  EXPECT_EQ(info.FileVersion, "1.2.3.4");
  EXPECT_EQ(info.ProductVersion, "1.2.3.5");
  EXPECT_EQ(info.Flags, pfPackageModule);
  EXPECT_EQ(info.PlatformTargets, 3u);
  EXPECT_EQ(info.Requires, std::vector<String>{"rtl220"});
  ASSERT_EQ(info.Contains.size(), 3u);
  EXPECT_EQ(info.Contains[0].Name, "kqtestbase");
  EXPECT_EQ(info.Contains[0].Flags, ufMainUnit | ufPackageUnit);
  EXPECT_EQ(info.Contains[2].Name, "base2");
  // Reading the metadata must not enter the package in the list of loaded ones.
  for (const auto& p : EnumPackages()) EXPECT_EQ(p.Info.Name == "kqtestbase", false);
}

TEST(Packages, LoadsRequiredFirstInitialisesInOrderAndUnloadsInReverse) {
  HMODULE top = LoadPackage(PackageFile("kqtesttop"));
  auto loaded = EnumPackages();
  std::vector<String> names;
  for (const auto& p : loaded) names.push_back(p.Info.Name);
  // A missing name gives names.size(), so the ASSERT_LT below proves that kqtesttop is present.
  // The two comparisons after it then prove the same for rtl and kqtestbase, since each position
  // must be below the next.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  ASSERT_LT(pos("kqtesttop"), static_cast<long>(names.size()));
  EXPECT_LT(pos("rtl"), pos("kqtestbase"));
  EXPECT_LT(pos("kqtestbase"), pos("kqtesttop"));
  EXPECT_EQ(LogOf(top), "init base1;init base2;init kqtesttop1;init kqtesttop2;");

  // This load raises the count for top to two, so the first UnloadPackage below finalises nothing
  // and the second one does the work.
  EXPECT_EQ(LoadPackage("kqtesttop220.so"), top) << "a bare name is found beside the runtime";
  EXPECT_EQ(LogOf(top), "init base1;init base2;init kqtesttop1;init kqtesttop2;")
      << "a second load only counts";
  UnloadPackage(top);
  EXPECT_EQ(LogOf(top), "init base1;init base2;init kqtesttop1;init kqtesttop2;");

  HMODULE base = LoadPackage(PackageFile("kqtestbase"));  // keeps the log alive after top goes
  // The last hold on top goes, so its units finalise, top2 before top1. The log must now be read
  // through base, because the handle in top is no longer valid.
  UnloadPackage(top);
  EXPECT_EQ(LogOf(base),
            "init base1;init base2;init kqtesttop1;init kqtesttop2;finit kqtesttop2;finit kqtesttop1;");
  // The class registration belongs to kqtestbase, so it lasts while base is held and goes with the
  // unload below.
  EXPECT_NE(classes::GetClass("TKqTestThing"), nullptr);
  UnloadPackage(base);
  EXPECT_EQ(classes::GetClass("TKqTestThing"), nullptr) << "the ledger undoes the package's registrations";
  for (const auto& p : EnumPackages()) EXPECT_NE(p.Info.Name, "kqtestbase");
}

TEST(Packages, AFailingUnitFinalisesWhatStartedAndLeavesNothingLoaded) {
  // Loaded first and held to the end, so that the log can still be read after the failed load has
  // released everything of its own.
  HMODULE base = LoadPackage(PackageFile("kqtestbase"));
  try {
    LoadPackage(PackageFile("kqtestfail"));
    FAIL() << "the failing unit must stop the load";
  } catch (const EPackageError&) {
    FAIL() << "the unit's own exception must reach the caller";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "unit top2 cannot start");
  }
  // There is no entry for unit 2 at all: its Init threw before logging, and a unit that did not
  // start is not finalised.
  EXPECT_EQ(LogOf(base), "init base1;init base2;init kqtestfail1;finit kqtestfail1;");
  for (const auto& p : EnumPackages()) EXPECT_NE(p.Info.Name, "kqtestfail");
  UnloadPackage(base);
}

TEST(Packages, FailuresNameTheFileAndTheReason) {
  std::filesystem::path text = std::filesystem::temp_directory_path() / "kq_not_elf220.so";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a load opens it.
  std::ofstream(text) << "not a library";
  struct Case {
    String File;
    // Matched as a substring. The first two cases give the whole message, the others just the
    // reason that follows the file name.
    String Expected;
  } cases[] = {
      {"kqnosuch220.so", "Cannot load package kqnosuch220.so: file not found"},
      {text.string(), "Cannot load package " + text.string() + ": it is not an ELF file"},
      {BinDir() + "/rtl_tests", ": it is not a package (no package note)"},
      {PackageFile("kqtestorphan"), ": required package kqmissing220 could not be loaded"},
      {PackageFile("kqtestnoinit"), ": entry point Initialize is missing"},
  };
  // The streamed ErrorOf runs when the check fails, and loads the file a second time to show the
  // full message.
  for (const Case& c : cases) EXPECT_NE(ErrorOf(c.File).find(c.Expected), String::npos) << ErrorOf(c.File);
  std::filesystem::remove(text);
  for (const auto& p : EnumPackages())
    EXPECT_NE(p.Info.Name, "kqtestbase") << "a failed load releases what it loaded";
}

TEST(Packages, UnitsCountTheirInitialisations) {
  int count = 0;
  // Static so that the lambdas below can use the counters without a capture; a lambda with a
  // capture would not convert to the plain function pointers of the unit table.
  static int inits = 0;
  static int finits = 0;
  static const TUnitInitEntry units[] = {{"u", [] { ++inits; }, [] { ++finits; }}};
  TPackageInfoTable table{kPackageMagic, kRuntimeVersion, "t", "", "", "", pfPackageModule, 0, {}, {}, units};
  // The count belongs to the caller and goes 1, 2, 1, 0 over the first four calls. inits stays at
  // 1 after the second call, and finits turns to 1 at the fourth. The fifth call finds zero and
  // must not finalise again.
  InitializePackage(table, count);
  InitializePackage(table, count);
  EXPECT_EQ(inits, 1);
  FinalizePackage(table, count);
  EXPECT_EQ(finits, 0);
  FinalizePackage(table, count);
  FinalizePackage(table, count);
  EXPECT_EQ(finits, 1);
}

}  // namespace

namespace {

bool Listed(const char* AName) {
  for (const auto& p : sys::packages::EnumPackages())
    if (p.Info.Name == AName) return true;
  return false;
}

TEST(Packages, LinkedPackagesInitialiseOnceForTheProgram) {
  // Needs a process in which no earlier test has left a package loaded.
  ASSERT_FALSE(Listed("rtl"));
  {
    // The inner scope sets how long the program holds its linked packages: they are listed from
    // construction and gone after the closing brace.
    sys::packages::TLinkedPackages linked;
    EXPECT_TRUE(Listed("rtl"));
    // kqtestbase requires rtl, so this load and unload takes and gives back a second hold on it.
    // The program's own hold has to survive that.
    sys::packages::HMODULE base = sys::packages::LoadPackage(PackageFile("kqtestbase"));
    sys::packages::UnloadPackage(base);
    EXPECT_TRUE(Listed("rtl")) << "a linked package stays while the program holds it";
  }
  EXPECT_FALSE(Listed("rtl"));
}

}  // namespace
