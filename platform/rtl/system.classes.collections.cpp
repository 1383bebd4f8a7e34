// system.classes.collections.cpp: TCollectionItem, TCollection and TOwnedCollection.
#include <algorithm>

#include "system.classes.hpp"

namespace sys::classes {

namespace {

[[noreturn]] void ListIndexError(int AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCollectionItem

KQ_CLASS_IMPL(TCollectionItem) {}

TCollectionItem::TCollectionItem(TCollection* ACollection) {
  if (!ACollection) return;
  try {
    ACollection->InsertItem(this);  // not class-checked: the class is not known yet while constructing
  } catch (...) {
    // A constructor that fails leaves nothing behind: the collection must not keep the pointer.
    if (FCollection) std::erase(FCollection->FItems, this);
    throw;
  }
}

TCollectionItem::~TCollectionItem() {
  // Reached without BeforeDestruction when the item is deleted directly.
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::BeforeDestruction() {
  // Leaves FCollection null, so the destructor does not remove the item a second time.
  SetCollection(nullptr);
  TPersistent::BeforeDestruction();
}

void TCollectionItem::SetCollection(TCollection* ACollection) {
  if (FCollection == ACollection) return;
  // Checked before the item leaves its collection, so that a refused move loses nothing.
  if (ACollection && !InheritsFrom(ACollection->FItemClass.Class)) throw EListError("Invalid property value");
  // A move gives the item a new ID, because InsertItem numbers it from the target's own counter.
  if (FCollection) FCollection->RemoveItem(this);
  if (ACollection) ACollection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int AValue) {
  int cur = Index();
  // This comes before the range check, so an item outside a collection ignores any index without
  // an error.
  if (cur < 0 || cur == AValue) return;
  auto& items = FCollection->FItems;
  if (AValue < 0 || AValue >= static_cast<int>(items.size())) ListIndexError(AValue);
  auto first = items.begin();
  // Rotating shifts the items between the two positions by one and keeps their order. In A B C D,
  // moving A to 2 rotates [0, 3) and gives B C A D; moving D to 1 rotates [1, 4) and gives A D B
  // C.
  if (cur < AValue)
    std::rotate(first + cur, first + cur + 1, first + AValue + 1);
  else
    std::rotate(first + AValue, first + cur, first + cur + 1);
  Changed(true);
}

void TCollectionItem::SetDisplayName(const String&) {
  Changed(false);
}

String TCollectionItem::GetDisplayName() const {
  return ClassName();
}

String TCollectionItem::GetNamePath() const {
  if (!FCollection) return ClassName();
  return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TCollectionItem::Changed(bool AAllItems) {
  // Nothing is queued while an update is open: the closing EndUpdate makes up for it with one
  // Update(nullptr).
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AAllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() const {
  return FCollection;
}

// ---------------------------------------------------------------------------------------------
// TCollection

KQ_CLASS_IMPL(TCollection) {}

TCollection::TCollection(TCollectionItemClass AItemClass) : FItemClass(AItemClass) {}

TCollection::~TCollection() {
  // Items left when the collection is deleted without BeforeDestruction.
  FUpdateCount = 1;
  while (!FItems.empty()) FItems.back()->Free();
}

void TCollection::BeforeDestruction() {
  // Set and not counted up: Clear then takes the count from 1 to 2 and back to 1, so Update stays
  // silent while Notify still runs for the items.
  FUpdateCount = 1;
  Clear();
  TPersistent::BeforeDestruction();
}

TCollectionItem* TCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  return FItems[static_cast<std::size_t>(AIndex)];
}

void TCollection::SetItem(int AIndex, const TCollectionItem* AValue) {
  Items(AIndex)->Assign(AValue);
}

TCollectionItem* TCollection::Add() {
  if (!FItemClass.Create) throw EListError("Invalid property value");
  // The factory itself has to put the item into the collection; Add does not insert it.
  return FItemClass.Create(this);
}

TCollectionItem* TCollection::Insert(int AIndex) {
  if (AIndex < 0 || AIndex > Count()) ListIndexError(AIndex);
  // The item joins at the end and is then moved, so cnAdded is sent while it is still last. With
  // AIndex equal to the old Count, the base SetIndex finds it in place and does nothing.
  TCollectionItem* item = Add();
  item->SetIndex(AIndex);
  return item;
}

void TCollection::Delete(int AIndex) {
  TCollectionItem* item = Items(AIndex);
  // Free then leads to RemoveItem, which sends cnExtracting as well. Clear frees its items without
  // cnDeleting, so they send cnExtracting alone.
  Notify(item, cnDeleting);
  item->Free();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // Each Free below takes its item out of FItems, which is what ends the loop; the open update
  // folds the removals into one Update.
  BeginUpdate();
  try {
    while (!FItems.empty()) FItems.back()->Free();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::ClearAndResetID() {
  Clear();
  // Clear alone leaves the counter running: after items 0, 1 and 2 the next one gets 3, and with
  // this reset it gets 0.
  FNextID = 0;
}

TCollectionItem* TCollection::FindItemID(int AID) const noexcept {
  for (TCollectionItem* item : FItems)
    if (item->FID == AID) return item;
  return nullptr;
}

void TCollection::Assign(const TPersistent* ASource) {
  if (ASource == this) return;  // clearing first would lose the items
  if (const auto* src = dynamic_cast<const TCollection*>(ASource)) {
    BeginUpdate();
    try {
      Clear();
      for (int i = 0, n = src->Count(); i < n; ++i) {
        TCollectionItem* item = Add();
        try {
          // The copy keeps the ID that Add gave it, not the source's. When this raises, the old
          // items are already gone and the earlier copies stay.
          item->Assign(src->Items(i));
        } catch (...) {
          item->Free();  // no half-made copy stays behind
          throw;
        }
      }
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(ASource);
}

void TCollection::BeginUpdate() {
  ++FUpdateCount;
}

void TCollection::EndUpdate() {
  if (FUpdateCount == 0) return;  // unbalanced: nothing to end
  --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Update(TCollectionItem*) {}

void TCollection::SetItemName(TCollectionItem*) {}

String TCollection::GetNamePath() const {
  TPersistent* owner = GetOwner();
  if (!owner) return ClassName();
  String path = owner->GetNamePath();
  if (path.empty()) return ClassName();
  String prop = PropName();
  if (prop.empty()) return ClassName();
  return path + "." + prop;
}

String TCollection::PropName() const {
  if (!FPropName.empty()) return FPropName;
  if (TPersistent* owner = GetOwner())
    for (const typinfo::TPropInfo& prop : typinfo::GetPropList(*owner))
      if (prop.PropType.Kind == typinfo::tkClass && prop.GetObj &&
          prop.GetObj(*owner) == static_cast<const TObject*>(this)) {
        // A name once found is kept and not looked up again; a failed search stores nothing, so
        // the next call searches anew.
        FPropName = prop.Name;
        break;
      }
  return FPropName;
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  // List, back pointer and ID are set before the hooks run, so SetItemName and Notify can use
  // Index() and ID().
  FItems.push_back(AItem);
  AItem->FCollection = this;
  AItem->FID = FNextID++;
  SetItemName(AItem);
  Notify(AItem, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  Notify(AItem, cnExtracting);
  // Clear frees from the back, and this test spares it a search through the list for each item.
  if (!FItems.empty() && FItems.back() == AItem)
    FItems.pop_back();
  else
    std::erase(FItems, AItem);
  // From here the item has no owner; whoever removed it must free it or give it a new collection.
  AItem->FCollection = nullptr;
  Changed();
}

KQ_CLASS_IMPL(TOwnedCollection) {}

}  // namespace sys::classes
