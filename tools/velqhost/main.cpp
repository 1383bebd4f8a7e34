// main.cpp: velqhost, the command-line host of the framework's tools.
#include <iostream>

#include "commands.hpp"
#include "system.hpp"

int main(int argc, char** argv) {
  CLI::App app{"velqhost: tools for the framework's files"};
  app.require_subcommand(1);
  AddConvertCommands(app);
  AddPacketCommands(app);
  AddPictureCommand(app);
  AddPackageCommands(app);
  try {
    // The chosen subcommand's callback runs inside this call, so its exceptions arrive here too.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI::RuntimeError derives from ParseError, so a command's own exit code is returned here, as
    // is 0 after a help request.
    return app.exit(e);
  } catch (const sys::Exception& e) {
    std::cerr << "velqhost: " << e.ClassName() << ": " << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "velqhost: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
