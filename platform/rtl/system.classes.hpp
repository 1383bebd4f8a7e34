// system.classes.hpp: persistent objects, string lists, collections, components, streams and form
// streaming, the class registry with class groups, and designer registration.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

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
  // Streams the lines as the fake property Strings (system.classes.filer.cpp).
  void DefineProperties(TFiler* AFiler) override;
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
  void SetDelimited(const String& AText, char ADelimiter, char AQuote);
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

// The string list: lines and objects in one contiguous array, reached through an array of
// positions. A sorted list keeps its lines in CompareStrings order and finds them by binary
// search; Duplicates decides what adding an existing line does. With OwnsObjects the list frees the objects
// of deleted lines (not of replaced ones: PutObject(i, nullptr) takes an object back).
class RTL_API TStringList : public TStrings {
  KQ_CLASS(TStringList, TStrings)
 public:
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FOrder.size()); }
  String Get(int AIndex) const override;
  // The line itself, without a copy.
  const String& Strings(int AIndex) const {
    CheckIndex(AIndex, Count());
    return Item(AIndex).FString;
  }
  // Raises EStringListError "Operation not allowed on sorted list" on a sorted list.
  void Put(int AIndex, String AValue) override;
  TObject* GetObject(int AIndex) const override;
  void PutObject(int AIndex, TObject* AObject) override;
  String Text() const override;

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
  int Capacity() const noexcept { return static_cast<int>(FOrder.capacity()); }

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
  const TStringItem& Item(int AIndex) const { return FList[FOrder[static_cast<std::size_t>(AIndex)]]; }
  TStringItem& Item(int AIndex) { return FList[FOrder[static_cast<std::size_t>(AIndex)]]; }
  // The lines in no particular order, and their positions in list order: inserting, deleting,
  // moving and sorting shift 4-byte positions, not strings.
  std::vector<TStringItem> FList;
  std::vector<std::uint32_t> FOrder;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

// ==== collections (TCollection, TCollectionItem) ===============================================

class TCollection;
class TCollectionItem;

KQ_ENUM(TCollectionNotification, cnAdded, cnExtracting, cnDeleting)

// The class of a collection's items: the metaclass and a factory that creates a complete item of
// that class and puts it into the collection. CollectionItemClass<TMyItem>() makes one for an
// item class constructible from a TCollection*.
struct TCollectionItemClass {
  TClass Class = nullptr;
  TCollectionItem* (*Create)(TCollection* ACollection) = nullptr;
};

// An element of a collection: owned by it, numbered by a stable ID, with published properties
// that the form reader and writer stream as `item ... end`.
class RTL_API TCollectionItem : public TPersistent {
  KQ_CLASS(TCollectionItem, TPersistent)
 public:
  // With a collection, the item joins it at the end. The collection's Notify(cnAdded) and
  // SetItemName then run while only the TCollectionItem part of the item is built; Add() and
  // SetCollection() give them the complete item.
  explicit TCollectionItem(TCollection* ACollection = nullptr);
  ~TCollectionItem() override;
  // Leaves the collection while the item is still whole.
  void BeforeDestruction() override;

  TCollection* Collection() const noexcept { return FCollection; }
  // Moves the item to the end of ACollection (null: out of any collection, owned by the caller).
  // Raises EListError "Invalid property value" when ACollection holds another class of items.
  virtual void SetCollection(TCollection* ACollection);
  int ID() const noexcept { return FID; }
  // The position in the collection, or -1.
  int Index() const;
  // Raises EListError "List index out of bounds (<index>)" for a position outside the collection.
  virtual void SetIndex(int AValue);
  String DisplayName() const { return GetDisplayName(); }
  virtual void SetDisplayName(const String& AValue);
  // "<collection's name path>[<index>]", or the class name outside a collection.
  String GetNamePath() const override;

