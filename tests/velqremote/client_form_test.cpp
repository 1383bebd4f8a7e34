// TkqClientDataSet in form files: which properties are written, lists read in place, handlers
// bound by name, text and binary round trips, and the text opening in Free Pascal's converter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "system.classes.hpp"
#include "vcl.kqclient.hpp"

namespace {

using namespace data::db;
using sys::String;
using sys::classes::TComponent;
using vcl::kqclient::TkqClientDataSet;

// A form as the designer would make it: a published field for the dataset and its handlers.
class TBookForm : public TComponent {
  KQ_CLASS(TBookForm, TComponent)
 public:
  using TComponent::TComponent;
  // The form reader fills this pointer, by the name registered in the class block below. It is
  // null until then, so the tests assert on it before using it.
  TkqClientDataSet* Book = nullptr;
  void BookInvalidValue(TDataSet*, TField*) {}
  void BookFilter(TDataSet*, bool& AAccept) { AAccept = true; }
};

// The strings are the names used in form files. A handler is written as its registered name and
// looked up by that name on reading, so renaming one here breaks existing form text.
KQ_CLASS_IMPL(TBookForm) {
  AClass.Field<&TBookForm::Book>("Book")
      .Method<&TBookForm::BookInvalidValue>("BookInvalidValue")
      .Method<&TBookForm::BookFilter>("BookFilter");
}

// Builds the form that the write and round-trip tests stream. The dataset is created with the form
// as its owner, so it is freed with the form and written as an object nested in it.
sys::TOwned<TBookForm> MakeForm(bool AValidate) {
  sys::TOwned<TBookForm> form(new TBookForm(nullptr));
  form->SetName("BookForm");
  auto* book = new TkqClientDataSet(form.get());
  book->SetName("Book");
  // Without this the field definitions stay out of the form file, and the count of 2 checked after
  // reading would not hold.
  book->SetStoreDefs(true);
  book->FieldDefs()->Add("ID", ftInteger);
  book->FieldDefs()->Add("PHONE", ftString, 13);
  book->GetControlType()->Add("PHONE\tedit");
  book->GetPictureMasks()->Add("PHONE\t(###)###-####\tT");
  // Masks are added PHONE first, the reverse of the field definitions. The expected texts keep
  // that order, so the list must be streamed as it was filled.
  book->GetPictureMasks()->Add("ID\t*#");
  book->SetValidateWithMask(AValidate);
  book->SetOnInvalidValue(
      vcl::kqdbutils::TkqInvalidValueEvent::Bind<&TBookForm::BookInvalidValue>(form.get()));
  book->SetOnFilter(TFilterRecordEvent::Bind<&TBookForm::BookFilter>(form.get()));
  return form;
}

void ExpectSameBook(TBookForm& AForm, bool AValidate) {
  // A fatal assertion returns from this helper only; the calling test goes on with its next
  // statement.
  ASSERT_NE(AForm.Book, nullptr);
  TkqClientDataSet& book = *AForm.Book;
  EXPECT_EQ(book.GetControlType()->Text(), "PHONE\tedit\n");
  EXPECT_EQ(book.GetPictureMasks()->Text(), "PHONE\t(###)###-####\tT\nID\t*#\n");
  EXPECT_EQ(book.ValidateWithMask(), AValidate);
  EXPECT_EQ(book.OnInvalidValue().Method().Code, sys::MethodCode<&TBookForm::BookInvalidValue>());
  // The handler must belong to the form just read, not to the one the text was written from.
  EXPECT_EQ(book.OnInvalidValue().Method().Data, &AForm);
  EXPECT_EQ(book.OnFilter().Method().Code, sys::MethodCode<&TBookForm::BookFilter>());
  EXPECT_EQ(book.GetOnFilterRecord(), book.OnFilter()) << "reading OnFilter installs the record filter";
  EXPECT_EQ(book.FieldDefs()->Count(), 2);
}

// Runs with both values because streaming normally leaves out a property that equals its default,
// while ValidateWithMask has to appear as True and as False.
TEST(KqClientDataSetForm, WritesItsPropertiesAndNeverFieldInfo) {
  for (bool validate : {true, false}) {
    auto form = MakeForm(validate);
    String text = sys::classes::WriteComponentToText(form.get());
    // The form is at column 0, the dataset at 2, its properties at 4 and the list items at 6. A
    // tab is written as #9 outside the quotes.
    EXPECT_NE(text.find("ControlType.Strings = (\n      'PHONE'#9'edit'\n    )"), String::npos) << text;
    EXPECT_NE(
        text.find("PictureMasks.Strings = (\n      'PHONE'#9'(###)###-####'#9'T'\n      'ID'#9'*#'\n    )"),
        String::npos)
        << text;
    EXPECT_NE(text.find(validate ? "ValidateWithMask = True" : "ValidateWithMask = False"), String::npos)
        << text;
    EXPECT_NE(text.find("OnFilter = BookFilter"), String::npos) << text;
    EXPECT_NE(text.find("OnInvalidValue = BookInvalidValue"), String::npos) << text;
    EXPECT_EQ(text.find("FieldInfo"), String::npos) << text;
  }
}

TEST(KqClientDataSetForm, RoundTripsInTextAndBinary) {
  for (bool validate : {true, false}) {
    auto form = MakeForm(validate);
    String text = sys::classes::WriteComponentToText(form.get());
    sys::TOwned<TBookForm> fromText(new TBookForm(nullptr));
    sys::classes::ReadComponentFromText(text, fromText.get());
    ExpectSameBook(*fromText, validate);
    // Writing the copy again covers the properties that ExpectSameBook does not look at.
    EXPECT_EQ(sys::classes::WriteComponentToText(fromText.get()), text);

    sys::classes::TMemoryStream binary;
    sys::classes::WriteComponentToStream(&binary, form.get());
    // Writing leaves the position at the end, where a reader would find no data.
    binary.SetPosition(0);
    sys::TOwned<TBookForm> fromBinary(new TBookForm(nullptr));
    sys::classes::ReadComponentFromStream(&binary, fromBinary.get());
    ExpectSameBook(*fromBinary, validate);
  }
}

TEST(KqClientDataSetForm, ReadingFillsTheOwnedListsInPlace) {
  sys::TOwned<TkqClientDataSet> book(new TkqClientDataSet(nullptr));
  // The pointers are taken before reading and compared afterwards, so a reader that replaced a
  // list instead of filling it would fail here.
  auto* masks = book->GetPictureMasks();
  auto* controls = book->GetControlType();
  sys::classes::ReadComponentFromText(
      "object Book: TkqClientDataSet\n"
      "  ControlType.Strings = (\n    'A')\n"
      "  PictureMasks.Strings = (\n    'NAME'#9'&*?'\n    'ZIP'#9'#####')\n"
      "  ValidateWithMask = False\n"
      "end\n",
      book.get());
  EXPECT_EQ(book->GetPictureMasks(), masks);
  EXPECT_EQ(book->GetControlType(), controls);
  EXPECT_EQ(masks->Count(), 2);
  // Only the #9 outside the quotes is a character code; the five # signs inside them are plain
  // text.
  EXPECT_EQ(masks->Strings(1), "ZIP\t#####");
  EXPECT_FALSE(book->ValidateWithMask());
}

TEST(KqClientDataSetForm, AHandlerNamedOnlyAsOnFilterRecordLeavesOnFilterUnassigned) {
  sys::TOwned<TBookForm> form(new TBookForm(nullptr));
  sys::classes::ReadComponentFromText(
      "object BookForm: TBookForm\n"
      "  object Book: TkqClientDataSet\n"
      "    OnFilterRecord = BookFilter\n"
      "  end\n"
      "end\n",
      form.get());
  ASSERT_NE(form->Book, nullptr);
  EXPECT_EQ(form->Book->GetOnFilterRecord().Method().Code, sys::MethodCode<&TBookForm::BookFilter>());
  // The link goes one way: setting OnFilter installs the record filter, but a record filter read
  // by itself does not assign OnFilter.
  EXPECT_FALSE(form->Book->OnFilter().Assigned());
  EXPECT_TRUE(form->Book->IsSequenced());
}

#ifdef VELQ_FORMCONV
// Free Pascal's ObjectTextToBinary must accept what we write, and give our binary back.
TEST(KqClientDataSetForm, TheTextOpensInFreePascal) {
  auto form = MakeForm(true);
  String text = sys::classes::WriteComponentToText(form.get());
  // The process id keeps test processes running at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("velq_kqform_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the converter opens it.
  std::ofstream(dir / "in.txt", std::ios::binary) << text;
  String command = String(VELQ_FORMCONV) + " tobinary " + (dir / "in.txt").string() + " " +
                   (dir / "out.bin").string() + " 2>" + (dir / "err.txt").string();
  int status = std::system(command.c_str());
  std::stringstream theirs;
  theirs << std::ifstream(dir / "out.bin", std::ios::binary).rdbuf();
  std::stringstream error;
  error << std::ifstream(dir / "err.txt").rdbuf();
  // Both results are already in memory, and removing the directory before the assertion means a
  // failure leaves no files behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << error.str();
  sys::classes::TStringStream ours;
  sys::classes::WriteComponentToStream(&ours, form.get());
  EXPECT_EQ(theirs.str(), ours.DataString());
}
#endif

}  // namespace
