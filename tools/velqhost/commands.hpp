// commands.hpp: the subcommands of velqhost, each group in its own velqhost.<topic>.cpp.
//
// A command reports a failure on stderr and throws CLI::RuntimeError with the exit code; main()
// turns that into the process's exit code.
#pragma once

#include <CLI/CLI.hpp>

// convert IN OUT [--to text|binary], check FILE
void AddConvertCommands(CLI::App& AApp);
// packet show FILE [--rows N], packet convert IN OUT [--to binary|xml|xml-utf8], packet check FILE
void AddPacketCommands(CLI::App& AApp);
// picture PICTURE VALUE... [--autofill], picture --batch (picture<TAB>value[<TAB>T|F] lines on stdin)
void AddPictureCommand(CLI::App& AApp);
// info PACKAGE [--json], palette PACKAGE..., classes PACKAGE..., show FORM [--package P]...
void AddPackageCommands(CLI::App& AApp);
