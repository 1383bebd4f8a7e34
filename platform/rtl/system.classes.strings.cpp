// system.classes.strings.cpp: TStrings (text forms, names and values, assignment) and TStringList.
#include <algorithm>
#include <atomic>
#include <numeric>

#include "system.classes.hpp"
#include "system.sysutils.hpp"

namespace sys::classes {

namespace {

// The cast matters where char is signed: a byte of 0x80 or more, as in UTF-8 text, would turn
// negative and count as blank. Bytes 0 to 32 count as blank, 127 does not.
bool IsSpaceOrControl(char AChar) {
  return static_cast<unsigned char>(AChar) <= ' ';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStrings

KQ_CLASS_IMPL(TStrings) {}

// Only the first "%d" is replaced by AData, so a message without one is raised unchanged and AData
// is then ignored.
void TStrings::Error(const char* AMessage, int AData) const {
  String msg = AMessage;
  if (auto pos = msg.find("%d"); pos != String::npos) msg.replace(pos, 2, std::to_string(AData));
  throw EStringListError(msg);
}

// The general form for lists that offer only deletion and insertion: the object is fetched first
// because Delete drops it together with the line, and InsertObject puts both back at the same
// index.
void TStrings::Put(int AIndex, String AValue) {
  TObject* obj = GetObject(AIndex);
  BeginUpdate();
  try {
    Delete(AIndex);
    InsertObject(AIndex, std::move(AValue), obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The base list stores no objects. Descendants that do must override this together with PutObject,
// since Exchange, Move and AddStrings carry the objects through the pair.
TObject* TStrings::GetObject(int) const {
  return nullptr;
}

void TStrings::PutObject(int, TObject*) {}

int TStrings::Add(String AValue) {
  return AddObject(std::move(AValue), nullptr);
}

// Appending is insertion at Count(), so the returned index is the old count. A descendant that
// places lines itself has to override this method and return the real index.
int TStrings::AddObject(String AValue, TObject* AObject) {
  int index = Count();
  InsertObject(index, std::move(AValue), AObject);
  return index;
}

int TStrings::AddPair(const String& AName, const String& AValue) {
  return Add(AName + FNameValueSeparator + AValue);
}

// Lines go through AddObject one at a time, so a descendant's own placement and duplicate rules
// apply to each. Object pointers are copied, which leaves both lists referring to the same
// objects.
void TStrings::AddStrings(const TStrings* AStrings) {
  int n = AStrings->Count();  // fixed first: AStrings may be this list
  BeginUpdate();
  try {
    for (int i = 0; i < n; ++i) AddObject(AStrings->Get(i), AStrings->GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Two steps: the line has to exist at AIndex before an object can be attached to it.
void TStrings::InsertObject(int AIndex, String AValue, TObject* AObject) {
  Insert(AIndex, std::move(AValue));
  PutObject(AIndex, AObject);
}

// The first line and its object are held in locals, because the first Put overwrites the only
// other copy. The objects are set separately after each Put, so each one ends up beside its own
// text.
void TStrings::Exchange(int AIndex1, int AIndex2) {
  BeginUpdate();
  try {
    TObject* obj = GetObject(AIndex1);
    String s = Get(AIndex1);
    Put(AIndex1, Get(AIndex2));
    PutObject(AIndex1, GetObject(AIndex2));
    Put(AIndex2, std::move(s));
    PutObject(AIndex2, obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ANewIndex is the index the line has after the move, counted once it has been removed. In a, b, c
// moving 0 to 2 deletes a and inserts it at 2 of the remaining b, c, giving b, c, a.
void TStrings::Move(int ACurIndex, int ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  CheckIndex(ANewIndex, Count());
  BeginUpdate();
  try {
    String s = Get(ACurIndex);
    TObject* obj = GetObject(ACurIndex);
    PutObject(ACurIndex, nullptr);  // so that a list owning its objects does not free it
    Delete(ACurIndex);
    InsertObject(ANewIndex, std::move(s), obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Equality is decided by the virtual CompareStrings, so a descendant can change case handling here
// without overriding the search. The lowest matching index wins.
int TStrings::IndexOf(const String& AValue) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Get(i), AValue) == 0) return i;
  return -1;
}

// Only the text before the first separator is compared, and lines without a separator are skipped.
// With '=' as separator, "a=b=c" has the name "a", and a line "=x" is found under the empty name.
int TStrings::IndexOfName(const String& AName) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    String s = Get(i);
    auto pos = s.find(FNameValueSeparator);
    if (pos != String::npos) {
      s.resize(pos);
      if (CompareStrings(s, AName) == 0) return i;
    }
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* AObject) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

// Lines are compared exactly with !=, not through CompareStrings, so a difference in case makes
// lists unequal. Objects and settings such as the delimiter take no part.
bool TStrings::Equals(const TStrings* AStrings) const {
  int n = Count();
  if (!AStrings || AStrings->Count() != n) return false;
  for (int i = 0; i < n; ++i)
    if (Get(i) != AStrings->Get(i)) return false;
  return true;
}

// The separators and flags are copied along with the lines. A source that is not a TStrings, null
// included, goes to the inherited method. The update bracket makes clearing and refilling count as
// one change.
void TStrings::Assign(const TPersistent* ASource) {
  if (ASource == this) return;  // clearing first would lose the lines
  if (const auto* src = dynamic_cast<const TStrings*>(ASource)) {
    BeginUpdate();
    try {
      Clear();
      FNameValueSeparator = src->FNameValueSeparator;
      FQuoteChar = src->FQuoteChar;
      FDelimiter = src->FDelimiter;
      FLineBreak = src->FLineBreak;
      FStrictDelimiter = src->FStrictDelimiter;
      AddStrings(src);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(ASource);
}

// Calls nest, and only the outermost one reports. SetUpdateState runs before the count is raised,
// so TStringList::Changing still sees zero and fires its event; if that handler throws, the count
// is untouched and no EndUpdate is owed.
void TStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount == 0) return;  // unbalanced: nothing to end
  // The count drops before the call, so TStringList::Changed sees zero and fires its event once
  // for the whole batch.
  if (--FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::SetCapacity(int) {}

int TStrings::CompareStrings(const String& AS1, const String& AS2) const {
  return sysutils::AnsiCompareText(AS1, AS2);
}

// A line break follows each line, the last one included, so an empty list gives "" while a list
// with one empty line gives a single break.
String TStrings::Text() const {
  int n = Count();
  String result;
  for (int i = 0; i < n; ++i) {
    result += Get(i);
    result += FLineBreak;
  }
  return result;
}

// Replaces all lines by splitting AText. A break ends a line rather than separating two, so
// "a\nb\n" gives a and b with no empty third line, while "a\n\nb" gives three lines.
void TStrings::SetText(const String& AText) {
  // AText may be one of this list's own lines, which Clear destroys.
  String copy;
  if (Count() > 0) copy = AText;
  const String& AValue = Count() > 0 ? copy : AText;
  BeginUpdate();
  try {
    Clear();
    const std::size_t size = AValue.size();
    std::size_t p = 0;
    // With the default break any of CR, LF and CR LF ends a line. An empty FLineBreak has to be
    // handled here too: the search in the other branch would find it at p itself and never
    // advance.
    if (FLineBreak == "\n" || FLineBreak.empty()) {
      while (p < size) {
        std::size_t start = p;
        while (p < size && AValue[p] != '\n' && AValue[p] != '\r') ++p;
        Add(AValue.substr(start, p - start));
        // Taking an optional CR and then an optional LF makes the pair CR LF one break instead of
        // two.
        if (p < size && AValue[p] == '\r') ++p;
        if (p < size && AValue[p] == '\n') ++p;
      }
    } else {
      while (p < size) {
        std::size_t lb = AValue.find(FLineBreak, p);
        std::size_t end = lb == String::npos ? size : lb;
        Add(AValue.substr(p, end - p));
        p = lb == String::npos ? size : lb + FLineBreak.size();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Joins the lines so that SetDelimited can split them again, quoting only where a character in the
// line would otherwise be misread. With ',' and '"', the lines a, b c and d"e become a,"b
// c","d""e" unless FStrictDelimiter is set, which leaves b c unquoted.
String TStrings::GetDelimited(char ADelimiter, char AQuote) const {
  int n = Count();
  // A list with one empty line is written as two quote characters, since an empty result already
  // stands for a list with no lines.
  if (n == 1 && Get(0).empty()) return String(2, AQuote);
  // A space or control character as the delimiter is skipped as blank when read back (unless
  // strict), so an empty item must be quoted there or it would vanish.
  const bool quoteEmpty = !FStrictDelimiter && IsSpaceOrControl(ADelimiter);
  String result;
  for (int i = 0; i < n; ++i) {
    String s = Get(i);
    bool quote =
        (s.empty() && quoteEmpty) || std::any_of(s.begin(), s.end(), [&](char c) {
          return c == AQuote || c == ADelimiter || c == '\0' || (!FStrictDelimiter && IsSpaceOrControl(c));
        });
    if (i > 0) result += ADelimiter;
    if (quote) {
      result += AQuote;
      for (char c : s) {
        result += c;
        if (c == AQuote) result += c;
      }
      result += AQuote;
    } else {
      result += s;
    }
  }
  return result;
}

// Splits text by the rules GetDelimited writes for. Unless strict, blanks separate items just as
// the delimiter does: "a b,c" gives a, b and c, while strict mode gives "a b" and c.
void TStrings::SetDelimited(const String& AText, char ADelimiter, char AQuote) {
  // AText may be one of this list's own lines, which Clear destroys.
  String copy;
  if (Count() > 0) copy = AText;
  const String& AValue = Count() > 0 ? copy : AText;
  const std::size_t size = AValue.size();
  const bool strict = FStrictDelimiter;
  std::size_t p = 0;
  auto skipSpaces = [&] {
    if (!strict)
      while (p < size && IsSpaceOrControl(AValue[p])) ++p;
  };
  BeginUpdate();
  try {
    Clear();
    skipSpaces();
    while (p < size) {
      String s;
      if (AValue[p] == AQuote) {
        // A quoted item runs to the next single quote character; a doubled one stands for one.
        // An item left open runs to the end.
        ++p;
        while (p < size) {
          if (AValue[p] == AQuote) {
            if (p + 1 < size && AValue[p + 1] == AQuote) {
              s += AQuote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          // Inside quotes delimiters and blanks are plain text, so they are copied without any
          // test.
          s += AValue[p++];
        }
      } else {
        std::size_t start = p;
        while (p < size && AValue[p] != ADelimiter && (strict || !IsSpaceOrControl(AValue[p]))) ++p;
        s.assign(AValue, start, p - start);
      }
      Add(std::move(s));
      skipSpaces();
      if (p < size && AValue[p] == ADelimiter) {
        // A delimiter as the very last character means one more, empty item, which the loop would
        // miss because p reaches size: "a," gives a and an empty line.
        if (p + 1 == size) Add(String());
        ++p;
        skipSpaces();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

String TStrings::DelimitedText() const {
  return GetDelimited(FDelimiter, FQuoteChar);
}

void TStrings::SetDelimitedText(const String& AValue) {
  SetDelimited(AValue, FDelimiter, FQuoteChar);
}

String TStrings::CommaText() const {
  return GetDelimited(',', '"');
}

void TStrings::SetCommaText(const String& AValue) {
  SetDelimited(AValue, ',', '"');
}

// A line without a separator has no name and gives an empty string, not the whole line.
String TStrings::Names(int AIndex) const {
  String s = Get(AIndex);
  auto pos = s.find(FNameValueSeparator);
  s.resize(pos == String::npos ? 0 : pos);
  return s;
}

// An absent name and a line with an empty value both give an empty string; IndexOfName tells them
// apart.
String TStrings::Values(const String& AName) const {
  int i = IndexOfName(AName);
  return i >= 0 ? ValueFromIndex(i) : String();
}

// An empty AValue removes the line, so "name=" is never stored from here. Otherwise the first line
// with that name is replaced, or a new one is added.
void TStrings::SetValue(const String& AName, const String& AValue) {
  int i = IndexOfName(AName);
  if (!AValue.empty()) {
    // A new line goes in whole, so that a sorted list places it (adding an empty line and then
    // replacing it would fail there and leave the empty line behind).
    if (i < 0)
      Add(AName + FNameValueSeparator + AValue);
    else
      Put(i, AName + FNameValueSeparator + AValue);
  } else if (i >= 0) {
    Delete(i);
  }
}

// A negative index gives an empty string instead of an error. Everything after the first separator
// is the value, so with '=' the line "a=b=c" gives "b=c".
String TStrings::ValueFromIndex(int AIndex) const {
  if (AIndex < 0) return String();
  String s = Get(AIndex);
  auto pos = s.find(FNameValueSeparator);
  return pos == String::npos ? String() : s.substr(pos + 1);
}

// A negative index with a value adds a line with an empty name. An empty value deletes the line at
// AIndex, which shifts the lines after it down by one.
void TStrings::SetValueFromIndex(int AIndex, const String& AValue) {
  if (!AValue.empty()) {
    if (AIndex < 0)
      Add(FNameValueSeparator + AValue);
    else
      Put(AIndex, Names(AIndex) + FNameValueSeparator + AValue);
  } else if (AIndex >= 0) {
    Delete(AIndex);
  }
}

// ---------------------------------------------------------------------------------------------
// TStringList

KQ_CLASS_IMPL(TStringList) {}

// The handlers are dropped first, so nothing that happens while the objects are freed can call out
// with a half-destroyed list. Each pointer is cleared before Free, so the list no longer refers to
// an object being destroyed.
TStringList::~TStringList() {
  FOnChange = nullptr;
  FOnChanging = nullptr;
  if (FOwnsObjects)
    for (TStringItem& item : FList)
      if (TObject* obj = std::exchange(item.FObject, nullptr)) obj->Free();
}

// Must be called before the lists are touched: a handler that throws here then stops the change
// with the data intact.
void TStringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

void TStringList::Changed() {
  // The stamp is renewed even inside an update bracket, where the event is held back, so a changed
  // list can be told from its stamp at any time.
  FChangeStamp = NewChangeStamp();
  if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

// Stamps come from one counter of the process, so no two states of any lists share one.
std::uint64_t TStringList::NewChangeStamp() noexcept {
  static std::atomic<std::uint64_t> stamps{0};
  // Relaxed order is enough, because only the uniqueness of the number matters and no other data
  // is published through it. Stamps start at 1.
  return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TStringList::SetUpdateState(bool AUpdating) {
  if (AUpdating)
    Changing();
  else
    Changed();
}

// This is the order used for sorting, binary search and lookup alike. While the list is sorted,
// changing FCaseSensitive without sorting again would leave Find searching in the wrong order.
int TStringList::CompareStrings(const String& AS1, const String& AS2) const {
  return FCaseSensitive ? sysutils::CompareStr(AS1, AS2) : sysutils::AnsiCompareText(AS1, AS2);
}

String TStringList::Get(int AIndex) const {
  return Strings(AIndex);
}

// Lengths are summed in storage order, since a sum does not depend on order, but the text has to
// follow FOrder, which maps each visible index to a slot of FList.
String TStringList::Text() const {
  const String& lb = LineBreak();
  std::size_t size = 0;
  for (const TStringItem& item : FList) size += item.FString.size() + lb.size();
  String result;
  result.reserve(size);
  for (std::uint32_t k : FOrder) {
    result += FList[k].FString;
    result += lb;
  }
  return result;
}

// Refused on a sorted list, because new text could belong elsewhere. Unlike the inherited version,
// it replaces the text in place and leaves the object attached.
void TStringList::Put(int AIndex, String AValue) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(AIndex, Count());
  Changing();
  Item(AIndex).FString = std::move(AValue);
  Changed();
}

TObject* TStringList::GetObject(int AIndex) const {
  CheckIndex(AIndex, Count());
  return Item(AIndex).FObject;
}

// The former object is not freed, even when the list owns its objects. TStrings::Move relies on
// this to detach an object before deleting its line.
void TStringList::PutObject(int AIndex, TObject* AObject) {
  CheckIndex(AIndex, Count());
  Changing();
  Item(AIndex).FObject = AObject;
  Changed();
}

// In a sorted list Find supplies the index, either of an equal line or of the insertion point.
// With dupIgnore the existing index is returned and AObject is not stored, so it stays with the
// caller.
int TStringList::AddObject(String AValue, TObject* AObject) {
  int index = Count();
  if (FSorted && Find(AValue, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) Error("String list does not allow duplicates", 0);
  }
  InsertItem(index, std::move(AValue), AObject);
  return index;
}

// AIndex is not checked here: callers pass a value from 0 to Count(). The line is appended to
// FList and only its slot number goes in at AIndex, so an insertion shifts small integers, not
// strings.
void TStringList::InsertItem(int AIndex, String AValue, TObject* AObject) {
  Changing();
  FList.push_back(TStringItem{std::move(AValue), AObject});
  try {
    FOrder.insert(FOrder.begin() + AIndex, static_cast<std::uint32_t>(FList.size() - 1));
  } catch (...) {
    // Without this a failed insertion would leave a stored line that no index refers to, and FList
    // and FOrder must have equal length.
    FList.pop_back();
    throw;
  }
  Changed();
}

void TStringList::Insert(int AIndex, String AValue) {
  InsertObject(AIndex, std::move(AValue), nullptr);
}

void TStringList::InsertObject(int AIndex, String AValue, TObject* AObject) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  // The limit is one above Count() so that inserting at the end is allowed.
  CheckIndex(AIndex, Count() + 1);
  InsertItem(AIndex, std::move(AValue), AObject);
}

// FList stays dense: with FOrder {2,0,1}, deleting index 1 frees slot 0, FOrder becomes {2,1}, the
// line in slot 2 moves to slot 0, and its entry is rewritten to give {0,1}.
void TStringList::Delete(int AIndex) {
  CheckIndex(AIndex, Count());
  Changing();
  std::uint32_t slot = FOrder[static_cast<std::size_t>(AIndex)];
  // Read now, because the slot may be overwritten by the last line below.
  TObject* obj = FList[slot].FObject;
  FOrder.erase(FOrder.begin() + AIndex);
  // The last stored line fills the hole; its position entry follows it.
  auto last = static_cast<std::uint32_t>(FList.size() - 1);
  if (slot != last) {
    FList[slot] = std::move(FList[last]);
    *std::find(FOrder.begin(), FOrder.end(), last) = slot;
  }
  FList.pop_back();
  // Freed only once both vectors agree again, so a destructor that looks at the list finds it
  // consistent.
  if (FOwnsObjects && obj) obj->Free();
  Changed();
}

// An already empty list returns without events or a new stamp. Otherwise the lines move to a local
// vector first, so the list is already empty while owned objects are being freed. Swapping also
// gives back the reserved memory.
void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  std::vector<TStringItem> old;
  old.swap(FList);
  std::vector<std::uint32_t>().swap(FOrder);
  if (FOwnsObjects)
    for (TStringItem& item : old)
      if (TObject* obj = std::exchange(item.FObject, nullptr)) obj->Free();
  Changed();
}

// Only the two entries in FOrder change places, so text and objects stay in their slots and move
// together. There is no check for a sorted list here.
void TStringList::Exchange(int AIndex1, int AIndex2) {
  CheckIndex(AIndex1, Count());
  CheckIndex(AIndex2, Count());
  Changing();
  std::swap(FOrder[static_cast<std::size_t>(AIndex1)], FOrder[static_cast<std::size_t>(AIndex2)]);
  Changed();
}

// The rotation shifts the lines between the two positions by one. For a, b, c, moving 0 to 2 gives
// b, c, a, and moving 2 to 0 gives c, a, b.
void TStringList::Move(int ACurIndex, int ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  // Checked before anything changes: removing the line and failing to put it back would lose it.
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(ACurIndex, Count());
  CheckIndex(ANewIndex, Count());
  Changing();
  auto first = FOrder.begin();
  if (ACurIndex < ANewIndex)
    std::rotate(first + ACurIndex, first + ACurIndex + 1, first + ANewIndex + 1);
  else
    std::rotate(first + ANewIndex, first + ACurIndex, first + ACurIndex + 1);
  Changed();
}

// A sorted list is searched by halving through Find, any other one from the front.
int TStringList::IndexOf(const String& AValue) const {
  if (!FSorted) {
    for (int i = 0, n = Count(); i < n; ++i)
      if (CompareStrings(Item(i).FString, AValue) == 0) return i;
    return -1;
  }
  int index = 0;
  return Find(AValue, index) ? index : -1;
}

// The flags are copied after the lines, so sorting is switched on again only when the source's
// order is already in place. FOwnsObjects is not copied, so this list keeps its own setting.
void TStringList::Assign(const TPersistent* ASource) {
  const auto* src = dynamic_cast<const TStringList*>(ASource);
  if (src == this) return;
  // From another string list the copy is exact: its lines arrive in its order, and this list's
  // own sorting and Duplicates (which are about to be replaced) neither reorder nor refuse them.
  if (src) FSorted = false;
  TStrings::Assign(ASource);
  if (src) {
    FCaseSensitive = src->FCaseSensitive;
    FDuplicates = src->FDuplicates;
    FSorted = src->FSorted;
  }
}

void TStringList::SetCapacity(int ACapacity) {
  // Only ever grows the reserve; zero or negative requests are ignored.
  if (ACapacity <= 0) return;
  FList.reserve(static_cast<std::size_t>(ACapacity));
  FOrder.reserve(static_cast<std::size_t>(ACapacity));
}

// Binary search that needs the list sorted by CompareStrings. AIndex receives the match or, if
// there is none, the place to insert: searching b in a, c leaves AIndex at 1.
bool TStringList::Find(const String& AValue, int& AIndex) const {
  bool found = false;
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(Item(mid).FString, AValue);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without dupAccept one match is enough: lo = mid with hi = mid - 1 ends the loop at that
        // index. With dupAccept the search goes on to the left, so in a, b, b, b it ends at 1, the
        // first b.
        if (FDuplicates != dupAccept) lo = mid;
      }
    }
  }
  AIndex = lo;
  return found;
}

// Only the slot numbers in FOrder are sorted, and equal lines keep their relative order. A list
// marked sorted is skipped, so callers that need a new order must clear FSorted first.
void TStringList::Sort() {
  if (FSorted || FOrder.size() < 2) return;
  Changing();
  std::stable_sort(FOrder.begin(), FOrder.end(), [this](std::uint32_t a, std::uint32_t b) {
    return CompareStrings(FList[a].FString, FList[b].FString) < 0;
  });
  Changed();
}

void TStringList::CustomSort(TStringListSortCompare ACompare) {
  if (FSorted || FOrder.size() < 2) return;
  Changing();
  // ACompare reads the list by index, so the list stays as it is while its indexes are sorted.
  std::vector<int> byIndex(FOrder.size());
  std::iota(byIndex.begin(), byIndex.end(), 0);
  std::stable_sort(byIndex.begin(), byIndex.end(), [&](int a, int b) { return ACompare(this, a, b) < 0; });
  std::vector<std::uint32_t> order;
  order.reserve(FOrder.size());
  // Translates sorted indexes back to slots: with FOrder {2,0,1} and byIndex {1,2,0} the new order
  // is {0,1,2}.
  for (int i : byIndex) order.push_back(FOrder[static_cast<std::size_t>(i)]);
  FOrder.swap(order);
  Changed();
}

void TStringList::SetSorted(bool AValue) {
  if (FSorted == AValue) return;
  // Sorting comes before the flag is set, because Sort does nothing on a list already marked
  // sorted.
  if (AValue) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (FCaseSensitive == AValue) return;
  FCaseSensitive = AValue;
  if (FSorted) {
    // Sort returns at once while FSorted is set, so the flag is lowered for the time of the new
    // sort under the changed comparison.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

}  // namespace sys::classes
