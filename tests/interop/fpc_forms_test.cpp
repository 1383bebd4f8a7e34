// Interoperability of the form formats with Free Pascal's Classes unit: the binary we make from
// text is byte for byte the binary FPC makes, the text we write from a binary is the text FPC
// writes, and a form FPC's own TWriter writes reads here into the same components. Skipped when
// fpc is not installed.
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
// Path of the converter program, set by the build through the macro. When the macro is missing the
// pointer is null, which SetUp treats like a path that does not exist: the test is skipped, not
// failed.
const char* const kFormConv = VELQ_FORMCONV;
#else
const char* const kFormConv = nullptr;
#endif

// Runs the converter program for one test at a time. The scratch directory carries the process id,
// so test processes running side by side keep apart; within a process the calls to Fpc reuse the
// same three file names and must follow one another.
class FpcForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function, so on a skip FDir stays empty and no directory is
    // made.
    if (!kFormConv || !std::filesystem::exists(kFormConv)) GTEST_SKIP() << "fpc is not installed";
    FDir = std::filesystem::temp_directory_path() / ("velq_interop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too; the empty path then means there is
    // nothing to remove.
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
  }

  // FPC's conversion of AInput ("tobinary" or "totext"), or the form its "writeform" writes;
  // nullopt with its message when it fails.
  std::optional<String> Fpc(const char* AMode, const String& AInput, String* AError = nullptr) {
    auto in = FDir / "in", out = FDir / "out", err = FDir / "err";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the converter opens it.
    std::ofstream(in, std::ios::binary) << AInput;
    // Removes the result of the previous call. Otherwise a run that writes nothing would hand back
    // the old output as its own.
    std::filesystem::remove(out);
    // "writeform" builds its form itself and takes an output path alone; the other modes take the
    // input path first, as in "formconv totext DIR/in DIR/out 2>DIR/err".
    String inArg = String(AMode) == "writeform" ? String() : " " + in.string();
    String cmd = String(kFormConv) + " " + AMode + inArg + " " + out.string() + " 2>" + err.string();
    // Any status but 0 counts as failure, whether the shell could not start the program or the
    // program reported an error. What it printed to stderr is then in the err file.
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
      if (AError) *AError = Slurp(err);
      return std::nullopt;
    }
    return Slurp(out);
  }
  // Reads in binary mode, so NUL bytes and line ends come through unchanged. A file that cannot be
  // opened gives an empty string, not an error.
  static String Slurp(const std::filesystem::path& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::filesystem::path FDir;
};

// Converts in memory, without the files that Fpc needs. An exception from the parser leaves this
// function and fails the calling test.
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

// The two binaries are compared inside EXPECT_TRUE, so a mismatch prints the form's source text
// and not two strings of raw bytes.
TEST_F(FpcForms, OurBinaryIsFpcsBinary) {
  for (const char* form : kForms) {
    String error;
    auto theirs = Fpc("tobinary", form, &error);
    // Must be an ASSERT: the next line dereferences the optional, which is empty when the
    // converter refused the form.
    ASSERT_TRUE(theirs) << error << "\n" << form;
    EXPECT_TRUE(OurBinary(form) == *theirs) << form;
  }
}

// Both printers get the same bytes, made by our own parser, so a difference here lies in the
// writing of text. That those bytes agree with FPC's is the business of OurBinaryIsFpcsBinary.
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
  // The fixed seed repeats the same literals on each run, so a failure can be reproduced with the
  // same standard library.
  std::mt19937_64 rng(7);
  // The exponents go past both ends of what a double can hold, and 25 digits are more than a
  // double or an x87 extended keeps, so overflow, underflow and rounding all come into play.
  std::uniform_int_distribution<int> exponent(-330, 330), digits(1, 25);
  String form = "object F: TF\n";
  for (int i = 0; i < 300; ++i) {
    String lit;
    int n = digits(rng);
    for (int d = 0; d < n; ++d) lit += static_cast<char>('0' + rng() % 10);
    // Puts the point after the first digit: "1234" becomes "1.234" and a lone "7" becomes "7.".
    // There is at least one digit, so position 1 is valid.
    lit.insert(1, ".");
    // Odd properties are negative. For i = 3, digits "1234" and exponent -17 the line reads "P3 =
    // -1.234E-17"; the index keeps the property names distinct.
    form += "  P" + std::to_string(i) + " = " + (i % 2 ? "-" : "") + lit + "E" +
            std::to_string(exponent(rng)) + "\n";
  }
  form += "end\n";
  String error;
  auto theirs = Fpc("tobinary", form, &error);
  ASSERT_TRUE(theirs) << error;
  String ours = OurBinary(form);
  EXPECT_TRUE(ours == *theirs);
  // The same 300 values are also printed by both sides, which checks the shortest path back from
  // bits to digits as well as the parsing.
  auto theirText = Fpc("totext", ours);
  ASSERT_TRUE(theirText);
  EXPECT_EQ(OurText(ours), *theirText);
}

