// system.packages.cpp: the package loader, the package note reader, unit initialisation counting
// and the ledger that undoes a package's registrations when it is unloaded.
#include "system.packages.hpp"

#include "system.classes.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace sys::packages {

namespace {

namespace fs = std::filesystem;

// The shared exit for load and note errors. Because it is [[noreturn]], functions such as
// ResolvePackageFile and ReadPackageInfo can end on it without returning a value.
[[noreturn]] void Fail(const String& AFileName, const String& AReason) {
  throw EPackageError("Cannot load package " + AFileName + ": " + AReason);
}

// --- the note ------------------------------------------------------------------------------

// Reads NUL-terminated items out of the note payload, refusing to run past its end.
class TPayloadReader {
 public:
  // Holds a view and a reference rather than copies, so the payload and the file name must both
  // outlive the reader.
  TPayloadReader(std::string_view AData, const String& AFileName) : FData(AData), FFileName(AFileName) {}
  // Takes the text from FPos up to the next NUL and steps past that NUL. Two NULs in a row
  // therefore yield an empty item, which List and ParsePayload take as the end of a list.
  String Item() {
    std::size_t end = FData.find('\0', FPos);
    if (end == std::string_view::npos) Fail(FFileName, "its package note is truncated");
    String item(FData.substr(FPos, end - FPos));
    FPos = end + 1;
    return item;
  }
  // Accepts one to eight lower-case hex digits, so the value cannot overflow 32 bits. For "dc" the
  // loop gives 13, then 13 * 16 + 12 = 220. An empty item, a capital letter or a sign raises.
  std::uint32_t Hex() {
    String text = Item();
    if (text.empty() || text.size() > 8) Fail(FFileName, "its package note holds a bad number");
    std::uint32_t value = 0;
    for (char c : text) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) Fail(FFileName, "its package note holds a bad number");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }
  std::vector<String> List() {
    std::vector<String> items;
    for (String s = Item(); !s.empty(); s = Item()) items.push_back(std::move(s));
    return items;
  }

 private:
  std::string_view FData;
  const String& FFileName;
  std::size_t FPos = 0;
};

// The order of the reads is the format itself: it must stay in step with
// detail::TNoteWriter::Table, which writes the items. A field added on one side alone shifts
// everything after it.
TPackageInfo ParsePayload(std::string_view APayload, const String& AFileName) {
  TPayloadReader r(APayload, AFileName);
  if (r.Item() != "KQPK") Fail(AFileName, "its package note has a bad signature");
  std::uint32_t version = r.Hex();
  // Compared before anything else is read, so a note from another runtime version is refused
  // before its remaining items are interpreted.
  if (version != kRuntimeVersion)
    Fail(AFileName, "it was built for runtime version " + std::to_string(version) + ", not " +
                        std::to_string(kRuntimeVersion));
  TPackageInfo info;
  info.Name = r.Item();
  info.Description = r.Item();
  info.FileVersion = r.Item();
  info.ProductVersion = r.Item();
  info.Flags = r.Hex();
  info.PlatformTargets = r.Hex();
  info.Requires = r.List();
  // Unit names and flags alternate until an empty name. The flags arrive as a 32-bit number and
  // are limited to 255 first, so the narrowing cast loses nothing.
  for (String name = r.Item(); !name.empty(); name = r.Item()) {
    std::uint32_t flags = r.Hex();
    if (flags > 0xFF) Fail(AFileName, "its package note holds bad unit flags");
    info.Contains.push_back({std::move(name), static_cast<std::uint8_t>(flags)});
  }
  return info;
}

template <class T>
T ReadAt(const std::vector<char>& AFile, std::uint64_t AOffset, const String& AFileName) {
  // Testing the offset first keeps the unsigned subtraction from wrapping round to a huge
  // remainder when the offset lies beyond the end.
  if (AOffset > AFile.size() || AFile.size() - AOffset < sizeof(T))
    Fail(AFileName, "it is a truncated ELF file");
  T value;
  // Copied rather than cast to a pointer, since an offset taken from the file need not be aligned
  // for T.
  std::memcpy(&value, AFile.data() + AOffset, sizeof(T));
  return value;
}

