// String lists: text forms, names and values, sorting and duplicates, errors, change notification.
#include <gtest/gtest.h>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

// Goes through Get alone, so it serves any TStrings, and a failed comparison prints the whole
// list.
std::vector<String> Lines(const TStrings& AList) {
  std::vector<String> out;
  for (int i = 0; i < AList.Count(); ++i) out.push_back(AList.Get(i));
  return out;
}

// Another exception type is not turned into text but passes through and fails the test. The
// fallback text also serves as the expected value where no error is wanted.
template <class F>
String ErrorOf(F&& AFn) {
  try {
    AFn();
  } catch (const EStringListError& e) {
    return e.Message();
  }
  return "(no EStringListError)";
}

struct TextCase {
  const char* Text;
  std::vector<String> Lines;
};

TEST(StringList, SetTextSplitsAtCrLfAndCrLf) {
  // A break ends a line instead of separating two, so "a\n" is one line and "\n" is one empty
  // line. Only CR followed by LF counts as a single break: in "a\r\rb\n\r" the second CR ends an
  // empty line, and so does the CR after the LF, giving a, empty, b, empty.
  const TextCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb\n\r", {"a", "", "b", ""}},
      {"\n", {""}},
      {"h\xc3\xa9llo\r\n", {"h\xc3\xa9llo"}},
  };
  TOwned<TStringList> list(new TStringList);
  for (const auto& c : cases) {
    list->SetText(c.Text);
    EXPECT_EQ(Lines(*list), c.Lines) << c.Text;
  }
  list->SetText("x\r\ny");
  EXPECT_EQ(list->Text(), "x\ny\n");
  // The line break works in both directions. Text ends every line with it, and SetText then splits
  // at it alone, which is why the newline in "b\nc" below stays inside its line.
  list->SetLineBreak("||");
  EXPECT_EQ(list->Text(), "x||y||");
  list->SetText("a||b\nc||");
  EXPECT_EQ(Lines(*list), (std::vector<String>{"a", "b\nc"}));
}

struct CommaCase {
  std::vector<String> Lines;
  const char* Comma;
};

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
  // One empty line must be written as a quoted empty item, because the empty text already stands
  // for a list without lines. Next to other items the commas are enough, so empty, a, empty
  // becomes ",a,". Blanks, tabs, commas and quotes force quoting, and a quote inside is doubled;
  // bytes above ASCII do not.
  const CommaCase cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"x,y"}, "\"x,y\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"", "a", ""}, ",a,"},
      {{"caf\xc3\xa9"}, "caf\xc3\xa9"},
  };
  TOwned<TStringList> list(new TStringList), back(new TStringList);
  for (const auto& c : cases) {
    list->Clear();
    for (const auto& s : c.Lines) list->Add(s);
    EXPECT_EQ(list->CommaText(), c.Comma);
    // Parsing the output again shows that quoting loses nothing, whatever exact form was expected
    // above.
    back->SetCommaText(list->CommaText());
    EXPECT_EQ(Lines(*back), c.Lines) << c.Comma;
  }
}

struct ParseCase {
  const char* Text;
  bool Strict;
  std::vector<String> Lines;
};