 protected:
  virtual String GetDisplayName() const;
  // Tells the collection that this item (AAllItems: all of them) changed, unless it is updating.
  void Changed(bool AAllItems);
  TPersistent* GetOwner() const override;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

template <class T>
TCollectionItemClass CollectionItemClass() {
  static_assert(std::is_base_of_v<TCollectionItem, T>, "a collection holds TCollectionItem descendants");
  return TCollectionItemClass{T::StaticClass(), [](TCollection* ACollection) -> TCollectionItem* {
                                TOwned<T> item(new T(nullptr));
                                item->SetCollection(ACollection);
                                return item.release();
                              }};
}

// A list of items of one class that owns its items: deleting an item or the collection frees them.
class RTL_API TCollection : public TPersistent {
  KQ_CLASS(TCollection, TPersistent)
 public:
  explicit TCollection(TCollectionItemClass AItemClass);
  ~TCollection() override;
  void BeforeDestruction() override;

  TPersistent* Owner() const { return GetOwner(); }
  const TCollectionItemClass& ItemClass() const noexcept { return FItemClass; }
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (<index>)".
  TCollectionItem* Items(int AIndex) const;
  // Assigns AValue to the item at AIndex (the item stays the collection's own).
  void SetItem(int AIndex, const TCollectionItem* AValue);
  template <class T>
  T* ItemsAs(int AIndex) const {
    return static_cast<T*>(Items(AIndex));
  }

  // A new item of ItemClass at the end.
  TCollectionItem* Add();
  // A new item at AIndex (0..Count); the index is checked before the item is made.
  TCollectionItem* Insert(int AIndex);
  void Delete(int AIndex);
  void Clear();
  // Clear, and IDs start again from 0.
  void ClearAndResetID();
  TCollectionItem* FindItemID(int AID) const noexcept;
  // Clears and adds a copy of every item of another collection through the items' Assign.
  void Assign(const TPersistent* ASource) override;

  virtual void BeginUpdate();
  virtual void EndUpdate();
  int UpdateCount() const noexcept { return FUpdateCount; }
  int NextID() const noexcept { return FNextID; }

  // "<owner's name path>.<property>" when the owner publishes this collection, else the class name.
  String GetNamePath() const override;
  // The name of the owner's published property that holds this collection (found on first use).
  String PropName() const;
  void SetPropName(String AValue) { FPropName = std::move(AValue); }

 protected:
  virtual void Notify(TCollectionItem* AItem, TCollectionNotification AAction);
  // An item (null: all of them, or the list) changed, outside BeginUpdate/EndUpdate.
  virtual void Update(TCollectionItem* AItem);
  virtual void SetItemName(TCollectionItem* AItem);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);
  TCollectionItemClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
  mutable String FPropName;
};

// A collection that knows the persistent that holds it (for name paths and the designer).
class RTL_API TOwnedCollection : public TCollection {
  KQ_CLASS(TOwnedCollection, TCollection)
 public:
  TOwnedCollection(TPersistent* AOwner, TCollectionItemClass AItemClass)
      : TCollection(AItemClass), FOwner(AOwner) {}

 protected:
  TPersistent* GetOwner() const override { return FOwner; }

 private:
  TPersistent* FOwner;
};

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
  // The form reader calls it for a component with a parent that it reads inside AParent's object
  // block (a field inside its dataset). The base ignores it.
  virtual void SetParentComponent(TComponent*) {}
  // Calls AProc for each component that streams as a child of this one. The base, when this
  // component is the root, gives its owned components that have no parent, in creation order.
  virtual void GetChildren(const TGetChildProc& AProc, TComponent* ARoot);
  // Called once the component and everything it refers to have been read: clears csLoading.
  virtual void Loaded();

 protected:
  // The form reader calls it once it has read AChild, which the form gives the position AOrder
  // among this component's children (`object Name: TClass [AOrder]`). The base ignores it; a
  // component that keeps its children in an order moves AChild to AOrder.
  virtual void SetChildOrder(TComponent* AChild, int AOrder);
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
  std::unordered_multimap<String, TComponent*, TNameHash, TNameEqual> FNameIndex;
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

// A registered class with the head of its group (null: none) and whether a name lookup finds it
// (one of a group that is not active, or hidden by a same-named class, is not found).
struct TRegisteredClass {
  TClass Class = nullptr;
  TClass Group = nullptr;
  bool Visible = false;
  bool operator==(const TRegisteredClass&) const = default;
};
// Every registered class, in the order of its earliest registration still standing.
RTL_API std::vector<TRegisteredClass> GetRegisteredClasses();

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