// --- the loaded packages -------------------------------------------------------------------

struct TPackageRecord {
  HMODULE Module = nullptr;
  String FileName;  // canonical path
  TPackageInfo Info;
  const TPackageInfoTable* Table = nullptr;
  // Stays null until Initialize has succeeded, because AddInitialized's callers assign it from the
  // result.
  void (*Finalize)() = nullptr;
  // One count for each load, whether asked for directly or by a package that requires this one. A
  // package loaded once by the host and required by one other stands at 2, and survives the first
  // release.
  int LoadCount = 0;
  bool Linked = false;  // part of the executable: finalised by TLinkedPackages, never dlclose'd
  // Holds one counted load per entry, given back when this package goes. It stays empty for linked
  // packages, whose order of release comes from TLinkedPackages::FModules.
  std::vector<HMODULE> Required;
  std::vector<std::function<void()>> Ledger;
};

struct TState {
  // Recursive because unit initialisation and Register procedures run with the lock held and may
  // call back into this API on the same thread. CallRegisterProcs itself also calls
  // FindRegisterProcs under it.
  std::recursive_mutex Lock;
  std::vector<std::unique_ptr<TPackageRecord>> Packages;  // load order
  // A stack, since one package's initialisation may load another. RecordUndo writes to the top
  // entry, so each registration goes to the innermost package being initialised.
  std::vector<TPackageRecord*> Initializing;
  std::vector<String> SearchPath;
  std::vector<HMODULE> Failed;  // mapped, but their initialisation raised: never used again
};

TState& State() {
  static TState* state = new TState;  // outlives every module's static destructors
  return *state;
}

TPackageRecord* FindByModule(HMODULE AModule) {
  for (auto& p : State().Packages)
    if (p->Module == AModule) return p.get();
  return nullptr;
}

// Compares plain text, so callers must pass a path already made canonical; otherwise a symbolic
// link or a relative path would look like a different package.
TPackageRecord* FindByFile(const String& ACanonical) {
  for (auto& p : State().Packages)
    if (p->FileName == ACanonical) return p.get();
  return nullptr;
}

String RuntimeFolder() {
  Dl_info info{};
  // Asks the dynamic linker which module contains LoadPackage, and so finds the folder of the
  // library this code was loaded from.
  if (dladdr(reinterpret_cast<void*>(&LoadPackage), &info) && info.dli_fname)
    return fs::path(info.dli_fname).parent_path().string();
  return String();
}

// A name with a folder is taken as it is; a bare name is looked for beside the package that
// requires it, on the search path, then beside the runtime.
String ResolvePackageFile(const String& AFileName, const String& ARequiringFolder) {
  if (AFileName.find('/') != String::npos) return AFileName;
  std::vector<String> folders;
  if (!ARequiringFolder.empty()) folders.push_back(ARequiringFolder);
  folders.insert(folders.end(), State().SearchPath.begin(), State().SearchPath.end());
  folders.push_back(RuntimeFolder());
  // The first folder holding a regular file of that name wins. The error_code overload turns an
  // unreadable or absent folder into a plain miss, so the search goes on.
  for (const String& folder : folders) {
    fs::path candidate = fs::path(folder) / AFileName;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  Fail(AFileName, "file not found");
}

void RunLedger(TPackageRecord& ARecord) noexcept {
  while (!ARecord.Ledger.empty()) {
    // The action is taken off the ledger before it runs, so one that throws is not tried again and
    // the loop still ends. Going from the back undoes later registrations before the earlier ones
    // they may build on.
    std::function<void()> undo = std::move(ARecord.Ledger.back());
    ARecord.Ledger.pop_back();
    try {
      undo();
    } catch (...) {
      // Undoing must go on for the rest; a failing undo leaves only its own registration behind.
    }
  }
}

void ReleasePackage(TPackageRecord* ARecord) noexcept;

void ReleaseRequired(const std::vector<HMODULE>& AModules) noexcept {
  // Goes backwards through the load order. A module no longer listed is skipped.
  for (auto it = AModules.rbegin(); it != AModules.rend(); ++it)
    if (TPackageRecord* r = FindByModule(*it)) ReleasePackage(r);
}

void ReleasePackage(TPackageRecord* ARecord) noexcept {
  if (--ARecord->LoadCount > 0) return;
  // The order matters from here on: finalisers and undo actions may be code inside the module, so
  // both must finish before dlclose unmaps it.
  if (ARecord->Finalize) ARecord->Finalize();
  RunLedger(*ARecord);
  // Moved out because erasing the list entry below destroys the record, while the required
  // packages are released after that, once nothing in this module can still call them.
  std::vector<HMODULE> required = std::move(ARecord->Required);
  if (!ARecord->Linked && ARecord->Module) dlclose(ARecord->Module);
  auto& list = State().Packages;
  list.erase(std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == ARecord; }));
  ReleaseRequired(required);
}

