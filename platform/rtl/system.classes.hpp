// system.classes.hpp: persistent objects, string lists, collections, components, streams and form
// streaming, the class registry with class groups, and designer registration.
#pragma once

#include "system.hpp"
#include "system.typinfo.hpp"

namespace sys::classes {

class TFiler;
class TReader;
class TWriter;
class TStream;
class TStrings;
class TComponent;

// An object with published properties that can be assigned from another and streamed.
class RTL_API TPersistent : public TObject {
  KQ_CLASS(TPersistent, TObject)
 public:
  // Copies ASource into this object. The base asks ASource->AssignTo(this); when neither side
  // knows the other, raises EConvertError "Cannot assign a <source class> to a <own class>"
  // (a null source reads as "nil").
  virtual void Assign(const TPersistent* ASource);
  // The name by which the designer and error messages refer to the object.
  virtual String GetNamePath() const;

 protected:
  virtual void AssignTo(TPersistent* ADest) const;
  // Declares data that is streamed but is not a published property (see TFiler::DefineProperty).
  virtual void DefineProperties(TFiler* AFiler);
  virtual TPersistent* GetOwner() const { return nullptr; }
  [[noreturn]] void AssignError(const TPersistent* ASource) const;

  friend class TFiler;
  friend class TReader;
  friend class TWriter;
};

// ==== string lists (TStrings, TStringList) =====================================================

KQ_ENUM(TDuplicates, dupIgnore, dupAccept, dupError)

// The abstract list of strings with associated objects. Descendants supply the storage (Get,
// Count, Insert/InsertObject, Delete, Clear and, if they keep objects, GetObject/PutObject); the
// rest (text forms, names and values, assignment) is written in terms of those. Index errors
// raise EStringListError "List index out of bounds (<index>)".
class RTL_API TStrings : public TPersistent {
  KQ_CLASS(TStrings, TPersistent)
 public:
  TStrings() = default;

  virtual int Count() const = 0;
  virtual String Get(int AIndex) const = 0;
  String Strings(int AIndex) const { return Get(AIndex); }
  // Replaces line AIndex, keeping its object.
  virtual void Put(int AIndex, String AValue);
  // The object of line AIndex; a list that keeps no objects answers null.
  virtual TObject* GetObject(int AIndex) const;
  TObject* Objects(int AIndex) const { return GetObject(AIndex); }
  virtual void PutObject(int AIndex, TObject* AObject);

  // Adds a line and answers its index (in a sorted list: where it was placed).
  virtual int Add(String AValue);
  virtual int AddObject(String AValue, TObject* AObject);
  void Append(String AValue) { Add(std::move(AValue)); }
  // Adds Name + NameValueSeparator + Value.
  int AddPair(const String& AName, const String& AValue);
  // Adds every line of AStrings with its object (AStrings may be this list).
  virtual void AddStrings(const TStrings* AStrings);
  virtual void Insert(int AIndex, String AValue) = 0;
  virtual void InsertObject(int AIndex, String AValue, TObject* AObject);
  virtual void Delete(int AIndex) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int AIndex1, int AIndex2);
  // Moves line ACurIndex (with its object) so that it ends up at ANewIndex.
  virtual void Move(int ACurIndex, int ANewIndex);

  // Searches compare with CompareStrings (case-insensitive unless the list says otherwise).
  virtual int IndexOf(const String& AValue) const;
  int IndexOfName(const String& AName) const;
  virtual int IndexOfObject(const TObject* AObject) const;
  // Same lines in the same order, compared exactly; objects are not compared.
  virtual bool Equals(const TStrings* AStrings) const;

  // Copies lines, objects and the separator settings (Delimiter, QuoteChar, NameValueSeparator,
  // LineBreak, StrictDelimiter) of any TStrings; anything else goes through TPersistent::Assign.
  void Assign(const TPersistent* ASource) override;

  // Changes between BeginUpdate and the matching EndUpdate notify once, at the end.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const noexcept { return FUpdateCount; }
  // A hint of how many lines are coming; lists that cannot use it ignore it.
  virtual void SetCapacity(int ACapacity);

  // Every line followed by LineBreak.
  virtual String Text() const;
  // Replaces the lines. With the default LineBreak, a line ends at CR, LF or CRLF; with any
  // other LineBreak, at that sequence only. A last line without a terminator still counts.
  virtual void SetText(const String& AValue);
  // The lines separated by Delimiter; an item that holds the QuoteChar, the Delimiter or (unless
  // StrictDelimiter) a space or control character is quoted, inner quotes doubled. A list of one
  // empty line gives two quote characters.
  String DelimitedText() const;
  // Replaces the lines by the items of AValue: quoted items may hold anything (doubled quotes
  // stand for one); unless StrictDelimiter, spaces and control characters separate items too.
  void SetDelimitedText(const String& AValue);
  // DelimitedText with ',' and '"' whatever Delimiter and QuoteChar are.
  String CommaText() const;
  void SetCommaText(const String& AValue);

  // Name=Value lines. A line without the separator has an empty name and an empty value.
  String Names(int AIndex) const;
  // The value of the first line with that name, or an empty string.
  String Values(const String& AName) const;
  // Sets the value of the line with that name, adding one when there is none; an empty value
  // deletes the line.
  void SetValue(const String& AName, const String& AValue);
  String ValueFromIndex(int AIndex) const;
  void SetValueFromIndex(int AIndex, const String& AValue);

