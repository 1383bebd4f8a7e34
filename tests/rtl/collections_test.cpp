// Collections: item order and IDs, ownership, moving items, assignment, name paths, notifications
// and published item properties.
#include <gtest/gtest.h>

#include <functional>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;
using namespace sys::typinfo;

// The value names are kept for run-time lookup, which lets a test set Align by the text "alLeft".
KQ_ENUM(TAlign, alNone, alLeft, alRight)

int gItemsAlive = 0;

// The item type of most collections here. Constructor and destructor count live instances in
// gItemsAlive, so a test can see leaked or doubly freed items.
class TColumn : public TCollectionItem {
  KQ_CLASS(TColumn, TCollectionItem)
 public:
  explicit TColumn(TCollection* ACollection) : TCollectionItem(ACollection) { ++gItemsAlive; }
  ~TColumn() override { --gItemsAlive; }
  void Assign(const TPersistent* ASource) override {
    // Any TColumn is copied field by field. Other sources, null included, go to the base, which
    // raises EConvertError. A field added to the class must be added here too, or copies lose it.
    if (const auto* src = dynamic_cast<const TColumn*>(ASource)) {
      FTitle = src->FTitle;
      FWidth = src->FWidth;
      FAlign = src->FAlign;
      return;
    }
    TCollectionItem::Assign(ASource);
  }
  String FTitle;
  // Agrees with the Default(64) published below.
  int FWidth = 64;
  TAlign FAlign = alNone;

 protected:
  String GetDisplayName() const override {
    // An untitled column shows the base's display name, which is the class name; the notification
    // log relies on that.
    return FTitle.empty() ? TCollectionItem::GetDisplayName() : FTitle;
  }
};

KQ_CLASS_IMPL(TColumn) {
  // Published order is Title, Width, Align, and GetPropList returns it that way: the last test
  // expects Width's default at index 1.
  AClass.Prop<&TColumn::FTitle, &TColumn::FTitle>("Title")
      .Prop<&TColumn::FWidth, &TColumn::FWidth>("Width")
      .Default(64)
      .Prop<&TColumn::FAlign, &TColumn::FAlign>("Align")
      .Default(alNone);
}

// Shares just the base class with TColumn, to provoke refused moves and failed assignments.
class TOtherItem : public TCollectionItem {
  KQ_CLASS(TOtherItem, TCollectionItem)
 public:
  explicit TOtherItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
};
KQ_CLASS_IMPL(TOtherItem) {}

// Records what the collection tells its descendants.
class TLoggedCollection : public TCollection {
  KQ_CLASS(TLoggedCollection, TCollection)
 public:
  TLoggedCollection() : TCollection(CollectionItemClass<TColumn>()) {}
  std::vector<String> Log;

 protected:
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override {
    // The display name is taken at the moment of the call. AddColumn sets the title after Add
    // returns, so a new item is logged as "cnAdded:TColumn".
    Log.push_back(EnumTypeInfo<TCollectionNotification>().NameOf(AAction) + ":" + AItem->DisplayName());
  }
  void Update(TCollectionItem* AItem) override {
    // A null item means the collection as a whole changed; otherwise one item did.
    Log.push_back(AItem ? "update:" + AItem->DisplayName() : "update");
  }
};
KQ_CLASS_IMPL(TLoggedCollection) {}

class TGrid : public TPersistent {
  KQ_CLASS(TGrid, TPersistent)
 public:
  // Passes itself as the collection's owner, which is where the collection's name path starts.
  TGrid() : FColumns(new TOwnedCollection(this, CollectionItemClass<TColumn>())) {}
  TOwnedCollection* GetColumns() const { return FColumns.get(); }
  String GetNamePath() const override { return "Grid1"; }

 private:
  TOwned<TOwnedCollection> FColumns;
};
KQ_CLASS_IMPL(TGrid) {
  // Published with a getter and no setter. The collection is not told its own name, so the
  // "Columns" in its path has to come from this entry.
  AClass.Prop<&TGrid::GetColumns>("Columns");
}

// Joins the titles with commas, "a,b" for two items and "" for none, so one comparison checks
// content and order.
String Titles(const TCollection& AColl) {
  String out;
  for (int i = 0; i < AColl.Count(); ++i) out += (i ? "," : "") + AColl.ItemsAs<TColumn>(i)->FTitle;
  return out;
}