// Runs the module's Initialize with its ledger open; on failure everything it did is undone.
void InitializeRecord(TPackageRecord& ARecord, void (*AInitialize)()) {
  // While the record is on the stack, RecordUndo adds to its ledger. Both the normal and the
  // failing path must pop it, or later registrations would land on the wrong package.
  State().Initializing.push_back(&ARecord);
  try {
    AInitialize();
  } catch (...) {
    State().Initializing.pop_back();
    RunLedger(ARecord);
    throw;
  }
  State().Initializing.pop_back();
}

// Lists the package and runs its units' initialisation; a package whose initialisation raises is
// taken off the list again.
TPackageRecord& AddInitialized(std::unique_ptr<TPackageRecord> ARecord, void (*AInitialize)()) {
  // The reference is taken before ownership moves into the list. It stays valid when the vector
  // grows, since the vector moves the unique_ptr and not the record.
  TPackageRecord& record = *ARecord;
  State().Packages.push_back(std::move(ARecord));
  try {
    InitializeRecord(record, AInitialize);
  } catch (...) {
    State().Packages.pop_back();
    throw;
  }
  return record;
}

// A symbol the module defines itself: dlsym also searches the module's dependencies, and every
// package defines the same entry points.
template <class F>
F Symbol(HMODULE AModule, const char* AName) {
  // A symbol found in a dependency has another module's base address in dli_fbase, so the
  // comparison below turns it into null. Without that, a package lacking Finalize could be given
  // the one of a package it requires.
  void* sym = dlsym(AModule, AName);
  link_map* map = nullptr;
  Dl_info where{};
  if (!sym || dlinfo(AModule, RTLD_DI_LINKMAP, &map) != 0 || !dladdr(sym, &where) ||
      where.dli_fbase != reinterpret_cast<void*>(map->l_addr))
    return nullptr;
  return reinterpret_cast<F>(sym);
}