KQ_ENUM(TSeekOrigin, soBeginning, soCurrent, soEnd)

// File open modes of TFileStream, as the framework numbers them.
inline constexpr std::uint16_t fmCreate = 0xFF00;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A sequence of bytes with a position. Read/Write move as much as they can and return the count
// moved; ReadBuffer/WriteBuffer insist on the whole count.
class RTL_API TStream : public TObject {
  KQ_CLASS(TStream, TObject)
 public:
  virtual std::int64_t Read(void* ABuffer, std::int64_t ACount) = 0;
  virtual std::int64_t Write(const void* ABuffer, std::int64_t ACount) = 0;
  // The new position; seeking before the start raises EStreamError.
  virtual std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) = 0;
  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t APos) { Seek(APos, soBeginning); }
  virtual std::int64_t Size();
  // Raises EStreamError when the stream cannot change its size.
  virtual void SetSize(std::int64_t ANewSize);
  // Raises EReadError "Stream read error" when fewer than ACount bytes are there.
  void ReadBuffer(void* ABuffer, std::int64_t ACount);
  // Raises EWriteError "Stream write error" when fewer than ACount bytes could be written.
  void WriteBuffer(const void* ABuffer, std::int64_t ACount);
  // Copies ACount bytes from ASource's position; ACount 0 copies all of ASource from its start.
  // Returns the count copied.
  std::int64_t CopyFrom(TStream* ASource, std::int64_t ACount);
};

// A stream in memory that grows as it is written.
class RTL_API TMemoryStream : public TStream {
  KQ_CLASS(TMemoryStream, TStream)
 public:
  TMemoryStream() = default;
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  void SetSize(std::int64_t ANewSize) override;
  void Clear();
  Byte* Memory() noexcept { return FData.data(); }
  const Byte* Memory() const noexcept { return FData.data(); }
  // Replaces the content with all of AStream (from its start); the position goes to 0.
  void LoadFromStream(TStream* AStream);
  void SaveToStream(TStream* AStream) const;
  void LoadFromFile(const String& AFileName);
  void SaveToFile(const String& AFileName) const;

 protected:
  TBytes FData;
  std::int64_t FPosition = 0;
};

// A memory stream over a byte array that it copies in and hands out.
class RTL_API TBytesStream : public TMemoryStream {
  KQ_CLASS(TBytesStream, TMemoryStream)
 public:
  explicit TBytesStream(TBytes ABytes = {});
  const TBytes& Bytes() const noexcept { return FData; }
};

// A memory stream over the bytes of a string.
class RTL_API TStringStream : public TBytesStream {
  KQ_CLASS(TStringStream, TBytesStream)
 public:
  explicit TStringStream(std::string_view AString = {});
  String DataString() const { return String(FData.begin(), FData.end()); }
  void WriteString(std::string_view AString) {
    WriteBuffer(AString.data(), static_cast<std::int64_t>(AString.size()));
  }
  // Up to ACount bytes from the position.
  String ReadString(std::int64_t ACount);
};

// A stream over a file. fmCreate creates or truncates; otherwise the file must exist. A failure
// raises EFOpenError (or EFCreateError for fmCreate) "Cannot open file "name". <reason>".
class RTL_API TFileStream : public TStream {
  KQ_CLASS(TFileStream, TStream)
 public:
  TFileStream(const String& AFileName, std::uint16_t AMode);
  ~TFileStream() override;
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(std::int64_t ANewSize) override;
  const String& FileName() const noexcept { return FFileName; }

 private:
  String FFileName;
  int FHandle = -1;
};

// ==== form streaming (TFiler, TReader, TWriter, text and binary conversion) =====================

// The value tags of the binary form format.
KQ_ENUM(TValueType, vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue,
        vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString, vaInt64,
        vaUTF8String, vaUString, vaQWord)

// Flags of a component's prefix byte in the binary format.
KQ_ENUM(TFilerFlag, ffInherited, ffChildPos, ffInline)
using TFilerFlags = TSet<TFilerFlag>;

