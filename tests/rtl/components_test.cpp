// Components: ownership, names, notifications, design state and two-phase destruction.
#include <gtest/gtest.h>

#include <stdexcept>

#include "system.classes.hpp"
#include "system.typinfo.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

using TSeen = std::pair<TComponent*, TOperation>;

// Records the notifications it receives, and what it saw when its destruction began.
class TWatcher : public TComponent {
  // TWatcher keeps a log of what it is told, which the tests compare with exact lists of component
  // and operation.
  KQ_CLASS(TWatcher, TComponent)
 public:
  using TComponent::TComponent;
  std::vector<TSeen> Seen;
  // Not owned. Notification clears it when the component it points to goes away, so it is null
  // whenever the message got through.
  TComponent* Buddy = nullptr;
  // Supplied by the test and living outside the component, because it is read after the component
  // has been freed.
  struct TDeath {
    bool Whole = false;       // BeforeDestruction reached this class
    bool Destroying = false;  // marked csDestroying before its own BeforeDestruction
  }* Death = nullptr;

  // Runs while the object is still complete. The state is read before the inherited call, so
  // csDestroying found here was set by someone else, namely the owner that is being freed.
  void BeforeDestruction() override {
    if (Death) {
      Death->Whole = true;
      Death->Destroying = ComponentState().Contains(csDestroying);
    }
    inherited::BeforeDestruction();
  }
  // Gives the tests a way to set csLoading without reading a stream.
  void MarkLoading() { SetStateFlag(csLoading, true); }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    Seen.emplace_back(AComponent, AOperation);
    // Clears the reference before the component is gone; afterwards the pointer could no longer be
    // followed.
    if (AOperation == opRemove && AComponent == Buddy) Buddy = nullptr;
    inherited::Notification(AComponent, AOperation);
  }
};

KQ_CLASS_IMPL(TWatcher) {}

// A component whose constructor creates an owned component, takes a name and then fails.
class TFailing : public TComponent {
  KQ_CLASS(TFailing, TComponent)
 public:
  // When the body throws, C++ destroys the TComponent part but does not run ~TFailing. Freeing the
  // inner component, dropping the name and leaving the owner must therefore be done by the base
  // destructor.
  explicit TFailing(TComponent* AOwner) : TComponent(AOwner) {
    // The result can be dropped, as the new component belongs to this one.
    new TComponent(this);
    SetName("Half");
    throw std::runtime_error("constructor failed");
  }
};

KQ_CLASS_IMPL(TFailing) {}

// A root whose published field follows the owned component of that name.
class TRoot : public TComponent {
  KQ_CLASS(TRoot, TComponent)
 public:
  using TComponent::TComponent;
  TWatcher* Watcher1 = nullptr;
};

KQ_CLASS_IMPL(TRoot) {
  // Registers the field under its name, which lets the library set it when an owned TWatcher takes
  // that name and clear it when the name or the component goes.
  AClass.Field<&TRoot::Watcher1>("Watcher1");
}

class TAbstractPart : public TComponent {
  KQ_CLASS(TAbstractPart, TComponent)
 public:
  using TComponent::TComponent;
  // Pure virtual, so the class has metadata but no instances can be made; CreateComponent must
  // refuse it.
  virtual void Run() = 0;
};

KQ_CLASS_IMPL(TAbstractPart) {}

TEST(Components, OwnerListsAndFreesItsComponents) {
  // Declared before the components, so the records outlive them.
  TWatcher::TDeath aDeath, bDeath;
  auto* owner = new TWatcher(nullptr);
  auto* a = new TWatcher(owner);
  auto* b = new TWatcher(owner);
  a->Death = &aDeath;
  b->Death = &bDeath;
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(b->ComponentIndex(), 1);
  EXPECT_EQ(a->Owner(), owner);
  // A component without an owner has no position and answers -1.
  EXPECT_EQ(owner->ComponentIndex(), -1);
  EXPECT_THROW(owner->Components(2), EListError);
  EXPECT_THROW(owner->Components(-1), EListError);
  EXPECT_EQ(owner->Seen, (std::vector<TSeen>{{a, opInsert}, {b, opInsert}}));

  // Moves b in front of a; the owner's list is reordered and nothing is freed.
  b->SetComponentIndex(0);
  EXPECT_EQ(owner->Components(0), b);
  EXPECT_EQ(owner->Components(1), a);

  owner->Free();  // components outliving their owner show up as leaks under ASan
  EXPECT_TRUE(aDeath.Whole && bDeath.Whole);
  EXPECT_TRUE(aDeath.Destroying && bDeath.Destroying) << "the owner marks its components first";
}

