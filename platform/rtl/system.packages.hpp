// system.packages.hpp: loadable packages. A package is a shared library with the framework's entry
// points (Initialize, Finalize, GetPackageInfoTable, with C linkage), a package info table (name,
// description, versions, flags, required packages, contained units, unit initialisation order) and
// the same metadata in an ELF note, so that it can be inspected and checked before any of its code
// runs. Units count their initialisations and do their work only on the first one.
//
// A package unit declares its table once with KQ_PACKAGE (below) and links the SysInit object
// (platform/rtl/sysinit), which provides Initialize and Finalize.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "system.hpp"

namespace sys::packages {

// Package flags (the framework's values).
inline constexpr std::uint32_t pfNeverBuild = 0x1;
inline constexpr std::uint32_t pfDesignOnly = 0x2;
inline constexpr std::uint32_t pfRunOnly = 0x4;
inline constexpr std::uint32_t pfIgnoreDupUnits = 0x8;
inline constexpr std::uint32_t pfPackageModule = 0x40000000;
inline constexpr std::uint32_t pfLibraryModule = 0x80000000;

// Unit flags.
inline constexpr std::uint8_t ufMainUnit = 0x1;
inline constexpr std::uint8_t ufPackageUnit = 0x2;
inline constexpr std::uint8_t ufWeakUnit = 0x4;
inline constexpr std::uint8_t ufOrgWeakUnit = 0x8;
inline constexpr std::uint8_t ufImplicitUnit = 0x10;

inline constexpr std::uint32_t kPackageMagic = 0x4B50514Bu;  // "KQPK"
inline constexpr std::uint32_t kRuntimeVersion = 220;

// One unit's initialisation and finalisation, in the order the package initialises them.
struct TUnitInitEntry {
  const char* Name;
  void (*Initialization)();
  void (*Finalization)();
};

// A unit the package contains, in the package's own order, with its unit flags.
struct TContainedUnitEntry {
  const char* Name;
  std::uint8_t Flags;
};

// The table GetPackageInfoTable returns: constant data, checked before the package is used.
struct TPackageInfoTable {
  std::uint32_t Magic;
  std::uint32_t RuntimeVersion;
  const char* Name;
  const char* Description;
  const char* FileVersion;
  const char* ProductVersion;
  std::uint32_t Flags;
  std::uint32_t PlatformTargets;
  std::span<const char* const> Requires;
  std::span<const TContainedUnitEntry> Contains;
  std::span<const TUnitInitEntry> Units;
};

// The metadata as plain values, from a loaded table or from a file's note.
struct TContainedUnit {
  String Name;
  std::uint8_t Flags = 0;
  bool operator==(const TContainedUnit&) const = default;
};
struct TPackageInfo {
  String Name;
  String Description;
  String FileVersion;
  String ProductVersion;
  std::uint32_t Flags = 0;
  std::uint32_t PlatformTargets = 0;
  std::vector<String> Requires;
  std::vector<TContainedUnit> Contains;
  bool operator==(const TPackageInfo&) const = default;
};

RTL_API TPackageInfo PackageInfoOf(const TPackageInfoTable& ATable);
// Reads the package note of a file without loading it. Raises EPackageError naming the file when it
// cannot be read, is not an ELF shared object, or carries no package note (not a package).
RTL_API TPackageInfo ReadPackageInfo(const String& AFileName);

// ---------------------------------------------------------------------------------------------
// Loading.

using HMODULE = void*;

// Directories searched for a package named without a path (after the folder of the package that
// requires it, and before the folder holding rtl220 itself).
RTL_API void SetPackageSearchPath(std::vector<String> ADirectories);
RTL_API const std::vector<String>& PackageSearchPath();

// Loads a package: its required packages first (each loaded once and counted), then the package,
// whose units are initialised in order. Loading a loaded package again only counts.
// Raises EPackageError naming the file and the reason. When a unit raises, the units already
// initialised are finalised in reverse and its exception reaches the caller; the module then stays
// mapped (the exception may live in it) but is not a loaded package.
RTL_API HMODULE LoadPackage(const String& AFileName);
// Finalises the package's units in reverse, undoes what they registered, unloads the module, then
// releases its required packages.
RTL_API void UnloadPackage(HMODULE AModule);

struct TLoadedPackage {
  HMODULE Module;
  String FileName;
  TPackageInfo Info;
  int LoadCount;
};
// Loaded packages in load order (required ones before those requiring them).
RTL_API std::vector<TLoadedPackage> EnumPackages();
RTL_API const TPackageInfoTable* GetPackageInfoTable(HMODULE AModule);

// Designer registration procedures. The unit `a.b` of a package declares its procedure as
// `void a::b::Register()` (the namespace is the unit name in lower case) with default visibility;
// the designer host calls it after loading the package.
struct TRegisterProc {
  String UnitName;
  void (*Proc)();
};
// The Register procedures that AModule itself defines (not those of packages it requires), in the
// order of its contained units. Raises EPackageError when AModule is not a loaded package.
RTL_API std::vector<TRegisterProc> FindRegisterProcs(HMODULE AModule);
// Calls them in that order with the package's ledger open, so that what they register is undone
// when the package is unloaded. An exception from one stops the rest and reaches the caller.
RTL_API void CallRegisterProcs(HMODULE AModule);

// Packages linked into the executable are initialised here, once, in dependency order; the returned
// guard finalises them in reverse when it is destroyed. A program that links packages directly
// keeps one in main().
class RTL_API TLinkedPackages {
 public:
  TLinkedPackages();
  ~TLinkedPackages();
  TLinkedPackages(const TLinkedPackages&) = delete;
  TLinkedPackages& operator=(const TLinkedPackages&) = delete;