HMODULE LoadPackageFrom(const String& AFileName, const String& ARequiringFolder) {
  String file = ResolvePackageFile(AFileName, ARequiringFolder);
  std::error_code ec;
  String canonical = fs::canonical(file, ec).string();
  if (ec) Fail(file, ec.message());
  // Loading again raises the count of this package alone. Its required packages were counted at
  // the first load and are released once, when this count reaches zero.
  if (TPackageRecord* loaded = FindByFile(canonical)) {
    ++loaded->LoadCount;
    return loaded->Module;
  }

  auto record = std::make_unique<TPackageRecord>();
  record->FileName = canonical;
  // Read from the file's note, so a wrong runtime version or a missing package mark is reported
  // before dlopen runs any of the module's code.
  record->Info = ReadPackageInfo(canonical);
  if (!(record->Info.Flags & pfPackageModule)) Fail(canonical, "it is not marked as a package");

  String folder = fs::path(canonical).parent_path().string();
  std::vector<HMODULE> required;
  // Covers the whole rest of the load, so a failure at any step gives back the required packages
  // counted so far.
  try {
    for (const String& name : record->Info.Requires) {
      try {
        // The requiring package's own folder is searched first. An EPackageError is wrapped with
        // this package's name, so nested failures read as a chain; other exceptions, such as one
        // raised by a unit, pass through unchanged.
        required.push_back(LoadPackageFrom(name + ".so", folder));
      } catch (const EPackageError& e) {
        Fail(canonical, "required package " + name + " could not be loaded (" + e.Message() + ")");
      }
    }

    // Clears any older error text, so that the message used below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call. RTLD_GLOBAL
    // offers this package's symbols to the packages loaded after it, which is why the required
    // ones go first.
    HMODULE module = dlopen(canonical.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) Fail(canonical, dlerror());
    auto getTable = Symbol<const TPackageInfoTable* (*)()>(module, "GetPackageInfoTable");
    auto initialize = Symbol<void (*)()>(module, "Initialize");
    auto finalize = Symbol<void (*)()>(module, "Finalize");
    const char* missing = !getTable     ? "GetPackageInfoTable"
                          : !initialize ? "Initialize"
                          : !finalize   ? "Finalize"
                                        : nullptr;
    const TPackageInfoTable* table = missing ? nullptr : getTable();
    // The missing test must come first, because table is null when an entry point is absent.
    // Comparing the whole TPackageInfo shows that the mapped table agrees with the note checked
    // earlier.
    if (missing || table->Magic != kPackageMagic || PackageInfoOf(*table) != record->Info) {
      dlclose(module);
      Fail(canonical, missing ? String("entry point ") + missing + " is missing"
                              : String("its package info table does not match its note"));
    }
    record->Module = module;
    record->Table = table;
    record->LoadCount = 1;
    // Copied, not moved: if initialisation raises, the record is destroyed and the outer handler
    // still needs this list to release the packages.
    record->Required = required;
    try {
      AddInitialized(std::move(record), initialize).Finalize = finalize;
    } catch (...) {
      // The module stays mapped: the exception in flight may be of a class, or carry a destructor,
      // that lives in it.
      State().Failed.push_back(module);
      throw;
    }
    return module;
  } catch (...) {
    ReleaseRequired(required);
    throw;
  }
}

}  // namespace

// Copies every text, so the result stays usable after the module is unmapped. Magic,
// RuntimeVersion and Units are left out, and the text pointers must not be null.
TPackageInfo PackageInfoOf(const TPackageInfoTable& ATable) {
  TPackageInfo info;
  info.Name = ATable.Name;
  info.Description = ATable.Description;
  info.FileVersion = ATable.FileVersion;
  info.ProductVersion = ATable.ProductVersion;
  info.Flags = ATable.Flags;
  info.PlatformTargets = ATable.PlatformTargets;
  for (const char* r : ATable.Requires) info.Requires.emplace_back(r);
  for (const TContainedUnitEntry& u : ATable.Contains) info.Contains.push_back({u.Name, u.Flags});
  return info;
}

