// velqhost.designer.internal.hpp: what the package commands share: failure reporting and the
// designer session that loads packages, collects their palette and unloads them again.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "system.classes.hpp"
#include "system.packages.hpp"

namespace velqhost {

// Prints "<file>: <class>: <message>" on stderr (the message alone when it names the file
// already, as EPackageError's do) and ends the command with exit code 1.
[[noreturn]] void FailWith(const std::string& AFileName, const sys::Exception& AError);
[[noreturn]] void FailWith(const std::string& AFileName, const std::string& AReason);

struct TPalettePage {
  sys::String Name;
  std::vector<sys::TClass> Classes;
};

// A form designer's view of a set of packages. Loading a package loads its required packages
// first; once all are loaded, the Register procedures of every loaded package run (in load
// order) and what they give RegisterComponents lands on the palette: pages in the order of their
// first registration, classes in registration order, each once per page. A palette class is also
// registered for streaming, as a designer does. Destroying the session unloads the packages in
// reverse (which undoes what they registered) and puts back the previous RegisterComponentsProc.
// Every failure is reported through FailWith, naming the package file.
class TDesigner {
 public:
  TDesigner();
  ~TDesigner();
  TDesigner(const TDesigner&) = delete;
  TDesigner& operator=(const TDesigner&) = delete;

  void Load(const std::vector<std::string>& AFiles);
  const std::vector<TPalettePage>& Palette() const noexcept { return FPalette; }
  // The registered classes (see GetRegisteredClasses) but those the host's own linked packages
  // had registered before any package was loaded.
  std::vector<sys::classes::TRegisteredClass> RegisteredClasses() const;

 private:
  void AddToPalette(const sys::String& APage, std::span<const sys::TClass> AClasses);
  sys::packages::TLinkedPackages FLinked;
  std::vector<sys::packages::HMODULE> FModules;
  std::vector<TPalettePage> FPalette;
  std::vector<sys::TClass> FHostClasses;
  sys::classes::TRegisterComponentsProc FPrevious;
};

void AddInfoCommand(CLI::App& AApp);
void AddPaletteCommands(CLI::App& AApp);
void AddShowCommand(CLI::App& AApp);

}  // namespace velqhost