TEST(StringList, DelimitedTextParsing) {
  // Without strict mode a blank separates items just as the delimiter does, and blanks around
  // items are dropped; in strict mode they belong to the item. A trailing delimiter adds an empty
  // item. A closing quote ends its item at once, so "a" in quotes followed by b gives two items,
  // and an unclosed quote runs to the end of the text.
  const ParseCase cases[] = {
      {"a,b,c", false, {"a", "b", "c"}},
      {"a b,c", false, {"a", "b", "c"}},
      {"a b,c", true, {"a b", "c"}},
      {"  a ,  b  ", false, {"a", "b"}},
      {" a ; b ", true, {" a ", " b "}},
      {"a,,b", false, {"a", "", "b"}},
      {"a,", false, {"a", ""}},
      {"\"x y\",\"p\"\"q\"", false, {"x y", "p\"q"}},
      {"\"a\"b,c", false, {"a", "b", "c"}},
      {"\"open", false, {"open"}},
      {"\"\"", false, {""}},
      {"", false, {}},
  };
  TOwned<TStringList> list(new TStringList);
  for (const auto& c : cases) {
    list->SetStrictDelimiter(c.Strict);
    // Only the strict case that contains a semicolon is parsed with it; the others use the comma.
    // The setting is renewed for each case because the list is shared.
    list->SetDelimiter(c.Strict && std::string_view(c.Text).find(';') != std::string_view::npos ? ';' : ',');
    list->SetDelimitedText(c.Text);
    EXPECT_EQ(Lines(*list), c.Lines) << c.Text;
  }
  list->SetStrictDelimiter(true);
  list->SetDelimiter('|');
  list->SetQuoteChar('\'');
  // A quote character has a meaning only at the start of an item. So 'it''s' is unquoted to it's,
  // while x''y keeps both of its quotes.
  list->SetDelimitedText("a b|'c|d'|'it''s'|x''y");
  EXPECT_EQ(Lines(*list), (std::vector<String>{"a b", "c|d", "it's", "x''y"}));
  // Writing is stricter than reading: a quote anywhere in a line causes quoting and is doubled, so
  // the two quotes of x''y become four.
  EXPECT_EQ(list->DelimitedText(), "a b|'c|d'|'it''s'|'x''''y'");
  // CommaText uses the comma and the double quote whatever the list's own characters are, but
  // still follows StrictDelimiter. That is why "a b" is not quoted here.
  EXPECT_EQ(list->CommaText(), "a b,c|d,it's,x''y");

  // The text to parse may be one of the list's own lines.
  list->SetStrictDelimiter(false);
  list->SetCommaText("\"p,q r\",z");
  list->SetCommaText(list->Strings(0));
  EXPECT_EQ(Lines(*list), (std::vector<String>{"p", "q", "r"}));
  list->SetText("one\ntwo\r\nthree");
  list->Add(list->Text());
  list->SetText(list->Strings(3));
  EXPECT_EQ(list->CommaText(), "one,two,three");
}

// A blank delimiter is skipped like the spaces around items, so empty items are quoted to survive.
TEST(StringList, DelimitedTextWithABlankDelimiterKeepsEmptyItems) {
  const std::vector<String> lines[] = {{"a", ""}, {"", "a"}, {"a", "", "b"}, {"", ""}};
  TOwned<TStringList> list(new TStringList), back(new TStringList);
  for (char delimiter : {' ', '\t'}) {
    list->SetDelimiter(delimiter);
    back->SetDelimiter(delimiter);
    for (const auto& l : lines) {
      list->Clear();
      for (const auto& s : l) list->Add(s);
      // With a blank delimiter, a and an empty line written without quotes would give "a ", which
      // reads back as a single item.
      back->SetDelimitedText(list->DelimitedText());
      EXPECT_EQ(Lines(*back), l) << list->DelimitedText();
    }
  }
  list->SetDelimiter(' ');
  list->SetDelimitedText("a \"\" b");
  EXPECT_EQ(list->DelimitedText(), "a \"\" b");
}

TEST(StringList, NamesAndValues) {
  TOwned<TStringList> list(new TStringList);
  // The name ends at the first separator, so key=a=b has the value a=b. A line without a
  // separator, such as flag, has no name at all, and asking for its value gives the same empty
  // text as a name that is absent.
  list->SetText("Host=example\nport=80\nflag\nkey=a=b\n");
  EXPECT_EQ(list->Names(0), "Host");
  EXPECT_EQ(list->Names(2), "");
  // Names are matched without regard to case in this list.
  EXPECT_EQ(list->Values("PORT"), "80");
  EXPECT_EQ(list->Values("key"), "a=b");
  EXPECT_EQ(list->Values("flag"), "");
  EXPECT_EQ(list->ValueFromIndex(3), "a=b");
  EXPECT_EQ(list->IndexOfName("host"), 0);
  list->SetValue("port", "8080");
  list->SetValue("User", "me");
  // Setting an empty value removes the line, so port moves up to index 0. The call before it, for
  // a name that did not exist, appended a line.
  list->SetValue("Host", "");
  EXPECT_EQ(Lines(*list), (std::vector<String>{"port=8080", "flag", "key=a=b", "User=me"}));
  list->SetValueFromIndex(1, "x");
  EXPECT_EQ(list->Get(1), "=x");
  list->SetNameValueSeparator(':');
  list->AddPair("k", "v");
  EXPECT_EQ(list->Values("k"), "v");

  // Clear removes the lines but keeps the settings, so the separator is still the colon in the
  // lines expected below.
  list->Clear();
  list->SetSorted(true);
  // On a sorted list a new pair goes to its sorted place and not to the end, hence a before b.
  list->SetValue("b", "2");
  list->SetValue("a", "1");
  EXPECT_EQ(Lines(*list), (std::vector<String>{"a:1", "b:2"}));
}

