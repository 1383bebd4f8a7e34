// system.classes.components.cpp: TComponent (ownership, names, notification, two-phase destruction).
#include <algorithm>

#include "system.classes.hpp"

namespace sys::classes {

KQ_CLASS_IMPL(TComponent) {
  // Name is published but not stored as a property, since a form's object header carries it; Tag
  // is written when it is not 0.
  AClass.Prop<&TComponent::GetName, &TComponent::SetName>("Name")
      .Stored(false)
      .Prop<&TComponent::Tag, &TComponent::SetTag>("Tag")
      .Default(0);
}

namespace {

bool IsIdentStart(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) noexcept {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// Searched from the back: the last created goes first when an owner frees its components.
void EraseOne(std::vector<TComponent*>& AList, TComponent* AItem) noexcept {
  // A reverse iterator's base() is one past its element, hence std::next: for a match on the last
  // of three, it.base() is position 3 and std::next(it).base() is 2, the one to erase. An unlisted
  // item is ignored.
  auto it = std::find(AList.rbegin(), AList.rend(), AItem);
  if (it != AList.rend()) AList.erase(std::next(it).base());
}

}  // namespace

bool IsValidIdent(std::string_view AIdent) noexcept {
  if (AIdent.empty() || !IsIdentStart(AIdent.front())) return false;
  return std::all_of(AIdent.begin() + 1, AIdent.end(), IsIdentChar);
}

TComponent* CreateComponent(TClass AClass, TComponent* AOwner) {
  if (!AClass) throw EComponentError("Cannot create a component of a nil class");
  TClassRec::TComponentFactory factory = AClass->ComponentFactory();
  if (!factory || !AClass->InheritsFrom(TComponent::StaticClass()))
    throw EComponentError(String(AClass->ClassName()) + " is not an instantiable component class");
  return factory(AOwner);
}

TComponent::TComponent(TComponent* AOwner) {
  if (!AOwner) return;
  try {
    // FName is still empty here, and virtual calls on this object reach TComponent's versions, so
    // a derived ValidateContainer does not take part.
    AOwner->InsertComponent(this);
  } catch (...) {
    // The destructor does not run for a constructor that raises: leave no trace in the owner.
    TearDown();
    throw;
  }
}

TComponent::~TComponent() {
  TearDown();
}

void TComponent::BeforeDestruction() {
  TearDown();
}

// Each step works on what is left, so a teardown interrupted by an exception from a notification
// handler is finished by the destructor that follows.
void TComponent::TearDown() {
  if (FTornDown) return;
  // The owned tree is marked csDestroying before anyone is notified, so handlers can test for it.
  // Notification partners hear next, then the owned components are freed, and the link to the
  // owner goes last.
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  // FOwner is already null when the owner is freeing this component, since DestroyComponents
  // detaches it first.
  if (FOwner) FOwner->RemoveComponent(this);
  FTornDown = true;
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FComponents[static_cast<std::size_t>(AIndex)];
}

int TComponent::ComponentIndex() const noexcept {
  if (!FOwner) return -1;
  const auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetComponentIndex(int AValue) {
  if (!FOwner) return;
  auto& list = FOwner->FComponents;
  int current = ComponentIndex();
  if (current < 0) return;
  int last = static_cast<int>(list.size()) - 1;
  // Out-of-range positions are clamped, not refused as in TCollectionItem::SetIndex: with three
  // components, 9 becomes 2 and -1 becomes 0.
  AValue = std::clamp(AValue, 0, last);
  if (AValue == current) return;
  // AValue counts in the list without the component: moving A to 2 in A B C leaves B C, then
  // inserts at the end.
  list.erase(list.begin() + current);
  list.insert(list.begin() + AValue, this);
}

void TComponent::SetName(const String& ANewName) {
  if (FName == ANewName) return;
  if (!ANewName.empty() && !IsValidIdent(ANewName))
    throw EComponentError("''" + ANewName + "'' is not a valid component name");
  if (FOwner)
    FOwner->ValidateRename(this, FName, ANewName);
  else
    ValidateRename(nullptr, FName, ANewName);
  // SetReference finds the owner's field by FName, so the old name's field is cleared before the
  // change and the new one's set after it.
  SetReference(false);
  ChangeName(ANewName);
  SetReference(true);
}

void TComponent::ChangeName(const String& ANewName) {
  // Unindex looks the entry up by the current FName, so it has to run before the name is replaced.
  if (FOwner) FOwner->Unindex(this);
  FName = ANewName;
  if (FOwner && !FName.empty()) FOwner->FNameIndex.emplace(FName, this);
}

// Points the owner's published field of the component's name at the component (or clears it), as
// the framework does for the fields of a form.
void TComponent::SetReference(bool AEnable) {
  if (!FOwner || FName.empty()) return;
  const typinfo::TFieldEntry* field = FOwner->ClassType()->TypeData().FindField(FName);
  if (!field || !InheritsFrom(field->FieldClass())) return;
  if (AEnable)
    field->Set(*FOwner, this);
  else if (field->Get(*FOwner) == this)
    field->Set(*FOwner, nullptr);
}

TComponent* TComponent::FindComponent(std::string_view AName) const noexcept {
  if (AName.empty()) return nullptr;
  auto it = FNameIndex.find(AName);
  return it == FNameIndex.end() ? nullptr : it->second;
}

void TComponent::ValidateRename(TComponent* AComponent, const String& ACurName, const String& ANewName) {
  // A change of case alone is let through, since the lookup would find the component itself.
  // During InsertComponent the component is not yet owned here, so that method makes its own
  // duplicate check.
  if (AComponent && !SameName(ACurName, ANewName) && AComponent->FOwner == this && FindComponent(ANewName))
    throw EComponentError("A component named " + ANewName + " already exists");
  if (FComponentState.Contains(csDesigning) && FOwner) FOwner->ValidateRename(AComponent, ACurName, ANewName);
}

void TComponent::ValidateContainer(TComponent* AOwner) {
  AOwner->ValidateInsert(this);
}

void TComponent::ValidateInsert(TComponent*) {}

void TComponent::InsertComponent(TComponent* AComponent) {
  // Walking up the owners refuses this component and whatever owns it: if A owns B, inserting A
  // into B meets A at the second step.
  for (const TComponent* c = this; c; c = c->FOwner)
    if (c == AComponent) throw EComponentError("A component cannot own itself");
  if (AComponent->FOwner == this) return;
  // The checks come before the component leaves its old owner, so a refused insertion leaves it
  // there.
  AComponent->ValidateContainer(this);
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName))
    throw EComponentError("A component named " + AComponent->FName + " already exists");
  ValidateRename(AComponent, String(), AComponent->FName);
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  AComponent->SetReference(true);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  // The component is already in the list, so the base Notification tells it of its own insertion
  // too.
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  Notification(AComponent, opRemove);
  // A notification handler may already have taken the component elsewhere.
  if (AComponent->FOwner != this) return;
  AComponent->SetReference(false);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  if (!AComponent->FName.empty()) FNameIndex.emplace(AComponent->FName, AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  Unindex(AComponent);
  EraseOne(FComponents, AComponent);
}

void TComponent::Unindex(TComponent* AComponent) noexcept {
  if (AComponent->FName.empty()) return;
  // Names equal but for case share a range; comparing pointers removes this component's entry and
  // not a namesake's.
  auto [first, last] = FNameIndex.equal_range(std::string_view(AComponent->FName));
  for (auto it = first; it != last; ++it)
    if (it->second == AComponent) {
      FNameIndex.erase(it);
      return;
    }
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* instance = FComponents.back();
    // Components that asked for notifications are removed with notification, the others quietly,
    // as the framework does; either way each is freed after it has left this owner.
    if (instance->FComponentState.Contains(csFreeNotification))
      RemoveComponent(instance);
    else {
      instance->SetReference(false);
      Remove(instance);
    }
    // A handler may have given the component to another owner, which then has to free it.
    if (instance->FOwner == nullptr) instance->Free();
  }
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Under a common owner, the owner's forwarding does the job and no link is made. Otherwise each
  // side lists the other: the nested call comes back once, finds the entry and stops.
  if (!FOwner || AComponent->FOwner != FOwner) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(AComponent);
      AComponent->FreeNotification(this);
    }
  }
  // Set in both cases, because DestroyComponents reads it to decide whether to send opRemove.
  // RemoveFreeNotification does not clear it.
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  // Both lists are cut, or the side left out would keep a pointer to a component that may be
  // freed.
  EraseOne(FFreeNotifies, AComponent);
  EraseOne(AComponent->FFreeNotifies, this);
}