TPackageInfo ReadPackageInfo(const String& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) Fail(AFileName, std::strerror(errno));
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size test comes first, so the signature comparison cannot read past a very short file.
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
    Fail(AFileName, "it is not an ELF file");
  auto ehdr = ReadAt<Elf64_Ehdr>(file, 0, AFileName);
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS64 || ehdr.e_type != ET_DYN)
    Fail(AFileName, "it is not a shared library");
  // A string table index below the section count also rules out an empty section table.
  if (ehdr.e_shentsize != sizeof(Elf64_Shdr) || ehdr.e_shstrndx >= ehdr.e_shnum)
    Fail(AFileName, "its section table is damaged");
  auto strtab =
      ReadAt<Elf64_Shdr>(file, ehdr.e_shoff + std::uint64_t{ehdr.e_shstrndx} * sizeof(Elf64_Shdr), AFileName);
  for (std::uint16_t i = 0; i < ehdr.e_shnum; ++i) {
    auto sh = ReadAt<Elf64_Shdr>(file, ehdr.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr), AFileName);
    if (sh.sh_type != SHT_NOTE || sh.sh_name >= strtab.sh_size) continue;
    std::uint64_t nameAt = strtab.sh_offset + sh.sh_name;
    if (nameAt >= file.size()) Fail(AFileName, "its section names are damaged");
    // strnlen is bounded by the bytes left in the file, so a name without its NUL cannot run past
    // the buffer.
    std::string_view name(file.data() + nameAt, strnlen(file.data() + nameAt, file.size() - nameAt));
    if (name != ".note.kqpackage") continue;
    auto note = ReadAt<Elf64_Nhdr>(file, sh.sh_offset, AFileName);
    // The note's name is padded to a multiple of four. The five bytes written by TNote become (5 +
    // 3) / 4 * 4 = 8, so with the 12-byte header the payload begins 20 bytes into the section.
    std::uint64_t descAt = sh.sh_offset + sizeof(Elf64_Nhdr) + (std::uint64_t{note.n_namesz} + 3) / 4 * 4;
    if (note.n_type != 1 || descAt > file.size() || file.size() - descAt < note.n_descsz ||
        descAt + note.n_descsz > sh.sh_offset + sh.sh_size)
      Fail(AFileName, "its package note is damaged");
    // The view points into the local file buffer; ParsePayload copies the items into strings
    // before that buffer is destroyed.
    return ParsePayload(std::string_view(file.data() + descAt, note.n_descsz), AFileName);
  }
  Fail(AFileName, "it is not a package (no package note)");
}

void SetPackageSearchPath(std::vector<String> ADirectories) {
  std::lock_guard lock(State().Lock);
  State().SearchPath = std::move(ADirectories);
}

const std::vector<String>& PackageSearchPath() {
  return State().SearchPath;
}

HMODULE LoadPackage(const String& AFileName) {
  std::lock_guard lock(State().Lock);
  std::error_code ec;
  String folder = AFileName.find('/') == String::npos ? String() : fs::current_path(ec).string();
  return LoadPackageFrom(AFileName, folder);
}

void UnloadPackage(HMODULE AModule) {
  std::lock_guard lock(State().Lock);
  TPackageRecord* record = FindByModule(AModule);
  if (!record) throw EPackageError("Cannot unload package: the module is not a loaded package");
  // Gives back one load. The module is finalised and unmapped when this was the last, so a package
  // still required by another stays in place.
  ReleasePackage(record);
}

std::vector<TLoadedPackage> EnumPackages() {
  std::lock_guard lock(State().Lock);
  std::vector<TLoadedPackage> result;
  // The entries are copies, a snapshot that later loads and unloads do not change. The module
  // handle in it does not count as a load.
  for (auto& p : State().Packages) result.push_back({p->Module, p->FileName, p->Info, p->LoadCount});
  return result;
}

const TPackageInfoTable* GetPackageInfoTable(HMODULE AModule) {
  std::lock_guard lock(State().Lock);
  TPackageRecord* record = FindByModule(AModule);
  // The table is the module's own data, so the pointer is good only while the package remains
  // loaded.
  return record ? record->Table : nullptr;
}