TEST(StringList, SortedListsAndDuplicates) {
  // An empty Error means that adding the duplicate must not raise.
  struct Case {
    TDuplicates Dup;
    std::vector<String> Expected;
    const char* Error;
  };
  const Case cases[] = {
      {dupIgnore, {"apple", "Banana", "cherry"}, ""},
      {dupAccept, {"apple", "banana", "Banana", "cherry"}, ""},  // before its equal
      {dupError, {"apple", "Banana", "cherry"}, "String list does not allow duplicates"},
  };
  for (const auto& c : cases) {
    TOwned<TStringList> list(new TStringList);
    list->SetDuplicates(c.Dup);
    list->SetSorted(true);
    list->Add("cherry");
    list->Add("Banana");
    list->Add("apple");
    // Equal to Banana when case is ignored, so this one call shows what each mode does with a
    // duplicate.
    String err = ErrorOf([&] { list->Add("banana"); });
    EXPECT_EQ(err, *c.Error ? c.Error : "(no EStringListError)");
    EXPECT_EQ(Lines(*list), c.Expected) << c.Dup;
    int at = -1;
    // Among equal lines Find gives the first, so the index is 1 in all three modes.
    EXPECT_TRUE(list->Find("BANANA", at));
    EXPECT_EQ(at, 1);
    EXPECT_FALSE(list->Find("blueberry", at));
    // When nothing is found, the index is where the line would be inserted. With both bananas kept
    // that is 3, otherwise 2.
    EXPECT_EQ(at, c.Dup == dupAccept ? 3 : 2);
    EXPECT_EQ(list->IndexOf("CHERRY"), static_cast<int>(c.Expected.size()) - 1);
  }
}

TEST(StringList, CaseSensitivityIsUnicodeAware) {
  TOwned<TStringList> list(new TStringList);
  // The literal is split because a hex escape takes every hex digit that follows; the e of the
  // word would become part of \x9f.
  list->SetText(
      "\xc3\x84rger\nstra\xc3\x9f"
      "e\n\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1\n");
  EXPECT_EQ(list->IndexOf("\xc3\xa4RGER"), 0);                              // Ärger / äRGER
  EXPECT_EQ(list->IndexOf("\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1"), 2);  // Σοφία / σοφία
  // No line equals the sign yet. The same search succeeds once k has been added.
  EXPECT_EQ(list->IndexOf("\xe2\x84\xaa"), -1);
  list->Add("k");
  EXPECT_EQ(list->IndexOf("\xe2\x84\xaa"), 3);  // KELVIN SIGN folds to k
  list->SetCaseSensitive(true);
  EXPECT_EQ(list->IndexOf("\xc3\xa4RGER"), -1);
  EXPECT_EQ(list->IndexOf("\xc3\x84rger"), 0);

  list->SetText("b\nB\na\nA\n_\n");
  list->SetSorted(true);  // case-sensitive: by code point
  // Code points: A is 65, B 66, the underscore 95, a 97 and b 98.
  EXPECT_EQ(list->CommaText(), "A,B,_,a,b");
  // Once case is ignored, A and a are equal lines, so duplicates are accepted before the switch.
  list->SetDuplicates(dupAccept);
  list->SetCaseSensitive(false);  // re-sorted; ASCII letters order as upper case
  // The underscore, 95, now follows every letter, since b counts as B, 66. Equal lines keep the
  // order they had, A before a.
  EXPECT_EQ(list->CommaText(), "A,a,B,b,_");
}