// Three ways out of an owner: Free, plain delete, and RemoveComponent. The first two end the
// component's life, the last one merely detaches it.
TEST(Components, FreedComponentLeavesItsOwnerAndSiblingsHear) {
  TOwned<TWatcher> owner(new TWatcher(nullptr));
  auto* a = new TWatcher(owner.get());
  auto* b = new TWatcher(owner.get());
  // The siblings have no link through FreeNotification, so the message about b can reach a through
  // their common owner alone.
  a->Buddy = b;
  b->Free();
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(owner->Seen.back(), TSeen(b, opRemove));
  EXPECT_EQ(a->Buddy, nullptr);  // forwarded by the owner, no free notification needed

  auto* c = new TWatcher(owner.get());
  delete c;  // without Free the destructor still takes it out
  EXPECT_EQ(owner->ComponentCount(), 1);

  auto* d = new TComponent(owner.get());
  owner->RemoveComponent(d);
  EXPECT_EQ(d->Owner(), nullptr);
  EXPECT_EQ(owner->ComponentCount(), 1);
  // After RemoveComponent nobody owns d, so the test has to free it.
  d->Free();
}

TEST(Components, FreeNotificationWorksBothWays) {
  // Two separate owners, so no common owner can forward a message between x and the others; what
  // arrives comes through FreeNotification.
  TOwned<TWatcher> formA(new TWatcher(nullptr)), formB(new TWatcher(nullptr));
  auto* x = new TWatcher(formA.get());
  auto* y = new TWatcher(formB.get());
  auto* z = new TWatcher(formB.get());
  x->Buddy = y;
  y->Buddy = x;
  z->Buddy = x;
  x->FreeNotification(y);
  x->FreeNotification(y);  // asking twice keeps one link
  z->FreeNotification(x);
  // Withdraws the request just made. This link is thereby gone before x is freed, while the one
  // between x and y stays.
  z->RemoveFreeNotification(x);
  // A link marks both ends, the component that asked and the one it named.
  EXPECT_TRUE(x->ComponentState().Contains(csFreeNotification));
  EXPECT_TRUE(y->ComponentState().Contains(csFreeNotification));

  y->Free();
  EXPECT_EQ(x->Buddy, nullptr);
  // Exactly one message, although the link was asked for twice.
  EXPECT_EQ(std::count(x->Seen.begin(), x->Seen.end(), TSeen(y, opRemove)), 1);

  TWatcher* w = new TWatcher(formB.get());
  w->Buddy = x;
  w->FreeNotification(x);
  formA.reset();  // frees x with its owner
  EXPECT_EQ(w->Buddy, nullptr);
  // z was not told, so its pointer still holds the old address. It is compared here and must not
  // be followed.
  EXPECT_EQ(z->Buddy, x) << "z gave up its free notification";
}

TEST(Components, ConstructorThatRaisesLeavesNoTrace) {
  TOwned<TWatcher> owner(new TWatcher(nullptr));
  auto* kept = new TComponent(owner.get());
  kept->SetName("Kept");
  // Drops the entry for Kept, so that Seen holds just what the failing constructor causes.
  owner->Seen.clear();
  EXPECT_THROW(new TFailing(owner.get()), std::runtime_error);  // ASan: the inner component is freed too
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), kept);
  EXPECT_EQ(owner->FindComponent("Half"), nullptr);
  // One insertion from the base constructor and one removal while the exception unwinds. The
  // address in the first entry is used for comparison alone, since the object no longer exists.
  ASSERT_EQ(owner->Seen.size(), 2u);
  EXPECT_EQ(owner->Seen[0].second, opInsert);
  EXPECT_EQ(owner->Seen[1], TSeen(owner->Seen[0].first, opRemove));

  auto* again = new TComponent(owner.get());
  // The name must be free again: a leftover from the failed component would raise a clash here.
  EXPECT_NO_THROW(again->SetName("Half"));
}