// The framework's 80-bit extended float as the binary format stores it (10 bytes, little-endian).
struct TExtended80 {
  Byte Bytes[10] = {};
  bool operator==(const TExtended80&) const noexcept = default;
};
// Exact: every double is an extended.
RTL_API TExtended80 DoubleToExtended(double AValue) noexcept;
// Rounds to the nearest double; raises EOverflow when a finite value is beyond the double range.
RTL_API double ExtendedToDouble(const TExtended80& AValue);
// The correctly rounded extended of a decimal literal of the text format.
RTL_API TExtended80 TextToExtended(std::string_view AText);
// The canonical text: " 1.50000000000000000000E+0000" (a space or '-', 21 digits, 4-digit exponent).
// Raises EConvertError for infinities and NaN, which the text format cannot hold. Encodings the
// x87 never produces read as it reads them: a pseudo-denormal is its number, an unnormal,
// pseudo-infinity or pseudo-NaN is NaN (the text Free Pascal's converter prints for the same bytes).
RTL_API String ExtendedToText(const TExtended80& AValue);

// The tokens of the text form format, with the line each starts on. Whitespace is space, tab, CR
// and LF; there are no comments. Adjacent quoted and #n pieces form one string token; it is
// toWString when some #n is above 127, and its TokenWideString() then holds UTF-16 code units.
class RTL_API TParser {
 public:
  static constexpr char toEOF = 0;
  static constexpr char toSymbol = 1;
  static constexpr char toString = 2;
  static constexpr char toInteger = 3;
  static constexpr char toFloat = 4;
  static constexpr char toWString = 5;

  // Reads the rest of AStream; a leading UTF-8 byte order mark is skipped.
  explicit TParser(TStream* AStream);
  explicit TParser(String AText);

  char Token() const noexcept { return FToken; }
  char NextToken();
  int SourceLine() const noexcept { return FTokenLine; }
  // The identifier, the symbol character, the number as written, or a narrow string's bytes.
  const String& TokenString() const noexcept { return FTokenString; }
  // A string token as UTF-16 code units (a narrow token's UTF-8 is decoded).
  std::u16string TokenWideString() const;
  // The integer value; values from 2^63 to 2^64-1 wrap to negative, as in the framework.
  std::int64_t TokenInt() const noexcept { return FTokenInt; }
  TExtended80 TokenFloat() const { return TextToExtended(FTokenString); }
  bool TokenSymbolIs(std::string_view ASymbol) const noexcept;
  // An identifier and the dotted parts that touch it ("Form1.Button1"); moves past them.
  String TokenComponentIdent();
  // The bytes of a {...} block; the current token must be '{'. Moves past the '}'.
  TBytes HexToBinary();
  void CheckToken(char AToken) const;
  void CheckTokenSymbol(std::string_view ASymbol) const;
  // Raises EParserError "<AMessage> on line <SourceLine>".
  [[noreturn]] void Error(const String& AMessage) const;

 private:
  void SkipBlanks();
  void ScanNumber();
  void ScanString();
  String FText;
  std::size_t FPos = 0;
  int FLine = 1;
  char FToken = toEOF;
  int FTokenLine = 1;
  bool FTokenWide = false;
  String FTokenString;
  std::u16string FTokenWide16;
  std::int64_t FTokenInt = 0;
};

// The common part of TReader and TWriter: the stream, the root being read or written, the ancestor
// a descendent form is compared with, and the DefineProperties protocol.
class RTL_API TFiler : public TObject {
  KQ_CLASS(TFiler, TObject)
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  explicit TFiler(TStream* AStream) noexcept : FStream(AStream) {}
  TStream* Stream() const noexcept { return FStream; }
  TComponent* Root() const noexcept { return FRoot; }
  void SetRoot(TComponent* ARoot) noexcept { FRoot = ARoot; }
  TComponent* LookupRoot() const noexcept { return FLookupRoot; }
  // The object whose values a written object is compared with (null: compare with defaults).
  const TPersistent* Ancestor() const noexcept { return FAncestor; }
  void SetAncestor(const TPersistent* AAncestor) noexcept { FAncestor = AAncestor; }