TEST(StringList, ErrorsCarryTheFrameworkMessages) {
  TOwned<TStringList> list(new TStringList);
  list->Add("a");
  EXPECT_EQ(ErrorOf([&] { list->Get(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf([&] { list->Strings(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf([&] { list->Delete(5); }), "List index out of bounds (5)");
  // With one line, 0 and 1 are valid places to insert, the latter meaning append; 2 is the first
  // bad index.
  EXPECT_EQ(ErrorOf([&] { list->Insert(2, "x"); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf([&] { list->Objects(3); }), "List index out of bounds (3)");
  // The message carries the index that is out of range, 7, and not the valid first one.
  EXPECT_EQ(ErrorOf([&] { list->Exchange(0, 7); }), "List index out of bounds (7)");
  // Unlike Insert, Move needs an existing line as its target, so an index equal to Count is
  // refused.
  EXPECT_EQ(ErrorOf([&] { list->Move(0, 1); }), "List index out of bounds (1)");
  list->SetSorted(true);
  EXPECT_EQ(ErrorOf([&] { list->Insert(0, "x"); }), "Operation not allowed on sorted list");
  EXPECT_EQ(ErrorOf([&] { list->Put(0, "x"); }), "Operation not allowed on sorted list");
  // Add stays allowed on a sorted list. The second line also brings both indexes of the Move below
  // into range, so its error can only concern sorting.
  list->Add("b");
  EXPECT_EQ(ErrorOf([&] { list->Move(0, 1); }), "Operation not allowed on sorted list");
  EXPECT_EQ(Lines(*list), (std::vector<String>{"a", "b"}));
}

// Counts its own destructions so that ownership is visible.
class TTracked : public TObject {
  KQ_CLASS(TTracked, TObject)
 public:
  // The counter is held by reference and must outlive the object.
  explicit TTracked(int& ACounter) : FCounter(ACounter) {}
  ~TTracked() override { ++FCounter; }

 private:
  int& FCounter;
};
KQ_CLASS_IMPL(TTracked) {}

TEST(StringList, ObjectsAndOwnership) {
  int freed = 0;
  // These live on the stack, so a list that tried to free them would destroy them twice.
  TTracked a(freed), b(freed);
  {
    TOwned<TStringList> list(new TStringList);
    list->AddObject("a", &a);
    list->AddObject("b", &b);
    list->Add("c");
    // a,b,c becomes b,c,a by the move and c,b,a by the exchange, and each object travels with its
    // line.
    list->Move(0, 2);
    list->Exchange(0, 1);
    EXPECT_EQ(list->CommaText(), "c,b,a");
    EXPECT_EQ(list->Objects(2), &a);
    EXPECT_EQ(list->IndexOfObject(&b), 1);
    // A search for null finds the first line without an object, which is c.
    EXPECT_EQ(list->IndexOfObject(nullptr), 0);
    list->Delete(1);
  }
  EXPECT_EQ(freed, 0);

  {
    TOwned<TStringList> owning(new TStringList(true));
    owning->AddObject("x", new TTracked(freed));
    owning->AddObject("y", new TTracked(freed));
    owning->AddObject("z", new TTracked(freed));
    // The order is now y, z, x, so the Delete below frees the object of y.
    owning->Move(0, 2);  // moving keeps the object alive
    EXPECT_EQ(freed, 0);
    owning->Delete(0);
    EXPECT_EQ(freed, 1);
    TObject* kept = owning->Objects(0);
    // Replacing an object does not free the old one, so the caller owns z's object from here on.
    // Clear then frees only x's, which makes two, and the explicit Free of kept makes three.
    owning->PutObject(0, nullptr);  // taken back
    owning->Clear();
    EXPECT_EQ(freed, 2);
    kept->Free();
    // Left in the list, so its destruction at the end of the scope brings the count to four.
    owning->AddObject("w", new TTracked(freed));
  }
  EXPECT_EQ(freed, 4);
}

class ChangeCounter : public TObject {
 public:
  void Change(TObject*) { ++Changes; }
  void Changing(TObject*) { ++Changings; }
  int Changes = 0, Changings = 0;
};

TEST(StringList, ChangeEventsAreBatchedByBeginUpdate) {
  TOwned<TStringList> list(new TStringList);
  ChangeCounter counter;
  list->SetOnChange(TNotifyEvent::Bind<&ChangeCounter::Change>(&counter));
  list->SetOnChanging(TNotifyEvent::Bind<&ChangeCounter::Changing>(&counter));
  list->Add("a");
  list->Put(0, "b");
  list->Delete(0);
  list->Clear();  // empty: no change
  EXPECT_EQ(counter.Changes, 3);
  EXPECT_EQ(counter.Changings, 3);

  // Updates nest. The first EndUpdate lowers the count from 2 to 1 and must stay silent; the
  // second reaches 0 and reports the new text and the sort together as one change.
  list->BeginUpdate();
  list->BeginUpdate();
  list->SetText("a\nb\nc");
  list->Sort();
  list->EndUpdate();
  EXPECT_EQ(counter.Changes, 3);
  EXPECT_EQ(list->UpdateCount(), 1);
  list->EndUpdate();
  EXPECT_EQ(counter.Changes, 4);
  EXPECT_EQ(counter.Changings, 4);
  // Two lines are added and the old ones removed, yet OnChange fires once.
  list->SetCommaText("x,y");  // one batch of its own
  EXPECT_EQ(counter.Changes, 5);
}

// Every change of the lines gives the list a new stamp, inside BeginUpdate too; what changes no
// line keeps it, and another list never has one this list had.
TEST(StringList, ChangeStampFollowsEveryChangeOfTheLines) {
  TOwned<TStringList> list(new TStringList);
  // Holds every stamp the list has had, beginning with that of the empty list. A new stamp is
  // compared with all of them, not just with the last.
  std::vector<std::uint64_t> seen{list->ChangeStamp()};
  auto changed = [&](const char* AWhat) {
    const std::uint64_t stamp = list->ChangeStamp();
    for (const std::uint64_t s : seen) EXPECT_NE(stamp, s) << AWhat;
    seen.push_back(stamp);
  };
  // Compares with the last stamp recorded, so it must follow a call to changed.
  auto same = [&](const char* AWhat) { EXPECT_EQ(list->ChangeStamp(), seen.back()) << AWhat; };
  list->Add("b");
  changed("add");
  list->Insert(0, "a");
  changed("insert");
  list->Put(1, "c");
  changed("put");
  list->Exchange(0, 1);
  changed("exchange");
  list->Move(0, 1);
  changed("move");
  // Brings back the order c, a that the first exchange already gave. The stamp must be new all the
  // same, so it follows edits and not content.
  list->Exchange(0, 1);
  changed("exchange");
  // The lines stand as c, a here, so sorting really moves them.
  list->Sort();
  changed("sort");
  list->BeginUpdate();
  const std::uint64_t before = list->ChangeStamp();
  list->Delete(0);
  EXPECT_NE(list->ChangeStamp(), before) << "delete inside an update";
  list->EndUpdate();
  changed("update");
  list->SetLineBreak("\r\n");
  same("line break");
  list->SetText("x\ny");
  changed("text");
  list->Clear();
  changed("clear");
  list->Clear();
  same("clearing an empty list");
  TOwned<TStringList> other(new TStringList);
  // Even an unused list must differ from the first stamp in seen, so the stamps cannot be counters
  // that start afresh in each list.
  for (const std::uint64_t s : seen) EXPECT_NE(other->ChangeStamp(), s) << "another list";
}

TEST(StringList, AssignCopiesLinesObjectsAndSettings) {
  TOwned<TStringList> src(new TStringList), dst(new TStringList);
  TObject tag;
  src->SetDelimiter(';');
  src->SetQuoteChar('\'');
  src->SetNameValueSeparator(':');
  src->SetStrictDelimiter(true);
  src->SetCaseSensitive(true);
  src->SetDuplicates(dupAccept);
  src->SetSorted(true);
  src->AddObject("b", &tag);
  src->Add("a");
  src->Add("a");
  dst->Add("old");
  // The line already in dst must go, and the settings come along with the lines and objects.
  dst->Assign(src.get());
  EXPECT_EQ(Lines(*dst), (std::vector<String>{"a", "a", "b"}));
  EXPECT_EQ(dst->Objects(2), &tag);
  EXPECT_EQ(dst->Delimiter(), ';');
  EXPECT_EQ(dst->QuoteChar(), '\'');
  EXPECT_EQ(dst->NameValueSeparator(), ':');
  EXPECT_TRUE(dst->StrictDelimiter());
  EXPECT_TRUE(dst->Sorted());
  EXPECT_TRUE(dst->CaseSensitive());
  EXPECT_EQ(dst->Duplicates(), dupAccept);
  EXPECT_TRUE(dst->Equals(src.get()));
  // Assigning a list to itself must not clear the source before it is copied.
  dst->Assign(dst.get());
  EXPECT_EQ(dst->Count(), 3);
  // Put is refused on a sorted list, so sorting has to be off before the line is changed.
  dst->SetSorted(false);
  dst->Put(0, "A");
  EXPECT_FALSE(dst->Equals(src.get()));

  // A sorted target refusing duplicates still takes an exact copy of an unsorted list.
  TOwned<TStringList> strict(new TStringList), unsorted(new TStringList);
  strict->SetDuplicates(dupError);
  strict->SetSorted(true);
  unsorted->SetCommaText("b,a,b");
  // The settings of the source replace those of the target before its rules could act on the
  // lines. Otherwise b,a,b would be sorted or the second b refused.
  strict->Assign(unsorted.get());
  EXPECT_EQ(strict->CommaText(), "b,a,b");
  EXPECT_FALSE(strict->Sorted());
  EXPECT_EQ(strict->Duplicates(), dupIgnore);

  TOwned<TStringList> copy(new TStringList);
  copy->AddStrings(src.get());
  // Adding a list to itself takes the lines it had at the start, so three become six and the loop
  // ends.
  copy->AddStrings(copy.get());
  EXPECT_EQ(copy->CommaText(), "a,a,b,a,a,b");

  TOwned<TPersistent> other(new TPersistent);
  try {
    dst->Assign(other.get());
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TPersistent to a TStringList");
  }
  try {
    dst->Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TStringList");
  }
}

// Edits in every position agree with a plain vector of lines, objects staying with their lines.
TEST(StringList, EditsMatchAPlainVector) {
  TOwned<TStringList> list(new TStringList);
  std::vector<String> model;
  std::vector<TObject> tags(8);
  // A fixed seed makes each run perform the same edits, so a failure can be repeated.
  unsigned state = 7;
  auto next = [&](unsigned AMod) {
    // Unsigned arithmetic wraps without undefined behaviour. The upper bits are used because the
    // low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    return (state >> 16) % AMod;
  };
  for (int step = 0; step < 2000; ++step) {
    const auto n = static_cast<unsigned>(model.size());
    // Below four lines every step inserts. So the other branches never call next with 0, which
    // would divide by zero, and always have lines to work on.
    switch (n < 4 ? 0 : next(4)) {
      case 0: {
        // n + 1 possible places, so appending at the end is covered too.
        int at = static_cast<int>(next(n + 1));
        String s = "s" + std::to_string(step);
        list->InsertObject(at, s, &tags[static_cast<std::size_t>(step) % tags.size()]);
        model.insert(model.begin() + at, s);
        break;
      }
      case 1: {
        int at = static_cast<int>(next(n));
        list->Delete(at);
        model.erase(model.begin() + at);
        break;
      }
      case 2: {
        int from = static_cast<int>(next(n)), to = static_cast<int>(next(n));
        list->Move(from, to);
        // Defines what Move means: take the line out first, then insert it at the target index of
        // the shortened list. Moving 0 to 2 in a,b,c gives b,c,a.
        String s = model[static_cast<std::size_t>(from)];
        model.erase(model.begin() + from);
        model.insert(model.begin() + to, s);
        break;
      }
      default: {
        int a = static_cast<int>(next(n)), b = static_cast<int>(next(n));
        list->Exchange(a, b);
        std::swap(model[static_cast<std::size_t>(a)], model[static_cast<std::size_t>(b)]);
      }
    }
  }
  ASSERT_EQ(Lines(*list), model);
  for (int i = 0; i < list->Count(); ++i) {
    // The line text is s followed by the step that inserted it, so the expected object can be
    // worked out from the line wherever it ended up.
    int step = std::stoi(list->Strings(i).substr(1));
    EXPECT_EQ(list->Objects(i), &tags[static_cast<std::size_t>(step) % tags.size()]);
  }
}

// The lengths are cast before subtracting, since an unsigned difference would wrap instead of
// turning negative.
int ByLength(TStringList* AList, int AIndex1, int AIndex2) {
  return static_cast<int>(AList->Strings(AIndex1).size()) - static_cast<int>(AList->Strings(AIndex2).size());
}

TEST(StringList, CustomSortComparesByIndex) {
  TOwned<TStringList> list(new TStringList);
  list->SetCommaText("ccc,a,bb,dd,e");
  list->CustomSort(&ByLength);
  // Lines of equal length keep their order: a before e and bb before dd.
  EXPECT_EQ(list->CommaText(), "a,e,bb,dd,ccc");
  list->Sort();
  EXPECT_EQ(list->CommaText(), "a,bb,ccc,dd,e");
}

}  // namespace