TEST(Components, NamesAreIdentifiersUniqueInTheOwner) {
  struct TCase {
    const char* Name;
    const char* Error;  // null: accepted
  } cases[] = {
      {"Button1", nullptr},
      {"_x9", nullptr},
      {"", nullptr},
      {"Other", nullptr},  // renaming to the sibling's old name is fine once it has moved on
      {"1abc", "''1abc'' is not a valid component name"},
      {"a b", "''a b'' is not a valid component name"},
      {"a-b", "''a-b'' is not a valid component name"},
      {"\xc3\xa9t\xc3\xa9", "''\xc3\xa9t\xc3\xa9'' is not a valid component name"},
      {"taken", "A component named taken already exists"},
      {"TAKEN", "A component named TAKEN already exists"},
  };
  TOwned<TComponent> owner(new TComponent(nullptr));
  auto* sibling = new TComponent(owner.get());
  sibling->SetName("Other");
  // The second rename leaves "Other" unused, which the accepted case of that name depends on.
  sibling->SetName("Taken");
  auto* c = new TComponent(owner.get());
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // Back to a known name before each case, so that a refusal can be checked against "Start".
    c->SetName("Start");
    if (!t.Error) {
      c->SetName(t.Name);
      EXPECT_EQ(c->Name(), t.Name);
      continue;
    }
    try {
      c->SetName(t.Name);
      ADD_FAILURE() << "accepted";
    } catch (const EComponentError& e) {
      EXPECT_STREQ(e.what(), t.Error);
      // A refused name must leave the old one in place, so the check comes before the change.
      EXPECT_EQ(c->Name(), "Start");
    }
  }
  sibling->SetName("TAKEN");  // a change of case only is no clash with itself
  EXPECT_EQ(owner->FindComponent("taken"), sibling);
  // The last case was refused, so c is still called Start; lookup ignores case.
  EXPECT_EQ(owner->FindComponent("start"), c);
  EXPECT_EQ(owner->FindComponent("Other"), nullptr);
  EXPECT_EQ(owner->FindComponent(""), nullptr);

  TOwned<TComponent> loose1(new TComponent(nullptr)), loose2(new TComponent(nullptr));
  loose1->SetName("Same");
  loose2->SetName("Same");  // without an owner there is nothing to clash with
  try {
    // This one succeeds and takes the name Same in the owner, so the next insertion must fail.
    owner->InsertComponent(loose1.get());
    owner->InsertComponent(loose2.get());
    ADD_FAILURE() << "duplicate inserted";
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named Same already exists");
  }
  // The refused component was not attached halfway.
  EXPECT_EQ(loose2->Owner(), nullptr);
  // Takes loose1 back out, leaving the TOwned that holds it as its sole owner.
  owner->RemoveComponent(loose1.get());
}

// An owner that lets any name through, as a descendant may.
class TLaxOwner : public TComponent {
  KQ_CLASS(TLaxOwner, TComponent)
 public:
  using TComponent::TComponent;

 protected:
  // The empty body switches off the check, so two components of this owner can share a name.
  void ValidateRename(TComponent*, const String&, const String&) override {}
};

KQ_CLASS_IMPL(TLaxOwner) {}

// Twin and twin count as the same name. Once the first is freed the lookup must find the second,
// and once that is renamed the old name must find nothing.
TEST(Components, FindComponentSurvivesDuplicatesADescendantAllows) {
  TOwned<TLaxOwner> owner(new TLaxOwner(nullptr));
  auto* first = new TComponent(owner.get());
  auto* second = new TComponent(owner.get());
  first->SetName("Twin");
  second->SetName("twin");
  first->Free();
  EXPECT_EQ(owner->FindComponent("TWIN"), second);
  second->SetName("Single");
  EXPECT_EQ(owner->FindComponent("Twin"), nullptr);
  EXPECT_EQ(owner->FindComponent("single"), second);
}

TEST(Components, NameIsPublishedButNotStoredAndTagDefaultsToZero) {
  using namespace sys::typinfo;
  TOwned<TComponent> c(new TComponent(nullptr));
  const TPropInfo* name = GetPropInfo(*c, "Name");
  const TPropInfo* tag = GetPropInfo(*c, "Tag");
  ASSERT_TRUE(name && tag);
  // Name can be read and written as a property but is not saved among the properties.
  EXPECT_FALSE(IsStoredProp(*c, *name));
  EXPECT_EQ(tag->PropType.Kind, tkInt64);
  EXPECT_EQ(tag->Default, 0);
  SetStrProp(*c, "Name", "Grid");
  EXPECT_EQ(c->GetNamePath(), "Grid");
  // Setting through the property goes by the same check as SetName: "9" is not an identifier.
  EXPECT_THROW(SetStrProp(*c, "Name", "9"), EComponentError);
  // Needs more than 32 bits, so a Tag cut to an int would come back changed.
  SetInt64Prop(*c, "Tag", -(1ll << 40));
  EXPECT_EQ(c->Tag(), -(1ll << 40));
}

TEST(Components, PublishedFieldFollowsTheComponentOfItsName) {
  TOwned<TRoot> root(new TRoot(nullptr));
  auto* w = new TWatcher(root.get());
  // The field is declared as Watcher1; the match ignores case.
  w->SetName("watcher1");
  EXPECT_EQ(root->Watcher1, w);
  w->SetName("Other");
  EXPECT_EQ(root->Watcher1, nullptr);
  w->SetName("Watcher1");
  // The field must be cleared with the component, or it would point to freed memory.
  w->Free();
  EXPECT_EQ(root->Watcher1, nullptr);
  auto* plain = new TComponent(root.get());
  plain->SetName("Watcher1");  // not a TWatcher: the field keeps away from it
  EXPECT_EQ(root->Watcher1, nullptr);
}