  // Declares data streamed under AName that is not a published property. The writer calls
  // AWriteData when AHasData is true; the reader calls AReadData when the stream holds AName.
  virtual void DefineProperty(const String& AName, const TReaderProc& AReadData,
                              const TWriterProc& AWriteData, bool AHasData) = 0;
  // The same for a block of bytes (vaBinary): the procedures read or write the block's content.
  virtual void DefineBinaryProperty(const String& AName, const TStreamProc& AReadData,
                                    const TStreamProc& AWriteData, bool AHasData) = 0;

 protected:
  TStream* FStream;
  TComponent* FRoot = nullptr;
  TComponent* FLookupRoot = nullptr;
  const TPersistent* FAncestor = nullptr;
};

// Reads the binary form format: values, then components (see the component section below).
// A declared length or count is checked against what the stream still holds before anything is
// allocated; a short stream raises EReadError "Stream read error", a wrong tag EReadError
// "Invalid property value".
class RTL_API TReader : public TFiler {
  KQ_CLASS(TReader, TFiler)
 public:
  explicit TReader(TStream* AStream);
  // Gives back the bytes read ahead, so that the stream is positioned after what was read.
  ~TReader() override;

  void ReadSignature();
  // A component's prefix: flags and, with ffChildPos, the position.
  void ReadPrefix(TFilerFlags& AFlags, int& AChildPos);
  TValueType ReadValue();
  TValueType NextValue();
  bool EndOfList() { return NextValue() == vaNull; }
  void ReadListBegin();
  void ReadListEnd();
  String ReadStr();  // a short string (names)
  std::int32_t ReadInteger();
  std::int64_t ReadInt64();
  double ReadFloat();
  TExtended80 ReadExtended();
  bool ReadBoolean();
  // Any string tag, as UTF-8. UTF-16 with a lone surrogate raises EReadError.
  String ReadString();
  // Any string tag as UTF-16 code units (narrow strings are decoded from UTF-8 when valid).
  std::u16string ReadWideString(TValueType* AType = nullptr);
  // vaIdent, or the names of vaFalse/vaTrue/vaNil/vaNull.
  String ReadIdent();
  TBytes ReadBinary();  // a vaBinary block
  void SkipValue();
  void Read(void* ABuffer, std::int64_t ACount);
  // Bytes still available (read ahead or in the stream).
  std::int64_t BytesLeft() const noexcept {
    return static_cast<std::int64_t>(FBufEnd - FBufPos) + FStreamLeft;
  }
  // Raises EReadError "Invalid property value".
  [[noreturn]] void PropValueError() const;
  // The position in the stream of the next byte to read.
  std::int64_t Position() const;
  // For a binary form converted from text: the stream positions of its object headers and
  // properties, ascending, with the text line each came from, so that errors name lines rather
  // than stream offsets.
  void SetTextLines(std::vector<std::pair<std::int64_t, int>> ALines) { FTextLines = std::move(ALines); }
  // The deepest nesting of components accepted (default 100,000; they are read with an explicit
  // stack); deeper input raises EReadError. Lists and collections inside one value nest at most
  // 500 deep.
  int MaxDepth() const noexcept { return FMaxDepth; }
  void SetMaxDepth(int AValue) noexcept { FMaxDepth = AValue; }

  void DefineProperty(const String& AName, const TReaderProc& AReadData, const TWriterProc& AWriteData,
                      bool AHasData) override;
  void DefineBinaryProperty(const String& AName, const TStreamProc& AReadData, const TStreamProc& AWriteData,
                            bool AHasData) override;

