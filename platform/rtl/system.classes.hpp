// system.classes.hpp: persistent objects, string lists, collections, components, streams and form
// streaming, the class registry with class groups, and designer registration.
#pragma once

#include <functional>
#include <initializer_list>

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

KQ_ENUM(TComponentStateItem, csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor,
        csUpdating, csFixups, csFreeNotification, csInline, csDesignInstance)
using TComponentState = TSet<TComponentStateItem>;
KQ_ENUM(TOperation, opInsert, opRemove)

// A component: a named persistent object that may own other components. The owner destroys the
// components it owns; a destroyed component leaves its owner and tells everyone who asked for a
// free notification (and its owner's other components) through Notification(opRemove).
//
// Destroy a component with Free(): BeforeDestruction() runs while the object is whole. Overrides
// of BeforeDestruction() do their own work first and call inherited::BeforeDestruction() last.
// A component deleted without BeforeDestruction (plain delete, or a derived constructor that
// raised) is still taken out of its owner and the notification lists by the destructor; there a
// Notification override that raises ends the program, as any exception leaving a destructor does.
class RTL_API TComponent : public TPersistent {
  KQ_CLASS(TComponent, TPersistent)
 public:
  using TGetChildProc = std::function<void(TComponent* AChild)>;

  // Inserts the new component into AOwner (when not null); a designing owner makes it designing.
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  void BeforeDestruction() override;

  TComponent* Owner() const noexcept { return FOwner; }
  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  // The owned components in creation order; raises EListError for an index out of range.
  TComponent* Components(int AIndex) const;
  // The position among the owner's components, -1 without an owner.
  int ComponentIndex() const noexcept;
  void SetComponentIndex(int AValue);

  const String& Name() const noexcept { return FName; }
  const String& GetName() const noexcept { return FName; }
  // The name is empty or an identifier, and unique (ignoring case) among the owner's components;
  // otherwise raises EComponentError. Sets the owner's published field of that name, if any.
  virtual void SetName(const String& ANewName);
  std::int64_t Tag() const noexcept { return FTag; }
  void SetTag(std::int64_t AValue) noexcept { FTag = AValue; }
  TComponentState ComponentState() const noexcept { return FComponentState; }

  // The owned component of that name (ignoring case), or null; an empty name finds nothing.
  TComponent* FindComponent(std::string_view AName) const noexcept;

  // Both components are told (Notification opRemove) when the other is destroyed. Components
  // with the same owner need not ask: the owner forwards every notification to its components.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Takes AComponent over from its current owner; raises EComponentError when its name is taken
  // here, or when the insertion would make a component own itself.
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, the last created first.
  void DestroyComponents();
  // Marks this component and its owned components csDestroying.
  void Destroying();

  // Puts the component (and, with ASetChildren, every component it owns) in or out of design
  // state. The framework keeps this protected; the designer host needs it.
  void SetDesigning(bool ADesigning, bool ASetChildren = true);

  String GetNamePath() const override;
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual bool HasParent() const { return false; }
  // Calls AProc for each component that streams as a child of this one. The base, when this
  // component is the root, gives its owned components that have no parent, in creation order.
  virtual void GetChildren(const TGetChildProc& AProc, TComponent* ARoot);
  // Called once the component and everything it refers to have been read: clears csLoading.
  virtual void Loaded();

 protected:
  // AComponent is being inserted or removed. The base drops a free notification for a removed
  // component and forwards the notification to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  virtual void ValidateRename(TComponent* AComponent, const String& ACurName, const String& ANewName);
  // AOwner is about to own this component.
  virtual void ValidateContainer(TComponent* AOwner);
  // AComponent is about to be owned by this component.
  virtual void ValidateInsert(TComponent* AComponent);
  virtual void Updating();
  virtual void Updated();
  void SetAncestor(bool AValue);
  void SetInline(bool AValue);
  void SetDesignInstance(bool AValue);
  void SetStateFlag(TComponentStateItem AItem, bool AOn) noexcept;
  TPersistent* GetOwner() const override;

  friend class TReader;
  friend class TWriter;

 private:
  struct NameHashFn {
    using is_transparent = void;
    std::size_t operator()(std::string_view AName) const noexcept { return NameHash(AName); }
  };
  struct NameEqFn {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const noexcept { return SameName(A, B); }
  };

  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void ChangeName(const String& ANewName);
  void Unindex(TComponent* AComponent) noexcept;
  void SetReference(bool AEnable);
  void RemoveFreeNotifications();
  void TearDown();

