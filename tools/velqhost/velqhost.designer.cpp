// velqhost.designer.cpp: the designer session behind palette, classes and show (packages loaded,
// Register procedures called, palette collected) and the failure reporting of the package commands.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "commands.hpp"
#include "velqhost.designer.internal.hpp"

namespace velqhost {

using namespace sys;
using namespace sys::classes;
using namespace sys::packages;

void FailWith(const std::string& AFileName, const sys::Exception& AError) {
  if (dynamic_cast<const EPackageError*>(&AError) && AError.Message().find(AFileName) != String::npos)
    std::cerr << AError.ClassName() << ": " << AError.Message() << "\n";
  else
    std::cerr << AFileName << ": " << AError.ClassName() << ": " << AError.Message() << "\n";
  throw CLI::RuntimeError(1);
}

void FailWith(const std::string& AFileName, const std::string& AReason) {
  std::cerr << AFileName << ": " << AReason << "\n";
  throw CLI::RuntimeError(1);
}

namespace {

// A bare name of a file in the current folder is taken from there; any other bare name is left to
// the package search (beside the runtime), as a designer finds its installed packages.
String PackagePath(const String& AArgument) {
  std::error_code ec;
  if (AArgument.find('/') == String::npos && std::filesystem::is_regular_file(AArgument, ec))
    return "./" + AArgument;
  return AArgument;
}

}  // namespace

TDesigner::TDesigner() {
  for (const TRegisteredClass& c : GetRegisteredClasses()) FHostClasses.push_back(c.Class);
  FPrevious = SetRegisterComponentsProc(
      [this](const String& APage, std::span<const TClass> AClasses) { AddToPalette(APage, AClasses); });
}

TDesigner::~TDesigner() {
  for (auto it = FModules.rbegin(); it != FModules.rend(); ++it) UnloadPackage(*it);
  SetRegisterComponentsProc(FPrevious);
}

void TDesigner::AddToPalette(const String& APage, std::span<const TClass> AClasses) {
  auto page =
      std::find_if(FPalette.begin(), FPalette.end(), [&](const TPalettePage& p) { return p.Name == APage; });
  if (page == FPalette.end()) page = FPalette.insert(FPalette.end(), TPalettePage{APage, {}});
  for (TClass c : AClasses) {
    if (std::find(page->Classes.begin(), page->Classes.end(), c) != page->Classes.end()) continue;
    // Registered first: a class the registry refuses (a same-named class) is not put on the page.
    RegisterClass(c);
    page->Classes.push_back(c);
  }
}

std::vector<TRegisteredClass> TDesigner::RegisteredClasses() const {
  std::vector<TRegisteredClass> classes = GetRegisteredClasses();
  std::erase_if(classes, [&](const TRegisteredClass& c) {
    return std::find(FHostClasses.begin(), FHostClasses.end(), c.Class) != FHostClasses.end();
  });
  return classes;
}

void TDesigner::Load(const std::vector<std::string>& AFiles) {
  for (const std::string& file : AFiles) {
    try {
      FModules.push_back(LoadPackage(PackagePath(file)));
    } catch (const sys::Exception& e) {
      FailWith(file, e);
    } catch (const std::exception& e) {
      FailWith(file, e.what());
    }
  }
  std::set<HMODULE> registered;
  for (const TLoadedPackage& p : EnumPackages()) {
    if (!registered.insert(p.Module).second) continue;
    try {
      CallRegisterProcs(p.Module);
    } catch (const sys::Exception& e) {
      FailWith(p.FileName, e);
    } catch (const std::exception& e) {
      FailWith(p.FileName, e.what());
    }
  }
}

}  // namespace velqhost

void AddPackageCommands(CLI::App& AApp) {
  velqhost::AddInfoCommand(AApp);
  velqhost::AddPaletteCommands(AApp);
  velqhost::AddShowCommand(AApp);
}