TEST(Components, InsertComponentMovesAndRefusesCycles) {
  TOwned<TWatcher> a(new TWatcher(nullptr)), b(new TWatcher(nullptr));
  auto* child = new TComponent(a.get());
  auto* grandchild = new TComponent(child);
  // Inserting an owned component moves it: the old owner hears opRemove and the new one opInsert,
  // with no separate call to RemoveComponent.
  b->InsertComponent(child);
  EXPECT_EQ(child->Owner(), b.get());
  EXPECT_EQ(a->ComponentCount(), 0);
  EXPECT_EQ(a->Seen.back(), TSeen(child, opRemove));
  EXPECT_EQ(b->Seen.back(), TSeen(child, opInsert));
  // b owns child and child owns grandchild, so taking b in would close a ring of owners in which
  // each frees the next.
  EXPECT_THROW(grandchild->InsertComponent(b.get()), EComponentError);
  EXPECT_THROW(child->InsertComponent(child), EComponentError);
  EXPECT_EQ(child->Owner(), b.get());
}

TEST(Components, DesignStateReachesOwnedComponents) {
  TOwned<TComponent> root(new TComponent(nullptr));
  auto* child = new TComponent(root.get());
  auto* grandchild = new TComponent(child);
  root->SetDesigning(true);
  for (TComponent* c : {root.get(), child, grandchild})
    EXPECT_TRUE(c->ComponentState().Contains(csDesigning));
  // Created after the flag was set, this one takes it over from its owner.
  auto* late = new TComponent(child);
  EXPECT_TRUE(late->ComponentState().Contains(csDesigning));
  // The second argument keeps the change to the root itself; the owned components stay in design
  // state.
  root->SetDesigning(false, false);
  EXPECT_FALSE(root->ComponentState().Contains(csDesigning));
  EXPECT_TRUE(child->ComponentState().Contains(csDesigning));
  // The root's own flag is already off here, yet the call must still go down the tree to clear it
  // in the others.
  root->SetDesigning(false);
  EXPECT_FALSE(late->ComponentState().Contains(csDesigning));
}

TEST(Components, GetChildrenGivesTheRootsComponentsInCreationOrder) {
  TOwned<TComponent> root(new TComponent(nullptr));
  auto* a = new TComponent(root.get());
  auto* b = new TComponent(root.get());
  // Owned by a and not by the root, so it must not appear in the root's list.
  new TComponent(a);
  std::vector<TComponent*> got;
  auto collect = [&](TComponent* c) { got.push_back(c); };
  root->GetChildren(collect, root.get());
  EXPECT_EQ(got, (std::vector<TComponent*>{a, b}));
  got.clear();
  // The same root but asked of a: nothing is reported, although a owns a component.
  a->GetChildren(collect, root.get());
  EXPECT_TRUE(got.empty());
}

TEST(Components, DestroyComponentsAndLoaded) {
  TOwned<TWatcher> owner(new TWatcher(nullptr));
  new TComponent(owner.get());
  new TComponent(owner.get());
  // Frees the owned components while the owner itself lives on and stays usable.
  owner->DestroyComponents();
  EXPECT_EQ(owner->ComponentCount(), 0);
  owner->MarkLoading();
  EXPECT_TRUE(owner->ComponentState().Contains(csLoading));
  // Loaded is what ends the loading state.
  owner->Loaded();
  EXPECT_FALSE(owner->ComponentState().Contains(csLoading));
}

TEST(Components, CreateComponentUsesTheVirtualConstructor) {
  TOwned<TComponent> owner(new TComponent(nullptr));
  // The class is passed as a run-time value, so the exact type is checked through ClassType and
  // not through the static type, which is just TComponent.
  TComponent* made = CreateComponent(TWatcher::StaticClass(), owner.get());
  EXPECT_EQ(made->ClassType(), TWatcher::StaticClass());
  EXPECT_EQ(made->Owner(), owner.get());
  struct TCase {
    TClass Class;
    const char* Error;
  } cases[] = {
      {TAbstractPart::StaticClass(), "TAbstractPart is not an instantiable component class"},
      {TPersistent::StaticClass(), "TPersistent is not an instantiable component class"},
      {nullptr, "Cannot create a component of a nil class"},
  };
  for (const TCase& t : cases) {
    try {
      CreateComponent(t.Class, owner.get());
      ADD_FAILURE() << t.Error;
    } catch (const EComponentError& e) {
      EXPECT_STREQ(e.what(), t.Error);
    }
  }
  // The one component is made; the refused calls left nothing in the owner.
  EXPECT_EQ(owner->ComponentCount(), 1);
}

}  // namespace