  TComponent* FOwner = nullptr;
  String FName;
  std::int64_t FTag = 0;
  TComponentState FComponentState;
  bool FTornDown = false;
  std::vector<TComponent*> FComponents;
  // Named owned components. A multimap, so that a descendant whose ValidateRename lets a duplicate
  // through cannot make the index lose a component.
  std::unordered_multimap<String, TComponent*, NameHashFn, NameEqFn> FNameIndex;
  std::vector<TComponent*> FFreeNotifies;
};

using TComponentClass = TClass;

// Creates a component of AClass through its virtual constructor. Raises EComponentError when
// AClass is null or not an instantiable component class.
RTL_API TComponent* CreateComponent(TClass AClass, TComponent* AOwner);

// A valid component name: [A-Za-z_][A-Za-z0-9_]*.
RTL_API bool IsValidIdent(std::string_view AIdent) noexcept;

// ==== class registry, class groups, designer registration ======================================

// The registry maps class names (ignoring case) to persistent classes for streaming. Class groups
// keep same-named classes of different frameworks apart: a group is headed by a class; the head
// and its descendants belong to it, and so do classes put there by GroupDescendentsWith. A name
// lookup sees the classes of the active group and the classes that belong to no group.
//
// Every registering call is counted and undone by its counterpart (UnRegisterClass,
// RemoveClassGroup, UnGroupDescendentsWith), so that a package can undo exactly what it did even
// when another module made the same call: a repeated call changes nothing visible, and the
// registration lasts until every call has been undone. Made while a package initialises, each call
// (ActivateClassGroup too) records its undo in the package's ledger, so unloading the package takes
// back its own calls; a call its finalisation already undid is not undone twice.

// Registers a persistent class. Raises EFilerError "A class named X already exists" when another
// class of that name is registered in the same group, or either of the two is in no group.
RTL_API void RegisterClass(TClass AClass);
RTL_API void RegisterClasses(std::initializer_list<TClass> AClasses);
RTL_API void UnRegisterClass(TClass AClass);
RTL_API void UnRegisterClasses(std::initializer_list<TClass> AClasses);
// The visible registered class of that name, or null.
RTL_API TClass GetClass(std::string_view AClassName);
// As GetClass; raises EClassNotFound "Class X not found" instead of giving null.
RTL_API TClass FindClass(std::string_view AClassName);

// Starts a group headed by AClass (a persistent class).
RTL_API void StartClassGroup(TClass AClass);
// Undoes one StartClassGroup; the last one removes the group with the GroupDescendentsWith rules
// that lead into it, and deactivates it when it was active.
RTL_API void RemoveClassGroup(TClass AClass);
// Makes the group AClass belongs to the active one and gives the class last used to activate
// (null at first). Raises EFilerError "X not in a class registration group" when it has no group.
RTL_API TClass ActivateClassGroup(TClass AClass);
// Puts AClass and its descendants (registered or not, before or after) into the group of
// AClassGroup. A class belongs to the group decided by its nearest ancestor (itself included)
// that heads a group or has such a rule. Raises EFilerError when AClassGroup is in no group.
RTL_API void GroupDescendentsWith(TClass AClass, TClass AClassGroup);
// Undoes one GroupDescendentsWith with the same arguments.
RTL_API void UnGroupDescendentsWith(TClass AClass, TClass AClassGroup);
// The head of the group AClass belongs to, or null.
RTL_API TClass ClassGroupOf(TClass AClass);
RTL_API TClass ClassGroupOf(const TObject* AInstance);

// Designer registration: RegisterComponents hands a palette page and its classes to the procedure
// the designer host installed. Without one it raises EComponentError "Invalid component
// registration"; a class that is not a component raises EComponentError too.
using TRegisterComponentsProc = std::function<void(const String& APage, std::span<const TClass> AClasses)>;
RTL_API void RegisterComponents(const String& APage, std::span<const TClass> AClasses);
RTL_API void RegisterComponents(const String& APage, std::initializer_list<TClass> AClasses);
// Installs the host's procedure (an empty one uninstalls) and gives the one installed before.
RTL_API TRegisterComponentsProc SetRegisterComponentsProc(TRegisterComponentsProc AProc);
RTL_API TRegisterComponentsProc GetRegisterComponentsProc();



// ==== streams (TStream and descendants) =========================================================



// ==== form streaming (TFiler, TReader, TWriter, text and binary conversion) =====================



}  // namespace sys::classes
