// velqhost on the command line: convert and check, their output and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "system.classes.hpp"

namespace {

using sys::String;

// Form files are written to a temporary folder, velqhost's convert and check are run on them
// through the shell, and the results are compared with expected texts or with bytes the library
// produces in the test itself. Run leaves stdout and stderr in FOut and FErr until the next call.
// Several steps use the file written by the step before, so their order matters.
class Velqhost : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("velq_host_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  String File(const char* AName, const String& AContent) {
    auto path = FDir / AName;
    std::ofstream(path, std::ios::binary) << AContent;
    return path.string();
  }
  String Read(const String& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Runs velqhost with AArgs; returns the exit code, with stdout and stderr in FOut/FErr.
  int Run(const String& AArgs) {
    String out = (FDir / "stdout").string(), err = (FDir / "stderr").string();
    int status = std::system((String(VELQHOST) + " " + AArgs + " >" + out + " 2>" + err).c_str());
    FOut = Read(out);
    FErr = Read(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::path FDir;
  String FOut, FErr;
};

const char* const kSample =
    "object Form1: TForm1\n"
    "  Caption = 'Hello'\n"
    "  Tag = $10\n"
    "  object Button1: TButton\n"
    "    Items.Strings = ('a' 'b')\n"
    "  end\n"
    "end\n";

// The same form as the library writes it: $10 becomes 16 and the string list takes one line per
// item. The differences show whether a file was really converted or merely copied.
const char* const kCanonicalSample =
    "object Form1: TForm1\n"
    "  Caption = 'Hello'\n"
    "  Tag = 16\n"
    "  object Button1: TButton\n"
    "    Items.Strings = (\n"
    "      'a'\n"
    "      'b'\n"
    "    )\n"
    "  end\n"
    "end\n";

TEST_F(Velqhost, ConvertsByContentAndOnRequest) {
  String text = File("form.txt", kSample), bin = (FDir / "form.bin").string(),
         back = (FDir / "back.txt").string();
  // Without --to the input's format decides: text becomes binary here, and the binary becomes text
  // below.
  ASSERT_EQ(Run("convert " + text + " " + bin), 0) << FErr;
  sys::classes::TStringStream src(kSample), expected;
  // The expected bytes come from a direct library call, so the command must add or change nothing.
  sys::classes::ObjectTextToBinary(&src, &expected);
  EXPECT_TRUE(Read(bin) == expected.DataString());
  ASSERT_EQ(Run("convert " + bin + " " + back), 0) << FErr;
  EXPECT_EQ(Read(back), kCanonicalSample);
  // Text to text is not a copy: the form is read and written again in canonical spelling.
  ASSERT_EQ(Run("convert --to text " + text + " " + back), 0) << FErr;
  EXPECT_EQ(Read(back), kCanonicalSample);
  // Binary to binary must reproduce the same bytes.
  ASSERT_EQ(Run("convert --to binary " + bin + " " + back), 0) << FErr;
  EXPECT_TRUE(Read(back) == expected.DataString());
}

TEST_F(Velqhost, FailuresGiveAMessageAndANonZeroExit) {
  String bad = File("bad.txt", "object A: T\n  X = 1\n  S = 'abc\nend\n");
  String out = (FDir / "out").string();
  EXPECT_EQ(Run("check " + bad), 1);
  EXPECT_EQ(FErr, bad + ": EParserError: Unterminated string on line 3\n");
  EXPECT_EQ(Run("convert " + bad + " " + out), 1);
  EXPECT_EQ(FErr, bad + ": EParserError: Unterminated string on line 3\n");
  EXPECT_FALSE(std::filesystem::exists(out));  // nothing half-written
  EXPECT_EQ(Run("check " + (FDir / "missing").string()), 1);
  EXPECT_NE(FErr.find("Cannot open file"), String::npos);
  // The length is given explicitly: 4 signature bytes, a length byte of 6 and the 6 letters of
  // TForm1 make 11. The stream ends right after the class name, so the next read fails.
  String truncated = File("cut.bin", String("TPF0\x06TForm1", 11));
  EXPECT_EQ(Run("check " + truncated), 1);
  EXPECT_EQ(FErr, truncated + ": EReadError: Stream read error\n");
  // An unknown format, an empty command line and a missing output name: any non-zero code will do
  // for these.
  EXPECT_NE(Run("convert --to xml " + bad + " " + out), 0);
  EXPECT_NE(Run(""), 0);
  EXPECT_NE(Run("convert " + bad), 0);
}

TEST_F(Velqhost, CheckAcceptsAGoodForm) {
  String good = File("good.txt", kSample);
  EXPECT_EQ(Run("check " + good), 0) << FErr;
  // The result goes to standard output, after the path exactly as it was given.
  EXPECT_EQ(FOut, good + ": OK\n");
}

}  // namespace