  // --- components ---
  // Reads a whole form into ARoot, or into a new root of the registered class the form names when
  // ARoot is null (EClassNotFound when there is none). Components are created by class (the
  // root's published fields first, then the class registry), owned by the root and named; class
  // properties are filled in place through their getters; references are resolved after the
  // whole form is read, and Loaded runs on every component read. A child read with a position
  // is given to its parent's SetChildOrder once it has been read. A failure destroys every
  // component the read created (and a root it created) and raises EReadError "Error reading
  // <component>[.<property>] on line <n>: <reason>" (a binary form: "at offset <n>"), EClassNotFound
  // or EParserError.
  TComponent* ReadRootComponent(TComponent* ARoot);
  // Reads one component with its children, owned by Owner() (or AComponent, when given, is the
  // one read into). Fixups and Loaded are ReadRootComponent's work.
  TComponent* ReadComponent(TComponent* AComponent);
  // One property of AInstance: name and value (for DefineProperty procedures and collections).
  void ReadProperty(TPersistent* AInstance);
  // A vaCollection value into ACollection, which is cleared first.
  void ReadCollection(TCollection* ACollection);
  TComponent* Owner() const noexcept { return FOwner; }
  void SetOwner(TComponent* AOwner) noexcept { FOwner = AOwner; }

 private:
  struct TFixup {
    TPersistent* Instance;
    const typinfo::TPropInfo* Prop;
    String Name;
    String Path;         // "Button1.Buddy", for the error message
    TComponent* Holder;  // the component whose property (or sub-object's) it is
    std::int64_t At;     // where the property is in the stream
  };
  // AOrder: the position the header gives the component, if it gives one.
  TComponent* ReadComponentHeader(TComponent* AParent, TComponent* AInto, std::optional<int>& AOrder);
  // " on line <n>" or " at offset <n>" for the stream position AAt.
  String SourceOf(std::int64_t AAt) const;
  void ReadComponentTree(TComponent* AFirst);
  void ReadComponentProps(TComponent* AComponent);
  void ReadPropValue(TPersistent* AInstance, const typinfo::TPropInfo& AProp, const String& APath);
  void ResolveFixups();
  void Cleanup(TComponent* ARoot, bool ADestroyRoot) noexcept;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FLoaded;   // every component read, in order
  std::vector<TComponent*> FCreated;  // the ones this read created
  std::vector<TFixup> FFixups;
  std::vector<TFixup> FGlobalFixups;
  const String* FDefinedName = nullptr;  // the property name DefineProperties is asked about
  bool FDefinedFound = false;
  int FValueDepth = 0;
  TComponent* FCurrent = nullptr;  // the component whose properties are being read
  std::int64_t FPropertyAt = 0;    // where the outermost property being read starts
  std::vector<std::pair<std::int64_t, int>> FTextLines;

  void Fill(std::int64_t ANeeded);
  Byte ReadByte();
  void SkipBytes(std::int64_t ACount);
  std::uint32_t ReadCount(std::int64_t AUnitSize);
  void SkipNested(int ADepth);
  Byte FBuffer[4096];
  std::size_t FBufPos = 0, FBufEnd = 0;
  std::int64_t FStreamLeft = 0;
  int FMaxDepth = 100000;
};

// Writes the binary form format: values, then components (see the component section below).
class RTL_API TWriter : public TFiler {
  KQ_CLASS(TWriter, TFiler)
 public:
  explicit TWriter(TStream* AStream);
  // Writes out what is buffered (errors are swallowed here: call FlushBuffer to see them).
  ~TWriter() override;
  void FlushBuffer();

  void WriteSignature();
  void WritePrefix(TFilerFlags AFlags, int AChildPos);
  void WriteValue(TValueType AValue);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // A short string; longer than 255 bytes raises EWriteError (names are never cut).
  void WriteStr(std::string_view AValue);
  // The narrowest of vaInt8/16/32/64.
  void WriteInteger(std::int64_t AValue);
  void WriteFloat(double AValue) { WriteExtended(DoubleToExtended(AValue)); }
  void WriteExtended(const TExtended80& AValue);
  void WriteBoolean(bool AValue) { WriteValue(AValue ? vaTrue : vaFalse); }
  // ASCII text as vaString (vaLString beyond 255 bytes); other valid UTF-8 as vaWString.
  void WriteString(std::string_view AValue);
  // Narrow bytes as vaString/vaLString, as the text converter writes a narrow string.
  void WriteNarrowString(std::string_view AValue);
  void WriteWideString(std::u16string_view AValue);
  // vaIdent; True, False and nil (any case) are written as their own tags.
  void WriteIdent(std::string_view AValue);
  void WriteBinary(const void* AData, std::int64_t ACount);
  void Write(const void* ABuffer, std::int64_t ACount);
  // The position in the stream the next byte will be written at.
  std::int64_t Position() const;

