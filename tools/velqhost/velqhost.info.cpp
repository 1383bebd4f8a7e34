// velqhost.info.cpp: `info PACKAGE [--json]`, a package's metadata read from its file's package
// note, without loading it (none of its code runs).
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "velqhost.designer.internal.hpp"

namespace velqhost {

namespace {

using namespace sys;
using namespace sys::packages;

// One row of the tables below: a bit and the text Names prints for it. The row order of a table is
// also the order in which the names come out.
struct TFlagName {
  std::uint32_t Flag;
  const char* Name;
};

constexpr TFlagName kPackageFlags[] = {
    {pfNeverBuild, "never build"},
    {pfDesignOnly, "design-only"},
    {pfRunOnly, "run-only"},
    {pfIgnoreDupUnits, "ignore duplicate units"},
    {pfPackageModule, "package module"},
    {pfLibraryModule, "library module"},
};
constexpr TFlagName kUnitFlags[] = {
    {ufMainUnit, "main unit"},         {ufPackageUnit, "package unit"},
    {ufWeakUnit, "weak unit"},         {ufOrgWeakUnit, "original weak unit"},
    {ufImplicitUnit, "implicit unit"},
};
// The framework's platform identifiers, as bits of the platform-target mask.
constexpr TFlagName kPlatforms[] = {
    {0x1, "Win32"}, {0x2, "Win64"}, {0x4, "OSX32"}, {0x8, "iOSSimulator"}, {0x10, "Android"},
};

// Digits are upper case and not padded, after a '$': 0 gives "$0" and 0x1F gives "$1F".
String Hex(std::uint32_t AValue) {
  std::ostringstream s;
  s << '$' << std::uppercase << std::hex << AValue;
  return s.str();
}

// The names of the bits set in AValue; a bit without a name is given in hex.
template <std::size_t N>
std::vector<String> Names(std::uint32_t AValue, const TFlagName (&ANames)[N]) {
  // Walks the table first, then the bits left over. With kPlatforms, 0x23 gives "Win32" and
  // "Win64", and the remaining 0x20 becomes "$20".
  std::vector<String> names;
  for (const TFlagName& f : ANames)
    if (AValue & f.Flag) {
      names.push_back(f.Name);
      // Clearing each named bit keeps the second loop from listing it again in hex.
      AValue &= ~f.Flag;
    }
  // Ends when the shift pushes the bit out of the 32-bit value and leaves zero, which is well
  // defined because the type is unsigned.
  for (std::uint32_t bit = 1; bit; bit <<= 1)
    if (AValue & bit) names.push_back(Hex(bit));
  return names;
}

// An empty list gives an empty string, so PrintText tests for that itself and prints "none".
String Join(const std::vector<String>& AItems) {
  String text;
  for (const String& item : AItems) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// A package with neither pfRunOnly nor pfDesignOnly serves both.
String Usage(std::uint32_t AFlags) {
  bool runOnly = AFlags & pfRunOnly, designOnly = AFlags & pfDesignOnly;
  // Must be tested before the single flags, or the run-only return would hide the contradiction.
  if (runOnly && designOnly) return "none (both run-only and design-only are set)";
  if (runOnly) return "run-time only";
  if (designOnly) return "design-time only";
  return "run-time and design-time";
}

void PrintText(const String& AFileName, const TPackageInfo& AInfo) {
  auto line = [](const char* ALabel, const String& AValue) {
    // The label column is 18 wide because the longest label, "Implicit rebuild:", takes 17. The
    // width applies to the label alone, as setw is reset after one output. An empty label still
    // fills the column with blanks, which lines up the continuation rows of a list.
    std::cout << std::left << std::setw(18) << (*ALabel ? String(ALabel) + ":" : String()) << AValue << "\n";
  };
  auto list = [&](const char* ALabel, const std::vector<String>& AItems) {
    if (AItems.empty()) line(ALabel, "(none)");
    // The label stands on the first item only. With no items the loop does nothing and "(none)" is
    // the whole entry.
    for (std::size_t i = 0; i < AItems.size(); ++i) line(i == 0 ? ALabel : "", AItems[i]);
  };
  line("Package", AInfo.Name);
  line("File", AFileName);
  line("Description", AInfo.Description);
  line("File version", AInfo.FileVersion);
  line("Product version", AInfo.ProductVersion);
  line("Usage", Usage(AInfo.Flags));
  // The flag is negative: when it is set, implicit rebuild is off.
  line("Implicit rebuild", AInfo.Flags & pfNeverBuild ? "off" : "on");
  std::vector<String> flags = Names(AInfo.Flags, kPackageFlags);
  // The raw mask follows the names, so the exact stored value can be read even when no bit is set:
  // "none ($0)".
  line("Flags", (flags.empty() ? String("none") : Join(flags)) + " (" + Hex(AInfo.Flags) + ")");
  std::vector<String> platforms = Names(AInfo.PlatformTargets, kPlatforms);
  line("Platforms",
       (platforms.empty() ? String("none") : Join(platforms)) + " (" + Hex(AInfo.PlatformTargets) + ")");
  list("Requires", AInfo.Requires);
  std::vector<String> units;
  for (const TContainedUnit& u : AInfo.Contains)
    units.push_back(u.Flags ? u.Name + " (" + Join(Names(u.Flags, kUnitFlags)) + ")" : u.Name);
  list("Contains", units);
}

void PrintJson(const String& AFileName, const TPackageInfo& AInfo) {
  // Starting from an explicit array makes a package without units print [] and not null.
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  for (const TContainedUnit& u : AInfo.Contains)
    units.push_back({{"name", u.Name}, {"flags", u.Flags}, {"flagNames", Names(u.Flags, kUnitFlags)}});
  // The ordered type keeps the keys in the order written here. Each mask appears both as a number
  // and as names. The two usage keys are negations of the opposite flag: with neither flag both
  // are true, and with both flags both are false, in agreement with Usage.
  nlohmann::ordered_json json = {
      {"file", AFileName},
      {"name", AInfo.Name},
      {"description", AInfo.Description},
      {"fileVersion", AInfo.FileVersion},
      {"productVersion", AInfo.ProductVersion},
      {"flags", AInfo.Flags},
      {"flagNames", Names(AInfo.Flags, kPackageFlags)},
      {"runTime", !(AInfo.Flags & pfDesignOnly)},
      {"designTime", !(AInfo.Flags & pfRunOnly)},
      {"implicitRebuild", !(AInfo.Flags & pfNeverBuild)},
      {"platformTargets", AInfo.PlatformTargets},
      {"platforms", Names(AInfo.PlatformTargets, kPlatforms)},
      {"requires", AInfo.Requires},
      {"contains", units},
  };
  // Names and descriptions are bytes from the file: invalid UTF-8 is replaced, not an error.
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

struct TInfoOptions {
  std::string File;
  bool Json = false;
};

void RunInfo(const TInfoOptions& AOptions) {
  // Declared outside the try block because it is printed after it. FailWith does not return, so
  // printing is reached only with metadata that was read.
  TPackageInfo info;
  try {
    info = ReadPackageInfo(AOptions.File);
  } catch (const sys::Exception& e) {
    FailWith(AOptions.File, e);
  }
  if (AOptions.Json)
    PrintJson(AOptions.File, info);
  else
    PrintText(AOptions.File, info);
}

}  // namespace

void AddInfoCommand(CLI::App& AApp) {
  // Parsing happens after this function has returned and writes through references to these
  // members. The callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<TInfoOptions>();
  CLI::App* info =
      AApp.add_subcommand("info", "Print a package's metadata, read from its file without loading it");
  info->add_option("PACKAGE", options->File, "Package file")->required();
  info->add_flag("--json", options->Json, "Print the metadata as JSON");
  info->callback([options] { RunInfo(*options); });
}

}  // namespace velqhost