 private:
  std::vector<HMODULE> FModules;
};

// ---------------------------------------------------------------------------------------------
// The ledger: what a package's units register while they initialise is recorded with an action
// that undoes it; unloading the package runs those actions in reverse.

// True while some package's units are being initialised (or its Register procedures called).
RTL_API bool PackageInitializing() noexcept;
// Records an undo action for the package being initialised; does nothing outside initialisation.
RTL_API void RecordUndo(std::function<void()> AUndo);

// The module's side of the entry points, called by SysInit.
RTL_API void InitializePackage(const TPackageInfoTable& ATable, int& AInitCount);
RTL_API void FinalizePackage(const TPackageInfoTable& ATable, int& AInitCount) noexcept;

// ---------------------------------------------------------------------------------------------
// Compile-time construction of the note: the table's metadata as NUL-terminated text items
// ("KQPK", runtime version, name, description, file version, product version, flags and targets in
// hex, the required packages, "", then pairs of unit name and unit flags in hex, ""), placed in an
// ELF note of type 1 named "KQPK" in the section .note.kqpackage.

namespace detail {

struct TNoteWriter {
  char* Out;  // null: only count
  std::size_t Size = 0;
  constexpr void Put(char c) {
    if (Out) Out[Size] = c;
    ++Size;
  }
  constexpr void Item(const char* AText) {
    while (*AText) Put(*AText++);
    Put('\0');
  }
  constexpr void Hex(std::uint32_t AValue) {
    char digits[8] = {};
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[AValue & 15u];
      AValue >>= 4;
    } while (AValue);
    while (n) Put(digits[--n]);
    Put('\0');
  }
  constexpr void Table(const TPackageInfoTable& T) {
    Item("KQPK");
    Hex(T.RuntimeVersion);
    Item(T.Name);
    Item(T.Description);
    Item(T.FileVersion);
    Item(T.ProductVersion);
    Hex(T.Flags);
    Hex(T.PlatformTargets);
    for (const char* r : T.Requires) Item(r);
    Put('\0');
    for (const TContainedUnitEntry& u : T.Contains) {
      Item(u.Name);
      Hex(u.Flags);
    }
    Put('\0');
  }
};

constexpr std::size_t NotePayloadSize(const TPackageInfoTable& ATable) {
  TNoteWriter w{nullptr};
  w.Table(ATable);
  return w.Size;
}

template <std::size_t N>
struct TNote {
  std::uint32_t NameSize = 5;
  std::uint32_t DescSize = N;
  std::uint32_t Type = 1;
  char Name[8] = {'K', 'Q', 'P', 'K', '\0', '\0', '\0', '\0'};
  char Desc[(N + 3) / 4 * 4] = {};
};

template <std::size_t N>
constexpr TNote<N> MakeNote(const TPackageInfoTable& ATable) {
  TNote<N> note;
  TNoteWriter w{note.Desc};
  w.Table(ATable);
  return note;
}

inline void CallUnitProc(std::nullptr_t) noexcept {}
inline void CallUnitProc(void (*AProc)()) {
  AProc();
}

}  // namespace detail

}  // namespace sys::packages

// A unit's counted initialisation and finalisation. Inside the unit's namespace,
//   KQ_UNIT(VELQREMOTE_API, InitProc, FinitProc)     (either may be nullptr)
// defines Initialization() and Finalization(): the work runs on the first initialisation and on
// the finalisation that balances it; repeated calls in between only count.
#define KQ_UNIT(Api, InitProc, FinitProc)                       \
  namespace {                                                   \
  int kqUnitInitCount = 0;                                      \
  }                                                             \
  Api void Initialization() {                                   \
    if (kqUnitInitCount++ != 0) return;                         \
    try {                                                       \
      ::sys::packages::detail::CallUnitProc(InitProc);          \
    } catch (...) {                                             \
      --kqUnitInitCount;                                        \
      throw;                                                    \
    }                                                           \
  }                                                             \
  Api void Finalization() {                                     \
    if (kqUnitInitCount == 0 || --kqUnitInitCount != 0) return; \
    ::sys::packages::detail::CallUnitProc(FinitProc);           \
  }

// Defines the package's table (a constexpr TPackageInfoTable expression), its note and the
// exported GetPackageInfoTable. Place it once, at namespace scope, in the package unit.
#define KQ_PACKAGE(TableExpr)                                                                             \
  namespace {                                                                                             \
  constexpr ::sys::packages::TPackageInfoTable kqPackageTable = TableExpr;                                \
  [[gnu::used, gnu::section(".note.kqpackage")]] alignas(4) constexpr auto kqPackageNote =                \
      ::sys::packages::detail::MakeNote<::sys::packages::detail::NotePayloadSize(kqPackageTable)>(        \
          kqPackageTable);                                                                                \
  }                                                                                                       \
  __attribute__((visibility("hidden"))) const ::sys::packages::TPackageInfoTable* KqModulePackageInfo() { \
    return &kqPackageTable;                                                                               \
  }                                                                                                       \
  extern "C" __attribute__((visibility("default"))) const ::sys::packages::TPackageInfoTable*             \
  GetPackageInfoTable() {                                                                                 \
    return &kqPackageTable;                                                                               \
  }