  void DefineProperty(const String& AName, const TReaderProc& AReadData, const TWriterProc& AWriteData,
                      bool AHasData) override;
  void DefineBinaryProperty(const String& AName, const TStreamProc& AReadData, const TStreamProc& AWriteData,
                            bool AHasData) override;

  // --- components ---
  // Writes the signature and ARoot with its children (see WriteDescendent).
  void WriteRootComponent(TComponent* ARoot) { WriteDescendent(ARoot, nullptr); }
  // As WriteRootComponent; with AAncestor (a root of the same kind), a property equal to the
  // ancestor's is not written and components the ancestor has are written as `inherited`.
  // A property is written when it is stored and differs from its default (ordinals without a
  // default always; strings when not empty; floats when not 0; events when assigned). An event
  // whose code is not a published method of the root, a reference to an unnamed component, and a
  // name longer than 255 bytes raise EWriteError naming the property; a class name of 240 bytes
  // or more (its length byte would read as a prefix) raises EWriteError naming the class.
  void WriteDescendent(TComponent* ARoot, const TComponent* AAncestor);
  // One component and its children (the root's owned components, or what GetChildren gives).
  void WriteComponent(TComponent* AComponent);
  // The published properties of AInstance, then its DefineProperties data.
  void WriteProperties(const TPersistent* AInstance);
  void WriteCollection(const TCollection* ACollection);

 private:
  void WriteComponentHeader(TComponent* AComponent, const TComponent* AAncestor);
  void WriteProperty(const TPersistent* AInstance, const typinfo::TPropInfo& AProp);
  String ReferenceName(const TComponent* AComponent) const;
  [[noreturn]] void PropertyError(const typinfo::TPropInfo& AProp, const String& AMessage) const;
  const TComponent* FRootAncestor = nullptr;
  const TComponent* FCurrent = nullptr;  // the component whose properties are being written
  Byte FBuffer[4096];
  std::size_t FBufPos = 0;
  // The dotted prefix of the object whose properties are being written ("Lines.").
  String FPropPath;
};

// Converts a form from the text format to the binary one, or back. The text is UTF-8; the binary
// starts with the signature "TPF0". Malformed text raises EParserError naming the line; text after
// the root's final `end` is an error. A malformed binary raises EReadError. A failed conversion
// writes nothing to AOutput.
RTL_API void ObjectTextToBinary(TStream* AInput, TStream* AOutput);
RTL_API void ObjectBinaryToText(TStream* AInput, TStream* AOutput);
// True when the stream, from its position, holds the binary format (the position is kept).
RTL_API bool IsBinaryForm(TStream* AStream);

// Reads a form, text or binary by content, from AStream into ARoot (or a new root, see
// TReader::ReadRootComponent). Returns the root; a new one belongs to the caller.
RTL_API TComponent* ReadComponentFromStream(TStream* AStream, TComponent* ARoot = nullptr);
RTL_API TComponent* ReadComponentFromFile(const String& AFileName, TComponent* ARoot = nullptr);
RTL_API TComponent* ReadComponentFromText(const String& AText, TComponent* ARoot = nullptr);
// Writes ARoot in the binary format (TWriter::WriteDescendent with AAncestor).
RTL_API void WriteComponentToStream(TStream* AStream, TComponent* ARoot,
                                    const TComponent* AAncestor = nullptr);
// Writes ARoot in the canonical text format.
RTL_API String WriteComponentToText(TComponent* ARoot, const TComponent* AAncestor = nullptr);
RTL_API void WriteComponentToFile(const String& AFileName, TComponent* ARoot, bool AText = true);
// The loaded root of that name (roots register when a read of them succeeds, and leave when
// destroyed), or null. References qualified with a root that is not loaded yet wait for it.
RTL_API TComponent* FindGlobalComponent(std::string_view AName);

}  // namespace sys::classes
