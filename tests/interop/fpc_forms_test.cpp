// Interoperability of the form formats with Free Pascal's Classes unit: the binary we make from
// text is byte for byte the binary FPC makes, and the text we write from a binary is the text FPC
// writes. Skipped when fpc is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

#ifdef VELQ_FORMCONV
const char* const kFormConv = VELQ_FORMCONV;
#else
const char* const kFormConv = nullptr;
#endif

class FpcForms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kFormConv || !std::filesystem::exists(kFormConv)) GTEST_SKIP() << "fpc is not installed";
    FDir = std::filesystem::temp_directory_path() / ("velq_interop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override {
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
  }

  // FPC's conversion of AInput ("tobinary" or "totext"); nullopt with its message when it fails.
  std::optional<String> Fpc(const char* AMode, const String& AInput, String* AError = nullptr) {
    auto in = FDir / "in", out = FDir / "out", err = FDir / "err";
    std::ofstream(in, std::ios::binary) << AInput;
    std::filesystem::remove(out);
    String cmd =
        String(kFormConv) + " " + AMode + " " + in.string() + " " + out.string() + " 2>" + err.string();
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
      if (AError) *AError = Slurp(err);
      return std::nullopt;
    }
    return Slurp(out);
  }
  static String Slurp(const std::filesystem::path& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::filesystem::path FDir;
};

String OurBinary(const String& AText) {
  TStringStream in(AText), out;
  ObjectTextToBinary(&in, &out);
  return out.DataString();
}

String OurText(const String& ABinary) {
  TStringStream in(ABinary), out;
  ObjectBinaryToText(&in, &out);
  return out.DataString();
}

// Forms in every spelling the text format allows (not only the canonical one).
const char* const kForms[] = {
    "object Form1: TForm1\n  Left = 10\nend\n",
    "OBJECT Form1 : TForm1\r\n  Caption = 'Hello, '   +\r\n   'world' + #33\r\n  Visible = tRUE\r\n  Tag = "
    "nIL\r\nEND",
    "object TPlain\n  Int8 = -128\n  Int16 = 32767\n  Int32 = -2147483648\n  Int64 = 9223372036854775807\n"
    "  Hex = $7FFF\n  Wrap = $FFFFFFFFFFFFFFFF\n  Big = 18446744073709551615\nend",
    "object F: TF\n  A = 0.1\n  B = 1E300\n  C = -2.5e-10\n  D = 3.\n  E = 1.e5\n  F = 123456789.987654321\n "
    " G = 5s\n"
    "  H = 7.25c\nend",
    "object F: TF\n  S = 'it''s'#13#10#9'tab'\n  W = 'caf'#233\n  P = #55357#56832\n  Z = #0'x'\n  E = ''\n"
    "  L = '"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +\n"
    "    "
    "'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb'\nend",
    "object F: TF\n  Ref = Form2.Button1\n  Style = [fsBold,fsItalic , fsUnderline]\n  NoStyle = [ ]\n"
    "  Lines.Strings = ('a' 'b'\n  'c' (1 2 (3)) () nil)\n  Font . Style = []\nend",
    "object F: TF\n  Items = <\n    item\n      Caption = 'x'\n      Sub.Strings = ( 'y' )\n    end\n    "
    "item\n    end\n"
    "    item\n      Items = < item A = 1 end >\n    end>\n  None = <>\nend",
    "object F: TF\n  Data = {\n    00 01 02 ff FE\n    "
    "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef\n  }\n"
    "  Empty = {}\nend",
    "object F: TF\n  object B1: TButton [2]\n    object Inner: TPanel\n      object TLabel\n      end\n    "
    "end\n  end\n"
    "  inherited B2: TButton\n    Tag = 1\n  end\n  inline Fr: TFrame1\n    inherited X: TEdit\n    end\n  "
    "end\nend",
};

TEST_F(FpcForms, OurBinaryIsFpcsBinary) {
  for (const char* form : kForms) {
    String error;
    auto theirs = Fpc("tobinary", form, &error);
    ASSERT_TRUE(theirs) << error << "\n" << form;
    EXPECT_TRUE(OurBinary(form) == *theirs) << form;
  }
}

TEST_F(FpcForms, OurTextIsFpcsText) {
  for (const char* form : kForms) {
    String binary = OurBinary(form);
    auto theirs = Fpc("totext", binary);
    ASSERT_TRUE(theirs) << form;
    String ours = OurText(binary);
    EXPECT_EQ(ours, *theirs) << form;
    EXPECT_TRUE(OurBinary(ours) == binary) << ours;  // and it reads back to the same binary
  }
}

TEST_F(FpcForms, FloatLiteralsRoundLikeFpc) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> exponent(-330, 330), digits(1, 25);
  String form = "object F: TF\n";
  for (int i = 0; i < 300; ++i) {
    String lit;
    int n = digits(rng);
    for (int d = 0; d < n; ++d) lit += static_cast<char>('0' + rng() % 10);
    lit.insert(1, ".");
    form += "  P" + std::to_string(i) + " = " + (i % 2 ? "-" : "") + lit + "E" +
            std::to_string(exponent(rng)) + "\n";
  }
  form += "end\n";
  String error;
  auto theirs = Fpc("tobinary", form, &error);
  ASSERT_TRUE(theirs) << error;
  String ours = OurBinary(form);
  EXPECT_TRUE(ours == *theirs);
  auto theirText = Fpc("totext", ours);
  ASSERT_TRUE(theirText);
  EXPECT_EQ(OurText(ours), *theirText);
}

}  // namespace
