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
// registration lasts until every call has been undone.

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