// Extended values in every x87 encoding, canonical or not: where FPC prints a number we print
// the same text; where it prints NaN (which no reader takes back) we refuse the value.
TEST_F(FpcForms, ExtendedEncodingsPrintAsFpcPrintsThem) {
  // Pairs of mantissa and sign with exponent. The top bit of the mantissa is the explicit integer
  // bit: with exponent 16383, the bias, the first pair is 1.0, while 0x4000000000000000 with the
  // same exponent lacks that bit and is not canonical. In the second number 0x8000 is the sign.
  const std::pair<std::uint64_t, std::uint16_t> values[] = {
      {0x8000000000000000, 16383},  {1, 0},      {0x4000000000000000, 0},      {0x8000000000000000, 0},
      {0xC000000000000000, 0x8000}, {~0ull, 0},  {0x4000000000000000, 16383},  {0, 16383},
      {0x7FFFFFFFFFFFFFFF, 1},      {0, 0x7FFF}, {0x4000000000000000, 0x7FFF}, {0, 0x8000},
  };
  for (const auto& [mantissa, signExponent] : values) {
    // The root "F: TF" with one property P holding the value.
    String binary = String("TPF0\x02TF\x01") + "F\x01P\x05";
    // Appends 8 and then 2 bytes, the ten bytes of an x87 extended. Copying a long double instead
    // could bring padding and would not allow the odd encodings.
    binary.append(reinterpret_cast<const char*>(&mantissa), 8);
    binary.append(reinterpret_cast<const char*>(&signExponent), 2);
    // The explicit length matters, since "\0\0" alone would convert to an empty string. One zero
    // ends the property list and the other ends the list of child components.
    binary += String("\0\0", 2);
    auto theirs = Fpc("totext", binary);
    ASSERT_TRUE(theirs);
    if (theirs->find("Nan") != String::npos)
      EXPECT_THROW(OurText(binary), EReadError) << *theirs;
    else
      EXPECT_EQ(OurText(binary), *theirs);
  }
}

// The classes of the form formconv's "writeform" builds with FPC's TWriter.
KQ_ENUM(TColorKind, ckRed, ckGreen, ckBlue)

class TPasItem : public TCollectionItem {
  // The item class of the widget's "Items" collection; the collection creates instances through
  // the constructor that takes a TCollection.
  KQ_CLASS(TPasItem, TCollectionItem)
 public:
  explicit TPasItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  String FCaption;
  int FValue = 0;
};

KQ_CLASS_IMPL(TPasItem) {
  // The reader finds properties by these names, so they must match the ones in the stream FPC
  // writes.
  AClass.Prop<&TPasItem::FCaption, &TPasItem::FCaption>("Caption").Prop<&TPasItem::FValue, &TPasItem::FValue>(
      "Value");
}

// Carries one property for many of the kinds of value a form stream can hold. The data fields are
// public so that the test can compare them directly, while the string list and the collection are
// owned objects that exist from construction on.
class TPasWidget : public TComponent {
  KQ_CLASS(TPasWidget, TComponent)
 public:
  explicit TPasWidget(TComponent* AOwner)
      : TComponent(AOwner),
        FLines(new TStringList),
        FItems(new TCollection(CollectionItemClass<TPasItem>())) {}
  TStrings* GetLines() const { return FLines.get(); }
  // Copies the contents, as SetItems does. The widget keeps its own list and takes no ownership of
  // AValue.
  void SetLines(TStrings* AValue) { FLines->Assign(AValue); }
  TCollection* GetItems() const { return FItems.get(); }
  void SetItems(TCollection* AValue) { FItems->Assign(AValue); }
  int FCount = 0;
  std::int64_t FBig = 0;
  // Starts at the value declared as Default(1) below. A writer leaves out properties equal to
  // their default, so the constructor has to supply the same value when one is missing.
  bool FEnabled = true;
  TColorKind FColor = ckRed;
  TSet<TColorKind> FColors;
  double FRatio = 0;
  String FCaption;
  // A plain reference to another component, not owned.
  TPasWidget* FBuddy = nullptr;
  TNotifyEvent FOnClick;

 private:
  TOwned<TStrings> FLines;
  TOwned<TCollection> FItems;
};

KQ_CLASS_IMPL(TPasWidget) {
  using W = TPasWidget;
  // Default applies to the property published just before it: 1 belongs to Enabled, ckRed to
  // Color, and 0, the empty set, to Colors.
  AClass.Prop<&W::FCount, &W::FCount>("Count")
      .Prop<&W::FBig, &W::FBig>("Big")
      .Prop<&W::FEnabled, &W::FEnabled>("Enabled")
      .Default(1)
      .Prop<&W::FColor, &W::FColor>("Color")
      .Default(ckRed)
      .Prop<&W::FColors, &W::FColors>("Colors")
      .Default(0)
      .Prop<&W::FRatio, &W::FRatio>("Ratio")
      .Prop<&W::FCaption, &W::FCaption>("Caption")
      .Prop<&W::GetLines, &W::SetLines>("Lines")
      .Prop<&W::GetItems, &W::SetItems>("Items")
      .Prop<&W::FBuddy, &W::FBuddy>("Buddy")
      .Prop<&W::FOnClick, &W::FOnClick>("OnClick");
}

