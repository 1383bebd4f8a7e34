// velqhost's package commands on the command line: info (text and JSON), palette, classes, show,
// and their failures with messages and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "system.classes.hpp"

namespace {

using String = std::string;
namespace fs = std::filesystem;

// The test packages are built beside velqhost.
String Package(const char* AName) {
  // For example "kqtesthost" becomes kqtesthost220.so in velqhost's own folder.
  return (fs::path(VELQHOST).parent_path() / (String(AName) + "220.so")).string();
}

// Runs the package commands against real test packages and compares exit code, stdout and stderr.
// FDir is the scratch folder and also the default current folder of the command, so a test
// controls what a bare file name can refer to. FOut and FErr hold the last run only.
class VelqhostPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("velq_host_pkg_" + std::to_string(::getpid()));
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  String Read(const fs::path& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Runs velqhost with AArgs in AFolder (default: the test's folder); returns the exit code, with
  // stdout and stderr in FOut/FErr.
  int Run(const String& AArgs, const fs::path& AFolder = {}) {
    fs::path out = FDir / "stdout", err = FDir / "stderr";
    // The cd comes first, so VELQHOST cannot be a path relative to where the tests start, while
    // the redirections still reach FDir through absolute paths. The folder and the output files
    // are quoted; AArgs goes to the shell as it is.
    String command = "cd '" + (AFolder.empty() ? FDir : AFolder).string() + "' && " + VELQHOST + " " + AArgs +
                     " >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    FOut = Read(out);
    FErr = Read(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  String File(const char* AName, const String& AContent) {
    fs::path path = FDir / AName;
    std::ofstream(path, std::ios::binary) << AContent;
    return path.string();
  }
  fs::path FDir;
  String FOut, FErr;
};

TEST_F(VelqhostPackages, InfoSpellsOutTheMetadata) {
  String file = Package("kqtesthost");
  ASSERT_EQ(Run("info " + file), 0) << FErr;
  // The package's own name has no 220 suffix, but the names under Requires do. Numbers are shown
  // with their decoded names: $40000003 has three bits set and gives three flag names, and $13
  // likewise gives three platforms. Units without flags, such as Kq.HostWidgets, get no brackets.
  EXPECT_EQ(FOut,
            "Package:          kqtesthost\n"
            "File:             " +
                file +
                "\n"
                "Description:      Test package for the designer host\n"
                "File version:     2.0.1.7\n"
                "Product version:  2.0.0.0\n"
                "Usage:            design-time only\n"
                "Implicit rebuild: off\n"
                "Flags:            never build, design-only, package module ($40000003)\n"
                "Platforms:        Win32, Win64, Android ($13)\n"
                "Requires:         rtl220\n"
                "                  kqtestclasses220\n"
                "Contains:         kqtesthost (main unit, package unit)\n"
                "                  Kq.HostWidgets\n"
                "                  SysInit (weak unit)\n"
                "                  kq.hostforms (implicit unit)\n");
  // A successful info writes nothing to standard error.
  EXPECT_EQ(FErr, "");

  // Neither run-only nor design-only: both; a unit that fails to start does not matter, as no
  // code of the package runs.
  ASSERT_EQ(Run("info " + Package("kqtestfail")), 0) << FErr;
  // These are partial checks, as only the lines that differ in kind from the first package matter:
  // usage, rebuild and the aligned second line of Requires.
  EXPECT_NE(FOut.find("Usage:            run-time and design-time\n"), String::npos) << FOut;
  EXPECT_NE(FOut.find("Implicit rebuild: on\n"), String::npos) << FOut;
  EXPECT_NE(FOut.find("Requires:         rtl220\n                  kqtestbase220\n"), String::npos) << FOut;
}

TEST_F(VelqhostPackages, InfoAsJson) {
  ASSERT_EQ(Run("info --json " + Package("kqtesthost")), 0) << FErr;
  // The whole of stdout is parsed, so any extra text around the JSON makes parse throw and fails
  // the test.
  nlohmann::json json = nlohmann::json::parse(FOut);
  EXPECT_EQ(json["name"], "kqtesthost");
  EXPECT_EQ(json["file"], Package("kqtesthost"));
  EXPECT_EQ(json["description"], "Test package for the designer host");
  EXPECT_EQ(json["fileVersion"], "2.0.1.7");
  EXPECT_EQ(json["productVersion"], "2.0.0.0");
  // Flags are plain numbers in JSON, next to their names, where the text form prints them in
  // hexadecimal.
  EXPECT_EQ(json["flags"], 0x40000003);
  // A brace list of strings makes a JSON array, so the order of the names is compared too.
  EXPECT_EQ(json["flagNames"], nlohmann::json({"never build", "design-only", "package module"}));
  EXPECT_EQ(json["runTime"], false);
  EXPECT_EQ(json["designTime"], true);
  EXPECT_EQ(json["implicitRebuild"], false);
  EXPECT_EQ(json["platformTargets"], 0x13);
  EXPECT_EQ(json["platforms"], nlohmann::json({"Win32", "Win64", "Android"}));
  EXPECT_EQ(json["requires"], nlohmann::json({"rtl220", "kqtestclasses220"}));
  // Checked with ASSERT because indexing a non-const json array past its end would quietly add
  // null entries instead of failing.
  ASSERT_EQ(json["contains"].size(), 4u);
  // Comparing the whole object also fails on an extra or missing key; flags 3 is two bits and so
  // two names.
  EXPECT_EQ(json["contains"][0], nlohmann::json::parse(R"({"name": "kqtesthost", "flags": 3,
                                                           "flagNames": ["main unit", "package unit"]})"));
  EXPECT_EQ(json["contains"][1]["name"], "Kq.HostWidgets");
  // A unit without flags has an empty array, not a missing key.
  EXPECT_EQ(json["contains"][1]["flagNames"], nlohmann::json::array());
  EXPECT_EQ(json["contains"][2]["flagNames"], nlohmann::json({"weak unit"}));
}

// A page takes its place when the first component is registered on it; later registrations join
// that page without moving it.
TEST_F(VelqhostPackages, PaletteListsPagesInFirstRegistrationOrder) {
  // The third case names several packages: their pages follow the order of the arguments, so those
  // of kqtestregister come before those of kqtesthost. The last one registers nothing, which
  // prints nothing and is still a success.
  struct Case {
    String Args;
    String Expected;
  } cases[] = {
      // kq.hostforms adds TKqGrid to the page Kq.HostWidgets opened; kqtestclasses (required)
      // has no Register procedure.
      {Package("kqtesthost"), "Host Widgets: TKqWidget, TKqLabel, TKqGrid\nHost Extras: TKqTimer\n"},
      // In unit order; not the hidden procedure, nor the one the required package defines.
      {Package("kqtestregister"), "Reg Two: TRegWidget\nReg One: TRegWidget\n"},
      {Package("kqtestclasses") + " " + Package("kqtestregister") + " " + Package("kqtesthost"),
       "Reg Two: TRegWidget\nReg One: TRegWidget\nHost Widgets: TKqWidget, TKqLabel, TKqGrid\n"
       "Host Extras: TKqTimer\n"},
      {Package("kqtestbase"), ""},
  };
  for (const Case& c : cases) {
    // EXPECT instead of ASSERT lets the remaining cases run after one has failed.
    EXPECT_EQ(Run("palette " + c.Args), 0) << c.Args << ": " << FErr;
    EXPECT_EQ(FOut, c.Expected) << c.Args;
  }
}

TEST_F(VelqhostPackages, ABareFileNameIsTakenFromTheCurrentFolder) {
  // Only here under this name; what it requires is found beside the runtime.
  fs::copy_file(Package("kqtesthost"), FDir / "myhost.so");
  ASSERT_EQ(Run("palette myhost.so"), 0) << FErr;
  EXPECT_EQ(FOut, "Host Widgets: TKqWidget, TKqLabel, TKqGrid\nHost Extras: TKqTimer\n");
  fs::path other = FDir / "elsewhere";
  fs::create_directories(other);
  // The folder "elsewhere" is empty, so this name can only be resolved by the second place
  // searched.
  ASSERT_EQ(Run("palette kqtestregister220.so", other), 0) << "not here: found beside the runtime";
  EXPECT_EQ(FOut, "Reg Two: TRegWidget\nReg One: TRegWidget\n");
  // The same name that worked above fails from another folder: it is neither there nor beside the
  // runtime, and the message repeats the bare name as given.
  EXPECT_EQ(Run("palette myhost.so", other), 1);
  EXPECT_EQ(FErr, "EPackageError: Cannot load package myhost.so: file not found\n");
}

TEST_F(VelqhostPackages, ClassesShowsEveryRegisteredClassWithItsGroup) {
  // Only kqtesthost is named, yet the classes of the package it requires are listed as well, ahead
  // of its own.
  ASSERT_EQ(Run("classes " + Package("kqtesthost")), 0) << FErr;
  // kqtestclasses (loaded first) registers TPkgGadget in the TPkgHead group and TComponent; the
  // form class and TKqFont (in a group that is not active) are registered by kq.hostforms'
  // initialisation, the rest by the palette.
  EXPECT_EQ(FOut,
            "Class        Group\n"
            "TPkgGadget   TPkgHead\n"
            "TComponent   (none)\n"
            "TKqHostForm  (none)\n"
            "TKqFont      TKqFont (not found by name)\n"
            "TKqWidget    (none)\n"
            "TKqLabel     (none)\n"
            "TKqTimer     (none)\n"
            "TKqGrid      (none)\n");
}

TEST_F(VelqhostPackages, FailuresNameTheFileAndTheReason) {
  String text = (FDir / "text220.so").string();
  // Has the file name of a package but no library content, so the check of the content must reject
  // it. The temporary stream closes the file before it is used.
  std::ofstream(text) << "not a library";
  String missing = (FDir / "missing220.so").string();
  // The start of each message shows where it failed. A package that cannot be loaded gives
  // EPackageError first, with the file named inside the message. Once package code runs, as with a
  // unit that cannot start or a wrong class on the palette, the message starts with the package's
  // path, followed by the exception. For the orphan package the reason for the missing requirement
  // is nested in brackets.
  struct Case {
    String Args;
    String Error;
  } cases[] = {
      {"info " + missing, "EPackageError: Cannot load package " + missing + ": No such file or directory\n"},
      {"info " + text, "EPackageError: Cannot load package " + text + ": it is not an ELF file\n"},
      {"info " + String(VELQHOST), "EPackageError: Cannot load package " + String(VELQHOST) +
                                       ": it is not a package (no package note)\n"},
      {"palette " + missing,
       "EPackageError: Cannot load package " + missing + ": No such file or directory\n"},
      {"classes " + text, "EPackageError: Cannot load package " + text + ": it is not an ELF file\n"},
      {"palette " + Package("kqtestorphan"), "EPackageError: Cannot load package " + Package("kqtestorphan") +
                                                 ": required package kqmissing220 could not be loaded "
                                                 "(Cannot load package kqmissing220.so: file not "
                                                 "found)\n"},
      {"classes " + Package("kqtesthost") + " " + Package("kqtestfail"),
       Package("kqtestfail") + ": Exception: unit top2 cannot start\n"},
      {"palette " + Package("kqtestbadhost"),
       Package("kqtestbadhost") + ": EComponentError: TKqFont is not a component class\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.Args), 1) << c.Args;
    EXPECT_EQ(FErr, c.Error) << c.Args;
    // Nothing may reach stdout on failure, even where an earlier package on the command line,
    // kqtesthost, loads without trouble.
    EXPECT_EQ(FOut, "") << c.Args;
  }
}

TEST_F(VelqhostPackages, CommandLineErrorsAndHelp) {
  for (const char* command : {"info", "palette", "classes"}) {
    // Only a non-zero code is required here, whereas failures on a given file are held to exactly
    // 1.
    EXPECT_NE(Run(command), 0) << command << " without a package";
    EXPECT_EQ(Run(String(command) + " --help"), 0) << command;
    // Help goes to standard output, and it must name the argument the command takes.
    EXPECT_NE(FOut.find("PACKAGE"), String::npos) << FOut;
  }
  // The package itself is valid, so the unknown option is what has to make this fail.
  EXPECT_NE(Run("info --yaml " + Package("kqtestbase")), 0);
}

// Exercises many kinds of value: a string with a quote and a tab, a set, a string list, an event,
// a nested object's properties and a collection. Buddy names Label1 before that component appears
// in the text, so the reference can be resolved only after Label1 has been read.
const char* const kForm =
    "object HostForm1: TKqHostForm\n"
    "  Tag = 7\n"
    "  object Widget1: TKqWidget\n"
    "    Caption = 'It''s'#9'ok'\n"
    "    Count = 3\n"
    "    Ratio = 2.5\n"
    "    Align = alClient\n"
    "    Font.Name = 'Mono'\n"
    "    Font.Style = [fsBold, fsItalic]\n"
    "    Items.Strings = ('one' 'two')\n"
    "    Buddy = Label1\n"
    "    OnClick = Widget1Click\n"
    "  end\n"
    "  object Label1: TKqLabel\n"
    "    WordWrap = True\n"
    "  end\n"
    "  object Grid1: TKqGrid\n"
    "    Columns = <\n"
    "      item\n"
    "        Title = 'Name'\n"
    "      end\n"
    "      item\n"
    "        Width = 20\n"
    "      end>\n"
    "  end\n"
    "end\n";

// Every published property but Name (which heads its component), defaults and read-only ones
// included; the form is read in design state.
const char* const kShown =
    "HostForm1: TKqHostForm\n"
    "  Tag = 7\n"
    "  Widget1: TKqWidget\n"
    "    Tag = 0\n"
    "    Caption = 'It''s'#9'ok'\n"
    "    Count = 3\n"
    "    Ratio = 2.5\n"
    "    Visible = True\n"
    "    Align = alClient\n"
    "    Font = (TKqFont)\n"
    "      Name = 'Mono'\n"
    "      Size = 8\n"
    "      Style = [fsBold,fsItalic]\n"
    "    Items = (\n"
    "      'one'\n"
    "      'two'\n"
    "    )\n"
    "    Buddy = Label1\n"
    "    OnClick = Widget1Click\n"
    "  Label1: TKqLabel\n"
    "    Tag = 0\n"
    "    Caption = ''\n"
    "    Count = 0\n"
    "    Ratio = 0\n"
    "    Visible = True\n"
    "    Align = alNone\n"
    "    Font = (TKqFont)\n"
    "      Name = 'Sans'\n"
    "      Size = 8\n"
    "      Style = []\n"
    "    Items = ()\n"
    "    Buddy = nil\n"
    "    OnClick = nil\n"
    "    WordWrap = True\n"
    "  Grid1: TKqGrid\n"
    "    Tag = 0\n"
    "    Columns = <\n"
    "      item\n"
    "        Title = 'Name'\n"
    "        Width = 64\n"
    "      end\n"
    "      item\n"
    "        Title = ''\n"
    "        Width = 20\n"
    "      end\n"
    "    >\n"
    "    Designing = True\n";

TEST_F(VelqhostPackages, ShowPrintsTheComponentTreeOfATextOrBinaryForm) {
  String text = File("form.txt", kForm);
  sys::classes::TStringStream source(kForm), binary;
  // The binary form is made from the same text inside the test, so both files describe one form
  // and must print the same tree.
  sys::classes::ObjectTextToBinary(&source, &binary);
  String bin = File("form.bin", binary.DataString());
  // Covers the long and short option, the option before and after the form, and several packages;
  // kqtestclasses, which kqtesthost requires anyway, may also be named first without changing the
  // result.
  for (const String& args :
       {"show " + text + " --package " + Package("kqtesthost"),
        "show -p " + Package("kqtesthost") + " " + bin,
        "show " + text + " -p " + Package("kqtestclasses") + " -p " + Package("kqtesthost")}) {
    ASSERT_EQ(Run(args), 0) << args << ": " << FErr;
    // The output is fuller than the input. Font lists Size = 8 although the form sets only Name
    // and Style, the first column gets Width = 64, and the read-only Designing shows the design
    // state.
    EXPECT_EQ(FOut, kShown) << args;
  }
}

TEST_F(VelqhostPackages, ShowFailuresNameTheFormAndTheReason) {
  String form = File("form.txt", kForm);
  String unknown =
      File("unknown.txt", "object F: TKqHostForm\n  object W: TKqWidget\n    Bogus = 1\n  end\nend\n");
  String broken = File("broken.txt", "object F: TKqHostForm\n  Caption = 'open\nend\n");
  String missing = (FDir / "missing.txt").string();
  String host = " -p " + Package("kqtesthost");
  // Errors about the form start with the form's path, errors about a package do not. The first
  // case gives no package, so the form's class is unknown. The last one uses the same form and
  // still reports the package, which shows that packages are loaded before the form is read.
  struct Case {
    String Args;
    String Error;
  } cases[] = {
      {"show " + form, form + ": EClassNotFound: Class TKqHostForm not found\n"},
      {"show " + unknown + host,
       unknown + ": EReadError: Error reading W.Bogus on line 3: Property Bogus does not exist\n"},
      {"show " + broken + host, broken + ": EParserError: Unterminated string on line 2\n"},
      {"show " + missing + host,
       missing + ": EFOpenError: Cannot open file \"" + missing + "\". No such file or directory\n"},
      {"show " + form + " -p " + Package("kqtestorphan"),
       "EPackageError: Cannot load package " + Package("kqtestorphan") +
           ": required package kqmissing220 could not be loaded (Cannot load package kqmissing220.so: file "
           "not "
           "found)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.Args), 1) << c.Args;
    EXPECT_EQ(FErr, c.Error) << c.Args;
    // No part of the component tree is printed, even when the fault lies deep in the form, as with
    // Bogus.
    EXPECT_EQ(FOut, "") << c.Args;
  }
  // Called without a form, the command must fail; with --help alone it must succeed.
  EXPECT_NE(Run("show"), 0);
  EXPECT_EQ(Run("show --help"), 0);
  EXPECT_NE(FOut.find("--package"), String::npos);
}

}  // namespace