namespace {

// The Itanium C++ name of `void a::b::Register()` for unit "A.B"; empty when a part of the name is
// not an identifier (or names std, which takes a different form and holds no user code).
String RegisterSymbol(std::string_view AUnitName) {
  String symbol = "_ZN";
  for (std::size_t start = 0;;) {
    // Each part is written as its length and its lower-case text: "A.B" becomes
    // "_ZN1a1b8RegisterEv", where 8 is the length of "Register", E closes the nested name and v
    // means no parameters.
    std::size_t dot = AUnitName.find('.', start);
    std::string_view part = AUnitName.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!classes::IsValidIdent(part)) return String();
    symbol += std::to_string(part.size());
    for (char c : part) symbol += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (start == 0 && symbol == "_ZN3std") return String();
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return symbol + "8RegisterEv";
}

TPackageRecord& LoadedRecord(HMODULE AModule, const char* AWhat) {
  TPackageRecord* record = FindByModule(AModule);
  if (!record) throw EPackageError(String("Cannot ") + AWhat + ": the module is not a loaded package");
  return *record;
}

}  // namespace

std::vector<TRegisterProc> FindRegisterProcs(HMODULE AModule) {
  std::lock_guard lock(State().Lock);
  TPackageRecord& record = LoadedRecord(AModule, "find Register procedures");
  std::vector<TRegisterProc> procs;
  for (const TContainedUnit& unit : record.Info.Contains) {
    String symbol = RegisterSymbol(unit.Name);
    // A unit whose name cannot be a C++ namespace, or that defines no Register, is passed over
    // without an error.
    if (symbol.empty()) continue;
    if (auto proc = Symbol<void (*)()>(AModule, symbol.c_str())) procs.push_back({unit.Name, proc});
  }
  return procs;
}

void CallRegisterProcs(HMODULE AModule) {
  std::lock_guard lock(State().Lock);
  std::vector<TRegisterProc> procs = FindRegisterProcs(AModule);
  TPackageRecord& record = LoadedRecord(AModule, "call Register procedures");
  // Opens the ledger for this scope. The destructor closes it even when a procedure throws; what
  // was recorded up to then stays on the ledger until the package is unloaded.
  struct TLedgerOpen {
    explicit TLedgerOpen(TPackageRecord& ARecord) { State().Initializing.push_back(&ARecord); }
    ~TLedgerOpen() { State().Initializing.pop_back(); }
  } open(record);
  for (const TRegisterProc& p : procs) p.Proc();
}

bool PackageInitializing() noexcept {
  return !State().Initializing.empty();
}

void RecordUndo(std::function<void()> AUndo) {
  if (!State().Initializing.empty()) State().Initializing.back()->Ledger.push_back(std::move(AUndo));
}

void InitializePackage(const TPackageInfoTable& ATable, int& AInitCount) {
  // The first call does the work and later ones merely count. The count is raised before the units
  // run, so a nested call from one of them returns at once.
  if (AInitCount++ != 0) return;
  std::size_t done = 0;
  try {
    // done is the index of the unit being run. If the third of three units throws, done is 2, so
    // units 1 and 0 are finalised and the one that failed is not.
    for (; done < ATable.Units.size(); ++done)
      if (ATable.Units[done].Initialization) ATable.Units[done].Initialization();
  } catch (...) {
    // Only what was initialised is finalised, in reverse, as the framework's InitUnits does.
    while (done > 0)
      if (ATable.Units[--done].Finalization) ATable.Units[done].Finalization();
    // Back to zero, so a later attempt starts afresh and a stray FinalizePackage does nothing.
    --AInitCount;
    throw;
  }
}

void FinalizePackage(const TPackageInfoTable& ATable, int& AInitCount) noexcept {
  // The zero test keeps an unmatched call from taking the count below zero. Units are finalised
  // when the last balanced call arrives.
  if (AInitCount == 0 || --AInitCount != 0) return;
  for (std::size_t i = ATable.Units.size(); i > 0; --i) {
    try {
      if (ATable.Units[i - 1].Finalization) ATable.Units[i - 1].Finalization();
    } catch (...) {
      // A unit that fails to finalise must not stop the others from finalising.
    }
  }
}

// --- packages linked into the executable ---------------------------------------------------

