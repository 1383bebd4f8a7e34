// velqhost picture: results and written texts for values on the command line and in batch.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The picture command is run through the shell, with its values either as arguments or as lines on
// standard input, and the printed results are compared with exact texts. Run writes the input to a
// file, redirects all three streams into the test's folder and leaves the outcome in FOut and FErr
// until the next run. The folder is made and removed around each test.
class PictureCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("velq_picture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  static std::string Read(const std::filesystem::path& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Runs velqhost with AArgs (already quoted for the shell) and AInput on standard input.
  int Run(const std::string& AArgs, const std::string& AInput = "") {
    const auto in = FDir / "stdin", out = FDir / "stdout", err = FDir / "stderr";
    // Written even when AInput is empty, so that velqhost reads an end of file instead of waiting
    // for a terminal.
    std::ofstream(in, std::ios::binary) << AInput;
    const std::string cmd =
        std::string(VELQHOST) + " " + AArgs + " <" + in.string() + " >" + out.string() + " 2>" + err.string();
    const int status = std::system(cmd.c_str());
    FOut = Read(out);
    FErr = Read(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::path FDir;
  std::string FOut, FErr;
};

TEST_F(PictureCommand, PrintsResultAndTextPerValue) {
  // A value that does not fit is a result, not a failure: "x" gives "error 0" and the exit code
  // stays 0. With --autofill the ten digits gain the picture's brackets and hyphen.
  ASSERT_EQ(Run("picture '(###)###-####' 5551234567 '(555' x --autofill"), 0) << FErr;
  EXPECT_EQ(FOut, "complete\t(555)123-4567\nincomplete\t(555\nerror 0\tx\n");
  // The first letter is raised and the other two are lowered, accented ones included.
  ASSERT_EQ(Run("picture '&~~' \u00e9T\u00c9"), 0) << FErr;
  EXPECT_EQ(FOut, "complete\t\u00c9t\u00e9\n");
}

TEST_F(PictureCommand, BadPictureFailsWithItsPosition) {
  // Positions count from 0: in {#] the bracket is the third character, at position 2.
  EXPECT_EQ(Run("picture '{#]' 1"), 1);
  EXPECT_EQ(FOut, "");
  EXPECT_EQ(FErr, "velqhost picture: Invalid picture '{#]': ']' without its '[' at position 2\n");
}

TEST_F(PictureCommand, BatchReadsLinesFromStandardInput) {
  // Each line is picture, tab, value and an optional T or F. With T, "f" is completed to "Feb";
  // with F or no flag it stays an incomplete "F". A carriage return at the line end is ignored, an
  // unknown flag or a missing tab gives bad-line, and neither these nor a bad picture stop the
  // batch or change its exit code.
  ASSERT_EQ(Run("picture --batch",
                "##/##/####\t12311999\tT\n{Jan,Feb}\tf\tT\n{Jan,Feb}\tf\n{Jan,Feb}\tf\tF\r\n[*\tx\n"
                "no tab\n#\t1\tQ\n#\t\n"),
            0)
      << FErr;
  EXPECT_EQ(FOut,
            "complete\t12/31/1999\ncomplete\tFeb\nincomplete\tF\nincomplete\tF\n"
            "picture-error 1\tInvalid picture '[*': '*' without an item to repeat at position 1\n"
            "bad-line\tno tab\nbad-line\t#\t1\tQ\ncomplete\t\n");
}

}  // namespace