  char Delimiter() const noexcept { return FDelimiter; }
  void SetDelimiter(char AValue) { FDelimiter = AValue; }
  char QuoteChar() const noexcept { return FQuoteChar; }
  void SetQuoteChar(char AValue) { FQuoteChar = AValue; }
  char NameValueSeparator() const noexcept { return FNameValueSeparator; }
  void SetNameValueSeparator(char AValue) { FNameValueSeparator = AValue; }
  bool StrictDelimiter() const noexcept { return FStrictDelimiter; }
  void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }
  const String& LineBreak() const noexcept { return FLineBreak; }
  void SetLineBreak(String AValue) { FLineBreak = std::move(AValue); }

 protected:
  // Called with Updating = true by the outermost BeginUpdate, false by the matching EndUpdate.
  virtual void SetUpdateState(bool AUpdating);
  // Order of two lines: < 0, 0, > 0. The base compares case-insensitively.
  virtual int CompareStrings(const String& AS1, const String& AS2) const;
  [[noreturn]] void Error(const char* AMessage, int AData) const;
  void CheckIndex(int AIndex, int ALimit) const {
    if (AIndex < 0 || AIndex >= ALimit) Error("List index out of bounds (%d)", AIndex);
  }

 private:
  String GetDelimited(char ADelimiter, char AQuote) const;
  void SetDelimited(const String& AValue, char ADelimiter, char AQuote);
  int FUpdateCount = 0;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
  String FLineBreak = "\n";
};

class TStringList;
// Compares lines AIndex1 and AIndex2 of AList for CustomSort: < 0, 0, > 0.
using TStringListSortCompare = int (*)(TStringList* AList, int AIndex1, int AIndex2);

// The string list: lines and objects in one contiguous array. A sorted list keeps its lines in
// CompareStrings order and finds them by binary search; Duplicates decides what adding an existing
// line does. With OwnsObjects the list frees the objects of deleted lines (not of replaced ones:
// PutObject(i, nullptr) takes an object back).
class RTL_API TStringList : public TStrings {
  KQ_CLASS(TStringList, TStrings)
 public:
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FList.size()); }
  String Get(int AIndex) const override;
  // The line itself, without a copy.
  const String& Strings(int AIndex) const {
    CheckIndex(AIndex, Count());
    return FList[static_cast<std::size_t>(AIndex)].FString;
  }
  // Raises EStringListError "Operation not allowed on sorted list" on a sorted list.
  void Put(int AIndex, String AValue) override;
  TObject* GetObject(int AIndex) const override;
  void PutObject(int AIndex, TObject* AObject) override;

  // In a sorted list: dupIgnore answers the index of the line already there (and does not keep
  // AObject), dupError raises EStringListError "String list does not allow duplicates".
  int AddObject(String AValue, TObject* AObject) override;
  // Insert and Move raise EStringListError "Operation not allowed on sorted list" on a sorted list.
  void Insert(int AIndex, String AValue) override;
  void InsertObject(int AIndex, String AValue, TObject* AObject) override;
  void Delete(int AIndex) override;
  void Clear() override;
  void Exchange(int AIndex1, int AIndex2) override;
  void Move(int ACurIndex, int ANewIndex) override;
  int IndexOf(const String& AValue) const override;
  void Assign(const TPersistent* ASource) override;
  void SetCapacity(int ACapacity) override;
  int Capacity() const noexcept { return static_cast<int>(FList.capacity()); }

  // Binary search of a sorted list: true when found; AIndex is where the line is or would go
  // (with dupAccept, the first of equal lines).
  virtual bool Find(const String& AValue, int& AIndex) const;
  virtual void Sort();
  // Sorts an unsorted list by ACompare (a stable sort); does nothing on a sorted list.
  virtual void CustomSort(TStringListSortCompare ACompare);

  bool Sorted() const noexcept { return FSorted; }
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  // Re-sorts a sorted list by the new comparison.
  void SetCaseSensitive(bool AValue);
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(TNotifyEvent AValue) { FOnChange = AValue; }
  const TNotifyEvent& OnChanging() const noexcept { return FOnChanging; }
  void SetOnChanging(TNotifyEvent AValue) { FOnChanging = AValue; }

 protected:
  // Fire OnChanging/OnChange unless an update is in progress.
  virtual void Changing();
  virtual void Changed();
  void SetUpdateState(bool AUpdating) override;
  // Case-sensitive: by code point; otherwise by case-folded code point (Unicode-aware).
  int CompareStrings(const String& AS1, const String& AS2) const override;
  void InsertItem(int AIndex, String AValue, TObject* AObject);

 private:
  struct TStringItem {
    String FString;
    TObject* FObject = nullptr;
  };
  std::vector<TStringItem> FList;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

// ==== collections (TCollection, TCollectionItem) ===============================================



// ==== components (TComponent, ownership, notification) =========================================



// ==== class registry, class groups, designer registration ======================================



// ==== streams (TStream and descendants) =========================================================



// ==== form streaming (TFiler, TReader, TWriter, text and binary conversion) =====================



}  // namespace sys::classes