namespace {

struct TLinkedModule {
  String FileName;
  HMODULE Module;
  const TPackageInfoTable* Table;
};

int CollectModule(dl_phdr_info* AInfo, std::size_t, void* AData) {
  auto& modules = *static_cast<std::vector<TLinkedModule>*>(AData);
  // The executable itself is reported with an empty name. Returning 0 tells dl_iterate_phdr to
  // carry on with the next module.
  if (!AInfo->dlpi_name || !*AInfo->dlpi_name) return 0;
  // RTLD_NOLOAD gives a handle to a module already mapped and loads nothing new. It still takes a
  // reference, so each path that rejects the module calls dlclose.
  HMODULE module = dlopen(AInfo->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
  if (!module) return 0;
  const auto& failed = State().Failed;
  if (std::find(failed.begin(), failed.end(), module) != failed.end()) {
    dlclose(module);
    return 0;
  }
  if (auto getTable = Symbol<const TPackageInfoTable* (*)()>(module, "GetPackageInfoTable")) {
    const TPackageInfoTable* table = getTable();
    // These modules were mapped by the dynamic linker without ReadPackageInfo, so the runtime
    // version is checked here from the table.
    if (table->Magic == kPackageMagic && table->RuntimeVersion == kRuntimeVersion) {
      modules.push_back({AInfo->dlpi_name, module, table});
      return 0;
    }
  }
  dlclose(module);
  return 0;
}

}  // namespace

TLinkedPackages::TLinkedPackages() {
  std::lock_guard lock(State().Lock);
  std::vector<TLinkedModule> modules;
  dl_iterate_phdr(&CollectModule, &modules);
  // Required packages are named by file name without extension.
  std::map<String, TLinkedModule*> byName;
  // The map holds pointers into modules, which must not grow from here on.
  for (auto& m : modules) byName[fs::path(m.FileName).stem().string()] = &m;
  // Depth-first over Requires, so that every package is initialised after those it requires.
  std::vector<TLinkedModule*> order;
  std::map<TLinkedModule*, bool> seen;
  std::function<void(TLinkedModule*)> visit = [&](TLinkedModule* m) {
    if (seen[m]) return;
    // Marked before the recursion, so a circle of requirements ends instead of recursing for ever.
    // Required names not found among the mapped modules are skipped.
    seen[m] = true;
    for (const char* r : m->Table->Requires)
      if (auto it = byName.find(r); it != byName.end()) visit(it->second);
    order.push_back(m);
  };
  for (auto& m : modules) visit(&m);
  try {
    for (TLinkedModule* m : order) {
      std::error_code ec;
      String canonical = fs::canonical(m->FileName, ec).string();
      // A package already loaded is counted once more instead of initialised again, and the extra
      // handle from CollectModule is given back.
      if (TPackageRecord* loaded = FindByFile(canonical)) {
        ++loaded->LoadCount;
        dlclose(m->Module);
        FModules.push_back(loaded->Module);
        continue;
      }
      auto record = std::make_unique<TPackageRecord>();
      record->Module = m->Module;
      record->FileName = canonical;
      record->Info = PackageInfoOf(*m->Table);
      record->Table = m->Table;
      record->LoadCount = 1;
      record->Linked = true;
      auto initialize = Symbol<void (*)()>(m->Module, "Initialize");
      AddInitialized(std::move(record), initialize).Finalize = Symbol<void (*)()>(m->Module, "Finalize");
      FModules.push_back(m->Module);
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the packages initialised so far are
    // released here, latest first.
    for (auto it = FModules.rbegin(); it != FModules.rend(); ++it)
      if (TPackageRecord* r = FindByModule(*it)) ReleasePackage(r);
    throw;
  }
}

TLinkedPackages::~TLinkedPackages() {
  std::lock_guard lock(State().Lock);
  // Reverse order finalises dependents before the packages they require. Looking each handle up
  // again skips any package already taken off the list.
  for (auto it = FModules.rbegin(); it != FModules.rend(); ++it)
    if (TPackageRecord* r = FindByModule(*it)) ReleasePackage(r);
}

}  // namespace sys::packages
