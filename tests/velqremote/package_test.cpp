// The velqremote220 package: its metadata, what it exports, how it loads and registers itself.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "datasnap.provider.hpp"
#include "system.classes.hpp"
#include "system.packages.hpp"
#include "vcl.controls.hpp"
#include "vcl.kqclient.hpp"
#include "vcl.kqmidas.hpp"
#include "vcl.kqprovider.hpp"

namespace {

using namespace sys;
using namespace sys::packages;
using sys::classes::ClassGroupOf;
using vcl::kqclient::TkqClientDataSet;

// Asks the dynamic loader which loaded library holds the address of Register, a function of the
// package. The tests thus examine the very file this process is linked with and need no configured
// path.
String PackageFile() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&vcl::kqmidas::Register), &info);
  return info.dli_fname;
}

TEST(VelqremotePackage, MetadataIsThePackagesOwn) {
  TPackageInfo info = ReadPackageInfo(PackageFile());
  EXPECT_EQ(std::filesystem::path(PackageFile()).filename(), "velqremote220.so");
  EXPECT_EQ(info.Name, "velqremote");
  EXPECT_EQ(info.Description, "Tavrel Velquor XE8 Midas");
  EXPECT_EQ(info.FileVersion, "14.0.1.1");
  EXPECT_EQ(info.ProductVersion, "14.0.1.1");
  EXPECT_EQ(info.Flags & (pfRunOnly | pfDesignOnly), 0u) << "both a run-time and a design-time package";
  EXPECT_NE(info.Flags & pfNeverBuild, 0u) << "implicit rebuilding off";
  EXPECT_EQ(info.PlatformTargets, 3u);
  EXPECT_EQ(info.Requires, (std::vector<String>{"dsnap220", "velqcore220"}));
  // Names are compared in order. This list also holds the package's own unit and SysInit, which
  // the unit table checked in the load test does not, and it is ordered differently from that
  // table.
  std::vector<String> units;
  for (const auto& u : info.Contains) units.push_back(u.Name);
  EXPECT_EQ(units,
            (std::vector<String>{"velqremote", "vcl.kqprovider", "SysInit", "vcl.kqclient", "vcl.kqmidas"}));
  EXPECT_EQ(info.Contains[0].Flags, ufMainUnit | ufPackageUnit);
}