// Each partner is unlinked before it is told, so an override of Notification that does not call
// the inherited one cannot keep the loop going.
void TComponent::RemoveFreeNotifications() {
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    EraseOne(other->FFreeNotifies, this);
    other->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Handlers may free or move components; the index is kept within the shrinking list.
  std::size_t i = FComponents.size();
  while (i > 0) {
    --i;
    FComponents[i]->Notification(AComponent, AOperation);
    // If a handler called at index 4 of five leaves two components, i drops to 2 and the next one
    // told is index 1.
    if (i > FComponents.size()) i = FComponents.size();
  }
}

void TComponent::SetDesigning(bool ADesigning, bool ASetChildren) {
  SetStateFlag(csDesigning, ADesigning);
  if (ASetChildren)
    for (TComponent* c : FComponents) c->SetDesigning(ADesigning);
}

void TComponent::SetAncestor(bool AValue) {
  // Unlike SetInline and SetDesignInstance, this reaches the whole owned tree.
  SetStateFlag(csAncestor, AValue);
  for (TComponent* c : FComponents) c->SetAncestor(AValue);
}

void TComponent::SetInline(bool AValue) {
  SetStateFlag(csInline, AValue);
}

void TComponent::SetDesignInstance(bool AValue) {
  SetStateFlag(csDesignInstance, AValue);
}

void TComponent::SetStateFlag(TComponentStateItem AItem, bool AOn) noexcept {
  if (AOn)
    FComponentState.Include(AItem);
  else
    FComponentState.Exclude(AItem);
}

void TComponent::Updating() {
  // A flag and not a count: the first Updated ends it, however many Updating calls came before.
  FComponentState.Include(csUpdating);
}

void TComponent::Updated() {
  FComponentState.Exclude(csUpdating);
}

void TComponent::SetChildOrder(TComponent*, int) {}

void TComponent::Loaded() {
  FComponentState.Exclude(csLoading);
}

String TComponent::GetNamePath() const {
  // An unnamed component gives an empty path, on which TCollection::GetNamePath falls back to its
  // class name.
  return FName;
}

TPersistent* TComponent::GetOwner() const {
  return FOwner;
}

void TComponent::GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {
  // A component that is not the root gives no children here, even if it owns some. Owned
  // components with a parent are left out too.
  if (ARoot != this) return;
  // By index: the procedure may create components of this root.
  for (std::size_t i = 0; i < FComponents.size(); ++i)
    if (!FComponents[i]->HasParent()) AProc(FComponents[i]);
}

}  // namespace sys::classes