TColumn* AddColumn(TCollection& AColl, const char* ATitle) {
  // The cast holds for collections created with TColumn as their item class, which is what callers
  // must pass.
  auto* col = static_cast<TColumn*>(AColl.Add());
  col->FTitle = ATitle;
  return col;
}

// IDs follow creation and not position: a, b, x and y get 0 to 3 although the order becomes
// y,a,x,b.
TEST(Collection, AddInsertDeleteAndMoveKeepOrderAndIDs) {
  TOwned<TCollection> coll(new TCollection(CollectionItemClass<TColumn>()));
  TColumn* a = AddColumn(*coll, "a");
  TColumn* b = AddColumn(*coll, "b");
  EXPECT_EQ(coll->Items(0)->ClassName(), "TColumn");
  static_cast<TColumn*>(coll->Insert(1))->FTitle = "x";
  static_cast<TColumn*>(coll->Insert(0))->FTitle = "y";
  EXPECT_EQ(Titles(*coll), "y,a,x,b");
  EXPECT_EQ(b->Index(), 3);
  EXPECT_EQ(b->ID(), 1);
  EXPECT_EQ(coll->FindItemID(3)->Index(), 0);
  EXPECT_EQ(coll->FindItemID(9), nullptr);

  // Moves b from the end to the front, giving b,y,a,x; moving a to index 3 then gives b,y,x,a.
  b->SetIndex(0);
  a->SetIndex(3);
  EXPECT_EQ(Titles(*coll), "b,y,x,a");
  coll->Delete(1);
  EXPECT_EQ(Titles(*coll), "b,x,a");
  // Freeing an item takes it out of its collection, with no call to Delete.
  a->Free();
  EXPECT_EQ(Titles(*coll), "b,x");
  // Numbers 0 and 3 are free by now, yet the new item gets 4: IDs are not reused until
  // ClearAndResetID.
  EXPECT_EQ(AddColumn(*coll, "c")->ID(), 4);
  coll->ClearAndResetID();
  EXPECT_EQ(coll->Count(), 0);
  EXPECT_EQ(AddColumn(*coll, "d")->ID(), 0);

  struct Case {
    std::function<void()> Call;
    const char* Message;
  };
  TColumn* d = coll->ItemsAs<TColumn>(0);
  // The collection holds the single item d at this point, so all these indexes are out of range.
  const Case cases[] = {
      {[&] { coll->Items(1); }, "List index out of bounds (1)"},
      {[&] { coll->Delete(-1); }, "List index out of bounds (-1)"},
      {[&] { coll->Insert(2); }, "List index out of bounds (2)"},
      {[&] { d->SetIndex(1); }, "List index out of bounds (1)"},
  };
  for (const auto& c : cases) {
    try {
      c.Call();
      // Reached when the call did not throw.
      ADD_FAILURE() << c.Message;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // The refused calls left nothing behind; Insert in particular must check the index before it
  // keeps a new item.
  EXPECT_EQ(coll->Count(), 1);
}

TEST(Collection, OwnsItemsAndMovesThemBetweenCollections) {
  // The counter is shared by all tests in this file, so it is set back before counting.
  gItemsAlive = 0;
  TColumn* loose = nullptr;
  {
    TOwned<TCollection> one(new TCollection(CollectionItemClass<TColumn>()));
    TOwned<TCollection> two(new TCollection(CollectionItemClass<TColumn>()));
    TColumn* a = AddColumn(*one, "a");
    AddColumn(*one, "b");
    new TColumn(two.get());  // joins through its constructor
    EXPECT_EQ(two->Count(), 1);
    // The move leaves b alone in the first collection and appends a to the second, behind the
    // unnamed item.
    a->SetCollection(two.get());
    EXPECT_EQ(Titles(*one), "b");
    EXPECT_EQ(two->Items(1), a);
    EXPECT_EQ(a->Collection(), two.get());

    TOwned<TCollection> others(new TCollection(CollectionItemClass<TOtherItem>()));
    try {
      a->SetCollection(others.get());
      FAIL();
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "Invalid property value");
    }
    EXPECT_EQ(a->Collection(), two.get());  // a refused move loses nothing

    loose = AddColumn(*one, "loose");
    // Detached from any collection, the item belongs to the caller, who must free it. It therefore
    // survives the end of the block.
    loose->SetCollection(nullptr);
    EXPECT_EQ(loose->Index(), -1);
    // These are b, the unnamed item, a and loose.
    EXPECT_EQ(gItemsAlive, 4);
  }
  EXPECT_EQ(gItemsAlive, 1);
  loose->Free();
  EXPECT_EQ(gItemsAlive, 0);

  // Deleting a collection directly (not through Free) still frees its items.
  auto* plain = new TCollection(CollectionItemClass<TColumn>());
  plain->Add();
  delete plain;
  EXPECT_EQ(gItemsAlive, 0);
}

TEST(Collection, AssignCopiesEveryItem) {
  TOwned<TCollection> src(new TCollection(CollectionItemClass<TColumn>()));
  TOwned<TCollection> dst(new TCollection(CollectionItemClass<TColumn>()));
  AddColumn(*src, "a")->FWidth = 10;
  AddColumn(*src, "b")->FAlign = alRight;
  AddColumn(*dst, "old");
  // Replaces the old contents rather than adding to them: "old" is gone afterwards.
  dst->Assign(src.get());
  EXPECT_EQ(Titles(*dst), "a,b");
  EXPECT_EQ(dst->ItemsAs<TColumn>(0)->FWidth, 10);
  EXPECT_EQ(dst->ItemsAs<TColumn>(1)->FAlign, alRight);
  EXPECT_NE(dst->Items(0), src->Items(0));
  // Assigning a collection to itself must not clear it before copying, or both items would be
  // lost.
  dst->Assign(dst.get());
  EXPECT_EQ(dst->Count(), 2);
  // Copies the values of src's second item into the item already at index 0; no item changes
  // collection.
  dst->SetItem(0, src->ItemsAs<TColumn>(1));
  EXPECT_EQ(Titles(*dst), "b,b");

  TOwned<TCollection> others(new TCollection(CollectionItemClass<TOtherItem>()));
  others->Add();
  try {
    dst->Assign(others.get());  // the items cannot take each other's values
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TOtherItem to a TColumn");
  }
  // A failed Assign does not bring the old items back, and it leaves no half-copied item either.
  EXPECT_EQ(dst->Count(), 0);
  try {
    dst->Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TCollection");
  }
}

// Follows the log entry by entry. Add gives "cnAdded" and "update"; between BeginUpdate and
// EndUpdate the item notifications still arrive at once, while the updates are held back and
// merged into one at the end.
TEST(Collection, NotifiesAndBatchesUpdates) {
  TOwned<TLoggedCollection> coll(new TLoggedCollection);
  TColumn* a = AddColumn(*coll, "");
  // Writing the field directly logs nothing. TColumn does not override SetDisplayName, so the
  // title is set here for the next entry to read "update:a".
  a->FTitle = "a";
  a->SetDisplayName("a");
  coll->BeginUpdate();
  AddColumn(*coll, "")->FTitle = "b";
  coll->Delete(0);
  coll->EndUpdate();
  EXPECT_EQ(coll->Log, (std::vector<String>{"cnAdded:TColumn", "update", "update:a", "cnAdded:TColumn",
                                            "cnDeleting:a", "cnExtracting:a", "update"}));
}

TEST(Collection, NamePathsAndPublishedItemProperties) {
  TOwned<TGrid> grid(new TGrid);
  TOwnedCollection* cols = grid->GetColumns();
  EXPECT_EQ(cols->Owner(), grid.get());
  EXPECT_EQ(GetObjectProp(*grid, "Columns"), cols);
  TCollectionItem* item = cols->Add();
  cols->Add();
  EXPECT_EQ(cols->GetNamePath(), "Grid1.Columns");
  EXPECT_EQ(cols->Items(1)->GetNamePath(), "Grid1.Columns[1]");
  TOwned<TCollection> ownerless(new TCollection(CollectionItemClass<TColumn>()));
  // Without an owner the path starts with the collection's class name.
  EXPECT_EQ(ownerless->Add()->GetNamePath(), "TCollection[0]");

  SetStrProp(*item, "Title", "Name");
  SetOrdProp(*item, "Width", 120);
  SetEnumProp(*item, "Align", "alLeft");
  EXPECT_EQ(static_cast<TColumn*>(item)->FTitle, "Name");
  EXPECT_EQ(GetOrdProp(*item, "Width"), 120);
  EXPECT_EQ(GetEnumProp(*item, "Align"), "alLeft");
  EXPECT_EQ(item->DisplayName(), "Name");
  auto props = GetPropList(*item);
  // Has to be fatal, because the next line indexes the list.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[1].Default, 64);
}

}  // namespace
