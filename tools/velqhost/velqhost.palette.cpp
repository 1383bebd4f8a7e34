// velqhost.palette.cpp: `palette PACKAGE...` (the pages and components the packages' Register
// procedures give the designer) and `classes PACKAGE...` (the classes registered once they are
// loaded and registered, with their class groups).
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>

#include "velqhost.designer.internal.hpp"

namespace velqhost {

namespace {

using namespace sys;
using namespace sys::classes;

// One line per page: "<page>: <class>, <class>".
void RunPalette(const std::vector<std::string>& AFiles) {
  TDesigner designer;
  designer.Load(AFiles);
  for (const TPalettePage& page : designer.Palette()) {
    std::cout << page.Name << ":";
    for (std::size_t i = 0; i < page.Classes.size(); ++i)
      std::cout << (i ? ", " : " ") << page.Classes[i]->ClassName();
    std::cout << "\n";
  }
}

// A table of class and group in registration order (the classes the host itself had registered
// before loading are left out); a class that a lookup by its name does not
// find (its group is not the active one, or a same-named class hides it) is marked.
void RunClasses(const std::vector<std::string>& AFiles) {
  TDesigner designer;
  designer.Load(AFiles);
  std::vector<TRegisteredClass> classes = designer.RegisteredClasses();
  std::size_t width = 5;
  for (const TRegisteredClass& c : classes) width = std::max(width, std::strlen(c.Class->ClassName()));
  std::cout << std::left << std::setw(static_cast<int>(width + 2)) << "Class"
            << "Group\n";
  for (const TRegisteredClass& c : classes) {
    std::cout << std::setw(static_cast<int>(width + 2)) << c.Class->ClassName()
              << (c.Group ? c.Group->ClassName() : "(none)") << (c.Visible ? "" : " (not found by name)")
              << "\n";
  }
}

}  // namespace

void AddPaletteCommands(CLI::App& AApp) {
  auto paletteFiles = std::make_shared<std::vector<std::string>>();
  CLI::App* palette = AApp.add_subcommand(
      "palette",
      "Load packages as a designer does and print the palette pages their Register procedures fill");
  palette->add_option("PACKAGE", *paletteFiles, "Package files (their required packages are loaded first)")
      ->required();
  palette->callback([paletteFiles] { RunPalette(*paletteFiles); });

  auto classFiles = std::make_shared<std::vector<std::string>>();
  CLI::App* classes = AApp.add_subcommand(
      "classes", "Load packages as a designer does and print the registered classes with their class groups");
  classes->add_option("PACKAGE", *classFiles, "Package files (their required packages are loaded first)")
      ->required();
  classes->callback([classFiles] { RunClasses(*classFiles); });
}

}  // namespace velqhost