class TPasForm : public TComponent {
  KQ_CLASS(TPasForm, TComponent)
 public:
  explicit TPasForm(TComponent* AOwner) : TComponent(AOwner) {}
  // Empty on purpose: the test compares its address and does not call it.
  void WidgetClick(TObject*) {}
};

KQ_CLASS_IMPL(TPasForm) {
  // Publishing the method lets MethodAddress find it by name, which is how an event in the stream
  // is bound to code.
  AClass.Method<&TPasForm::WidgetClick>("WidgetClick");
}

class FpcComponents : public FpcForms {
 protected:
  void SetUp() override {
    // A skip in the base returns from the base function alone, so registration still takes place.
    // TearDown undoes it in that case too, and the global class list stays balanced.
    FpcForms::SetUp();
    RegisterClasses({TPasForm::StaticClass(), TPasWidget::StaticClass()});
  }
  void TearDown() override {
    UnRegisterClasses({TPasForm::StaticClass(), TPasWidget::StaticClass()});
    FpcForms::TearDown();
  }
};

TEST_F(FpcComponents, AFormFpcWritesReadsHereIntoTheSameComponents) {
  String error;
  auto binary = Fpc("writeform", "", &error);
  ASSERT_TRUE(binary) << error;
  TStringStream in(*binary);
  // No root is passed in, so the class has to be found by the name in the stream. That is why the
  // fixture registers the classes first.
  TOwned<TComponent> form(ReadComponentFromStream(&in));
  ASSERT_TRUE(form->Is<TPasForm>());
  auto* w1 = dynamic_cast<TPasWidget*>(form->FindComponent("W1"));
  auto* w2 = dynamic_cast<TPasWidget*>(form->FindComponent("W2"));
  // Each cast gives null when the component is missing or of another class, so stop here before
  // the pointers are used.
  ASSERT_TRUE(w1 && w2);
  EXPECT_EQ(w1->FCount, 7);
  // Outside the 32-bit range, so it has to travel as a 64-bit integer.
  EXPECT_EQ(w1->FBig, -5000000000);
  EXPECT_FALSE(w1->FEnabled);
  EXPECT_EQ(w1->FColor, ckBlue);
  EXPECT_EQ(w1->FColors, (TSet<TColorKind>{ckRed, ckBlue}));
  // An exact comparison: the value must return as the very double that the literal 0.1 stands for.
  EXPECT_EQ(w1->FRatio, 0.1);
  EXPECT_EQ(w1->FCaption,
            "Gr\xC3\xBC\xC3\x9F"
            "e \xF0\x9F\x98\x80");  // read from vaUString
  EXPECT_EQ(w1->GetLines()->Text(), "one\nit's\n");
  ASSERT_EQ(w1->GetItems()->Count(), 2);
  EXPECT_EQ(static_cast<TPasItem*>(w1->GetItems()->Items(0))->FValue, 300);
  // Compares identity: the reference must resolve to the W1 of this form, not to a copy.
  EXPECT_EQ(w2->FBuddy, w1);
  EXPECT_EQ(w2->FOnClick.Method().Code, form->MethodAddress("WidgetClick"));
  // What we write of it is what FPC writes as text of its own binary.
  auto theirText = Fpc("totext", *binary);
  ASSERT_TRUE(theirText);
  EXPECT_EQ(WriteComponentToText(form.get()), *theirText);
}

TEST_F(FpcComponents, AFormWeWriteIsTheTextFpcMakesOfIt) {
  auto binary = Fpc("writeform", "");
  ASSERT_TRUE(binary);
  TStringStream in(*binary);
  TOwned<TComponent> form(ReadComponentFromStream(&in));
  TMemoryStream ours;
  WriteComponentToStream(&ours, form.get());
  // Takes the length from Size, because the binary holds zero bytes at which a C string would end.
  String bytes(reinterpret_cast<const char*>(ours.Memory()), static_cast<std::size_t>(ours.Size()));
  auto theirs = Fpc("totext", bytes);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(OurText(bytes), *theirs);
  // FPC's binary of that text reads back here as well.
  auto again = Fpc("tobinary", *theirs);
  ASSERT_TRUE(again);
  // Closes the circle: form to our binary, to FPC's text, to FPC's binary, with the same bytes at
  // both ends.
  EXPECT_TRUE(*again == bytes);
}

}  // namespace