// The defined dynamic symbols of an ELF shared library, demangled.
std::set<String> Exports(const String& AFile) {
  // Reads the file into memory and walks its 64-bit ELF structures: the header at offset 0 gives
  // the section table, whose dynamic symbol section leads to the symbols and their names.
  std::ifstream in(AFile, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Copies instead of casting the pointer, since an offset into a char buffer need not be aligned
  // for the structure read from it.
  auto at = [&](std::uint64_t off, auto* out) { std::memcpy(out, f.data() + off, sizeof(*out)); };
  Elf64_Ehdr eh;
  at(0, &eh);
  // Several symbols can demangle to the same text, such as the complete-object and base-object
  // variants of one constructor. The set folds them into one entry.
  std::set<String> result;
  for (int i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    at(eh.e_shoff + i * sizeof(Elf64_Shdr), &sh);
    if (sh.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr str;
    // For a symbol table, sh_link is the index of the section holding its strings; st_name is an
    // offset into that section.
    at(eh.e_shoff + sh.sh_link * sizeof(Elf64_Shdr), &str);
    // Entry 0 of a symbol table is reserved, so counting starts at 1. With 24-byte entries, a
    // section of 240 bytes gives indices 1 to 9.
    for (std::uint64_t s = 1; s < sh.sh_size / sizeof(Elf64_Sym); ++s) {
      Elf64_Sym sym;
      at(sh.sh_offset + s * sizeof(Elf64_Sym), &sym);
      // Undefined symbols are those the library imports from others, not its exports.
      if (sym.st_shndx == SHN_UNDEF) continue;
      const char* name = f.data() + str.sh_offset + sym.st_name;
      int status = 0;
      char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
      // Names with C linkage, such as GetPackageInfoTable, do not demangle and are kept as they
      // are.
      result.insert(status == 0 ? String(d) : String(name));
      // The demangler allocates its result with malloc. On failure it returns null, which free
      // accepts.
      std::free(d);
    }
  }
  return result;
}

TEST(VelqremotePackage, ExportsExactlyItsInterface) {
  const String ds = "vcl::kqclient::TkqClientDataSet::";
  // The demangled spelling of std::string in libstdc++, needed because the demangler writes out
  // the full template and not the alias.
  const String str = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
  std::set<String> expected = {
      "Initialize",
      "Finalize",
      "GetPackageInfoTable",
      "vcl::kqclient::Initialization()",
      "vcl::kqclient::Finalization()",
      "vcl::kqprovider::Initialization()",
      "vcl::kqprovider::Finalization()",
      "vcl::kqmidas::Initialization()",
      "vcl::kqmidas::Finalization()",
      "vcl::kqmidas::Register()",
      ds + "TkqClientDataSet(sys::classes::TComponent*)",
      ds + "~TkqClientDataSet()",
      ds + "BeforeDestruction()",
      ds + "GetControlType() const",
      ds + "SetControlType(sys::classes::TStrings*)",
      ds + "GetPictureMasks() const",
      ds + "SetPictureMasks(sys::classes::TStrings*)",
      ds + "GetFieldInfo() const",
      ds + "SetOnFilter(sys::TEvent<void (data::db::TDataSet*, bool&)>)",
      ds + "kqFilterField(" + str + ")",
      ds + "DoBeforePost()",
      ds + "IsSequenced() const",
      ds + "StaticClass()",
      "vtable for vcl::kqclient::TkqClientDataSet",
      "typeinfo for vcl::kqclient::TkqClientDataSet",
      "typeinfo name for vcl::kqclient::TkqClientDataSet",
      "typeinfo for sys::TEvent<void (vcl::kqclient::TkqClientDataSet*, bool&)>",
      "typeinfo name for sys::TEvent<void (vcl::kqclient::TkqClientDataSet*, bool&)>",
      "vcl::kqprovider::TkqProvider::StaticClass()",
      "vtable for vcl::kqprovider::TkqProvider",
      "typeinfo for vcl::kqprovider::TkqProvider",
      "typeinfo name for vcl::kqprovider::TkqProvider"};
  std::set<String> actual = Exports(PackageFile());
  // Comparing in both directions names each missing and each surplus symbol, so a newly exported
  // function has to be added to the list above.
  for (const String& e : expected) EXPECT_TRUE(actual.count(e)) << "not exported: " << e;
  for (const String& a : actual) EXPECT_TRUE(expected.count(a)) << "exported but internal: " << a;
}

// A descendant declared outside the package, to show that the grouping rule reaches classes the
// package does not know.
class TMyBook : public TkqClientDataSet {
  KQ_CLASS(TMyBook, TkqClientDataSet)
 public:
  using TkqClientDataSet::TkqClientDataSet;
};
KQ_CLASS_IMPL(TMyBook) {}

// Compares the name in the package's metadata, such as "velqremote", not the file name with its
// 220 suffix.
bool Listed(const char* AName) {
  for (const auto& p : EnumPackages())
    if (p.Info.Name == AName) return true;
  return false;
}

TEST(VelqremotePackage, TheClientDataSetAndItsDescendantsJoinTheVclGroupOnce) {
  using vcl::controls::TControl;
  // This needs the class to be ungrouped at the start, so a test that loads the package must also
  // unload it, as the last one here does.
  ASSERT_EQ(ClassGroupOf(TkqClientDataSet::StaticClass()), nullptr)
      << "nothing happens before initialisation";
  {
    // Initialises the linked packages for this block only. The check after the closing brace
    // depends on its destructor having run.
    TLinkedPackages linked;
    EXPECT_EQ(ClassGroupOf(TkqClientDataSet::StaticClass()), TControl::StaticClass());
    EXPECT_EQ(ClassGroupOf(TMyBook::StaticClass()), TControl::StaticClass());
    EXPECT_EQ(ClassGroupOf(vcl::kqprovider::TkqProvider::StaticClass()), nullptr);

    // A second initialisation only counts: one rule to undo, and the class is out of the group.
    vcl::kqclient::Initialization();
    classes::UnGroupDescendentsWith(TkqClientDataSet::StaticClass(), TControl::StaticClass());
    EXPECT_EQ(ClassGroupOf(TkqClientDataSet::StaticClass()), nullptr);
    // Puts back the rule just removed by hand, so that the grouping is in place again when the
    // packages are finalised.
    classes::GroupDescendentsWith(TkqClientDataSet::StaticClass(), TControl::StaticClass());
    // Balances the extra Initialization above; the end of the block does the remaining
    // finalisation.
    vcl::kqclient::Finalization();
  }
  EXPECT_EQ(ClassGroupOf(TkqClientDataSet::StaticClass()), nullptr) << "unloading undoes the grouping";
}

TEST(VelqremotePackage, RegisterPutsOnlyTheClientDataSetOnVqAccess) {
  std::vector<std::pair<String, std::vector<TClass>>> pages;
  auto previous =
      classes::SetRegisterComponentsProc([&](const String& APage, std::span<const TClass> AClasses) {
        // The classes arrive as a span, a view that owns nothing, so they are copied to outlive
        // the call.
        pages.emplace_back(APage, std::vector<TClass>(AClasses.begin(), AClasses.end()));
      });
  vcl::kqmidas::Register();
  // Restored before the assertions: a failing ASSERT returns at once and would leave a handler
  // installed that refers to the dead local list.
  classes::SetRegisterComponentsProc(previous);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].first, "VQ Access");
  EXPECT_EQ(pages[0].second, std::vector<TClass>{TkqClientDataSet::StaticClass()});
}

TEST(VelqremotePackage, LoadsAfterItsRequiredPackagesAndInitialisesItsUnitsInOrder) {
  HMODULE module = LoadPackage(PackageFile());
  std::vector<String> order;
  for (const auto& p : EnumPackages()) order.push_back(p.Info.Name);
  // A name that is not found gets the position order.size(), so a required package that is absent
  // fails its less-than check.
  auto pos = [&](const char* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(pos("dbrtl"), pos("dsnap"));
  EXPECT_LT(pos("dsnap"), pos("velqremote"));
  EXPECT_LT(pos("velqcore"), pos("velqremote"));
  const TPackageInfoTable* table = GetPackageInfoTable(module);
  ASSERT_NE(table, nullptr);
  std::vector<String> units;
  for (const auto& u : table->Units) units.push_back(u.Name);
  // The unit table is in initialisation order, with vcl.kqclient first.
  EXPECT_EQ(units, (std::vector<String>{"vcl.kqclient", "vcl.kqprovider", "vcl.kqmidas"}));
  EXPECT_EQ(ClassGroupOf(TkqClientDataSet::StaticClass()), vcl::controls::TControl::StaticClass());
  UnloadPackage(module);
  EXPECT_FALSE(Listed("velqremote"));
  EXPECT_FALSE(Listed("dsnap")) << "its required packages go with it";
  // Unloading must also run the unit's finalisation, which takes the class out of the group again.
  EXPECT_EQ(ClassGroupOf(TkqClientDataSet::StaticClass()), nullptr);
}

}  // namespace
