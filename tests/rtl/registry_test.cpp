// The class registry, class groups and designer registration.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "system.classes.hpp"
#include "system.packages.hpp"
#include "vcl.controls.hpp"

using namespace sys;
using namespace sys::classes;
using vcl::controls::TControl;

// Two frameworks with a class of the same name, and classes of neither.
namespace vclish {
// Descends from TControl, so it falls into the group that TControl heads without a rule of its
// own.
class TButton : public TControl {
  KQ_CLASS(TButton, TControl)
 public:
  using TControl::TControl;
};
KQ_CLASS_IMPL(TButton) {}
}  // namespace vclish

namespace fmxish {
// Hangs directly under TComponent and not under TControl, so a group started here is separate from
// the TControl group.
class TFmxObject : public TComponent {
  KQ_CLASS(TFmxObject, TComponent)
 public:
  using TComponent::TComponent;
};
KQ_CLASS_IMPL(TFmxObject) {}
// ClassName() gives "TButton" for this class and for the one in vclish, as the namespace is not
// part of the name. Being in different groups is what lets both be registered together.
class TButton : public TFmxObject {
  KQ_CLASS(TButton, TFmxObject)
 public:
  using TFmxObject::TFmxObject;
};
KQ_CLASS_IMPL(TButton) {}
}  // namespace fmxish

namespace data {
// Below neither group head, so it has no group until a test adds a rule with GroupDescendentsWith.
class TSource : public TComponent {
  KQ_CLASS(TSource, TComponent)
 public:
  using TComponent::TComponent;
};
KQ_CLASS_IMPL(TSource) {}
// Shows that a rule set on TSource reaches its descendants, and that a rule set here overrides it.
class TSourceEx : public TSource {
  KQ_CLASS(TSourceEx, TSource)
 public:
  using TSource::TSource;
};
KQ_CLASS_IMPL(TSourceEx) {}
// Persistent but not a component: RegisterClass takes it, while RegisterComponents must refuse it.
class TThing : public TPersistent {
  KQ_CLASS(TThing, TPersistent)
};
KQ_CLASS_IMPL(TThing) {}
}  // namespace data

namespace other {
// Shares its name with data::TThing and, like it, has no group, so registering both is a clash.
class TThing : public TPersistent {
  KQ_CLASS(TThing, TPersistent)
};
KQ_CLASS_IMPL(TThing) {}
}  // namespace other

namespace {

// Every registering call a test makes is undone through this fixture, so the process-wide
// registry is as before when the test ends.
class Registry : public ::testing::Test {
 protected:
  // Undoes in reverse order, so rules and registrations go before the group they were made under.
  // GoogleTest also runs this after a failed ASSERT, so a test that stops early still cleans up.
  void TearDown() override {
    for (auto it = FUndo.rbegin(); it != FUndo.rend(); ++it) (*it)();
  }
  // The undo step is stored after the call has succeeded. If RegisterClass throws, nothing is
  // queued that would take away a registration made elsewhere.
  void Register(TClass AClass) {
    RegisterClass(AClass);
    FUndo.push_back([=] { UnRegisterClass(AClass); });
  }
  void Start(TClass AClass) {
    StartClassGroup(AClass);
    FUndo.push_back([=] { RemoveClassGroup(AClass); });
  }
  // A rule is undone by the same pair of classes that made it, so both are captured.
  void Group(TClass AClass, TClass AGroup) {
    GroupDescendentsWith(AClass, AGroup);
    FUndo.push_back([=] { UnGroupDescendentsWith(AClass, AGroup); });
  }

 private:
  // Holds registrations, groups and rules, but not activation: a test that calls
  // ActivateClassGroup has to restore the previous group itself.
  std::vector<std::function<void()>> FUndo;
};

// Catches E and its descendants; an exception of another type leaves the function and fails the
// test. A missing exception is reported without ending the test, so the checks after it still run.
template <class E>
void ExpectError(const std::function<void()>& AAction, const char* AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "no exception: " << AMessage;
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), AMessage);
  }
}

TEST(Metaclasses, InheritsFromFollowsTheHierarchy) {
  // The cases cover a class counting as its own ancestor, a chain of several steps up to TObject,
  // two unrelated classes with one name, and the reverse direction, which must be false.
  struct TCase {
    TClass Class, Ancestor;
    bool Inherits;
  } cases[] = {
      {vclish::TButton::StaticClass(), TControl::StaticClass(), true},
      {vclish::TButton::StaticClass(), TComponent::StaticClass(), true},
      {vclish::TButton::StaticClass(), TObject::StaticClass(), true},
      {vclish::TButton::StaticClass(), vclish::TButton::StaticClass(), true},
      {vclish::TButton::StaticClass(), fmxish::TButton::StaticClass(), false},
      {TControl::StaticClass(), vclish::TButton::StaticClass(), false},
      {data::TSourceEx::StaticClass(), data::TSource::StaticClass(), true},
      {data::TThing::StaticClass(), TComponent::StaticClass(), false},
      {TPersistent::StaticClass(), TObject::StaticClass(), true},
  };
  for (const TCase& t : cases)
    EXPECT_EQ(t.Class->InheritsFrom(t.Ancestor), t.Inherits)
        << t.Class->ClassName() << " from " << t.Ancestor->ClassName();
  EXPECT_STREQ(vclish::TButton::StaticClass()->ClassName(), "TButton");
  EXPECT_EQ(TControl::StaticClass()->ClassParent(), TComponent::StaticClass());

  TOwned<TComponent> owner(new TComponent(nullptr));
  // The class is chosen at run time through its metaclass and the result has the static type
  // TComponent, so Is<TControl>() has to look at the real type.
  TComponent* button = CreateComponent(vclish::TButton::StaticClass(), owner.get());
  EXPECT_TRUE(button->Is<TControl>());
  EXPECT_EQ(button->Owner(), owner.get());
}

TEST_F(Registry, RegisteredClassesAreFoundByNameIgnoringCase) {
  // Relies on earlier tests having undone their registrations; a leftover TSource would fail here.
  EXPECT_EQ(GetClass("TSource"), nullptr);
  // GetClass reports an unknown name with null, FindClass with an exception.
  ExpectError<EClassNotFound>([] { FindClass("TSource"); }, "Class TSource not found");
  Register(data::TSource::StaticClass());
  Register(data::TThing::StaticClass());
  EXPECT_EQ(GetClass("tsource"), data::TSource::StaticClass());
  EXPECT_EQ(FindClass("TTHING"), data::TThing::StaticClass());
  EXPECT_EQ(GetClass("TSourceEx"), nullptr) << "descendants are not registered with their ancestor";

  // Calls RegisterClass directly and not the fixture's Register: the call is expected to throw, so
  // there is nothing to undo.
  ExpectError<EFilerError>([] { RegisterClass(other::TThing::StaticClass()); },
                           "A class named TThing already exists");
  ExpectError<EFilerError>([] { RegisterClass(TObject::StaticClass()); },
                           "TObject is not a persistent class");
  // The refused registration must leave the first holder of the name in place.
  EXPECT_EQ(GetClass("TThing"), data::TThing::StaticClass());

  // Calls are counted: the class stays until every registration has been undone.
  RegisterClass(data::TSource::StaticClass());
  // The count for TSource goes from two back to one here; the fixture's undo step takes the last
  // one.
  UnRegisterClass(data::TSource::StaticClass());
  EXPECT_EQ(GetClass("TSource"), data::TSource::StaticClass());
}

TEST_F(Registry, UnRegisterClassRemovesTheName) {
  // No undo step is needed, because the next line takes both registrations back.
  RegisterClasses({data::TSource::StaticClass(), data::TThing::StaticClass()});
  UnRegisterClasses({data::TSource::StaticClass(), data::TThing::StaticClass()});
  EXPECT_EQ(GetClass("TSource"), nullptr);
  Register(other::TThing::StaticClass());  // the name is free again
  EXPECT_EQ(GetClass("TThing"), other::TThing::StaticClass());
  // Unregistering goes by the class and not by its name: other::TThing is also called TThing and
  // has to stay.
  UnRegisterClass(data::TThing::StaticClass());  // not registered: nothing happens
  EXPECT_EQ(GetClass("TThing"), other::TThing::StaticClass());
}

TEST_F(Registry, ClassGroupsFollowInheritanceAndRules) {
  Start(TControl::StaticClass());
  struct TCase {
    TClass Class, Group;
  } before[] = {
      {TControl::StaticClass(), TControl::StaticClass()},
      {vclish::TButton::StaticClass(), TControl::StaticClass()},
      {data::TSource::StaticClass(), nullptr},
      {data::TSourceEx::StaticClass(), nullptr},
      {TComponent::StaticClass(), nullptr},
  };
  // Null means no group. TComponent gives null although TControl descends from it, since
  // membership passes down the hierarchy and not up.
  for (const TCase& t : before) EXPECT_EQ(ClassGroupOf(t.Class), t.Group) << t.Class->ClassName();

  Group(data::TSource::StaticClass(), vclish::TButton::StaticClass());  // the button's group: TControl
  EXPECT_EQ(ClassGroupOf(data::TSource::StaticClass()), TControl::StaticClass());
  EXPECT_EQ(ClassGroupOf(data::TSourceEx::StaticClass()), TControl::StaticClass());
  // The overload for an instance has to give the same answer as the one for its class.
  TOwned<data::TSourceEx> instance(new data::TSourceEx(nullptr));
  EXPECT_EQ(ClassGroupOf(instance.get()), TControl::StaticClass());
  // The rule on TSource reaches TSourceEx below it but not the ancestor TComponent.
  EXPECT_EQ(ClassGroupOf(TComponent::StaticClass()), nullptr);

  // Repeated identical calls change nothing, and one undo leaves the effect of the other.
  StartClassGroup(TControl::StaticClass());
  GroupDescendentsWith(data::TSource::StaticClass(), vclish::TButton::StaticClass());
  EXPECT_EQ(ClassGroupOf(data::TSourceEx::StaticClass()), TControl::StaticClass());
  // One of two identical rules and one of two group starts are taken back here. The fixture still
  // holds an undo step for each of the others, so the grouping must last until TearDown.
  UnGroupDescendentsWith(data::TSource::StaticClass(), vclish::TButton::StaticClass());
  RemoveClassGroup(TControl::StaticClass());
  EXPECT_EQ(ClassGroupOf(data::TSourceEx::StaticClass()), TControl::StaticClass());

  // A nearer rule wins over the one of an ancestor.
  Start(fmxish::TFmxObject::StaticClass());
  // TSourceEx now has two candidates, its own rule and the one on TSource. Its own applies, and
  // TSource stays with TControl.
  Group(data::TSourceEx::StaticClass(), fmxish::TFmxObject::StaticClass());
  EXPECT_EQ(ClassGroupOf(data::TSourceEx::StaticClass()), fmxish::TFmxObject::StaticClass());
  EXPECT_EQ(ClassGroupOf(data::TSource::StaticClass()), TControl::StaticClass());
}

TEST_F(Registry, GroupingErrorsNameTheClass) {
  // TComponent belongs to no group here, so it cannot name one. The check after both calls makes
  // sure that the refused rule was not kept.
  ExpectError<EFilerError>(
      [] { GroupDescendentsWith(data::TSource::StaticClass(), TComponent::StaticClass()); },
      "TComponent not in a class registration group");
  ExpectError<EFilerError>([] { ActivateClassGroup(data::TThing::StaticClass()); },
                           "TThing not in a class registration group");
  EXPECT_EQ(ClassGroupOf(data::TSource::StaticClass()), nullptr) << "a failed call groups nothing";
}

TEST_F(Registry, ActivationDecidesWhichSameNamedClassIsFound) {
  Start(TControl::StaticClass());
  Start(fmxish::TFmxObject::StaticClass());
  Register(vclish::TButton::StaticClass());
  Register(fmxish::TButton::StaticClass());  // another group: no clash
  Register(data::TSource::StaticClass());

  // Activation is process-wide and outside the fixture's undo list, so the earlier group is kept
  // for the end of the test.
  TClass previous = ActivateClassGroup(TControl::StaticClass());
  EXPECT_EQ(FindClass("TButton"), vclish::TButton::StaticClass());
  EXPECT_EQ(FindClass("TSource"), data::TSource::StaticClass()) << "ungrouped classes are always seen";
  // TFmxObject heads a group, but no call here registers it; starting a group does not make its
  // head known by name.
  EXPECT_EQ(GetClass("TFmxObject"), nullptr);

  // Any member can stand for its group, so TButton activates the group of TFmxObject. The result
  // is the group active before, given by its head TControl.
  EXPECT_EQ(ActivateClassGroup(fmxish::TButton::StaticClass()), TControl::StaticClass());
  EXPECT_EQ(FindClass("TButton"), fmxish::TButton::StaticClass());
  EXPECT_EQ(FindClass("TSource"), data::TSource::StaticClass());

  // A class registered earlier moves with a later rule, and back when the rule is undone.
  GroupDescendentsWith(data::TSource::StaticClass(), TControl::StaticClass());
  // The rule has put TSource into the TControl group while the TFmxObject group is active, so the
  // lookup no longer sees it. Activating TControl brings it back.
  EXPECT_EQ(GetClass("TSource"), nullptr);
  ActivateClassGroup(TControl::StaticClass());
  EXPECT_EQ(GetClass("TSource"), data::TSource::StaticClass());
  ActivateClassGroup(fmxish::TFmxObject::StaticClass());
  // With the rule gone TSource is ungrouped again, so it is found although the TFmxObject group is
  // active.
  UnGroupDescendentsWith(data::TSource::StaticClass(), TControl::StaticClass());
  EXPECT_EQ(GetClass("TSource"), data::TSource::StaticClass());

  // Null means that no group was active before, and then there is nothing to activate again.
  if (previous) ActivateClassGroup(previous);
}

TEST_F(Registry, RemovingAGroupUndoesItsRulesAndActivation) {
  // Uses the plain functions because the test itself removes the group. No call undoes the rule on
  // TSource: taking it away is the job of RemoveClassGroup.
  StartClassGroup(fmxish::TFmxObject::StaticClass());
  GroupDescendentsWith(data::TSource::StaticClass(), fmxish::TFmxObject::StaticClass());
  RegisterClass(fmxish::TButton::StaticClass());
  ActivateClassGroup(fmxish::TFmxObject::StaticClass());
  EXPECT_EQ(GetClass("TButton"), fmxish::TButton::StaticClass());

  // Taken back by hand, since this registration did not go through the fixture.
  UnRegisterClass(fmxish::TButton::StaticClass());
  RemoveClassGroup(fmxish::TFmxObject::StaticClass());
  EXPECT_EQ(ClassGroupOf(fmxish::TButton::StaticClass()), nullptr);
  EXPECT_EQ(ClassGroupOf(data::TSource::StaticClass()), nullptr) << "the rule went with the group";
  EXPECT_EQ(GetClass("TButton"), nullptr);
  // The removed group can no longer be activated, not even through the class that headed it.
  EXPECT_THROW(ActivateClassGroup(fmxish::TFmxObject::StaticClass()), EFilerError);
  StartClassGroup(fmxish::TFmxObject::StaticClass());
  // If RemoveClassGroup had just hidden the rule, starting the group again would bring it back and
  // TSource would show TFmxObject here.
  EXPECT_EQ(ClassGroupOf(data::TSource::StaticClass()), nullptr) << "a new group starts without old rules";
  RemoveClassGroup(fmxish::TFmxObject::StaticClass());
}

// Builds the path from the directory of the module that holds LoadPackage, so the test does not
// depend on the current directory.
String PackageFile(const char* AName) {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&sys::packages::LoadPackage), &info);
  return (std::filesystem::path(info.dli_fname).parent_path() / (String(AName) + "220.so")).string();
}

// A package's registrations are undone when it is unloaded, without touching what others did:
// the package registers TComponent too and unregisters it in its finalisation, yet the
// registration made here survives; the activation it found comes back.
TEST_F(Registry, UnloadingAPackageUndoesItsRegistrations) {
  Start(TControl::StaticClass());
  Register(vclish::TButton::StaticClass());
  // Gives TComponent a count of one before the load. The package adds its own registration and
  // takes it away again, so this one must be left.
  Register(TComponent::StaticClass());
  TClass previous = ActivateClassGroup(TControl::StaticClass());

  sys::packages::HMODULE module = sys::packages::LoadPackage(PackageFile("kqtestclasses"));
  // The metaclass comes from the package, so the pointer is used before UnloadPackage and not
  // after it.
  TClass gadget = GetClass("TPkgGadget");
  // These two checks end the test on null, because the line after them dereferences the group.
  ASSERT_NE(gadget, nullptr);
  ASSERT_NE(ClassGroupOf(gadget), nullptr);
  EXPECT_STREQ(ClassGroupOf(gadget)->ClassName(), "TPkgHead");
  EXPECT_EQ(GetClass("TButton"), nullptr) << "the package activated its own group";
  sys::packages::UnloadPackage(module);

  EXPECT_EQ(GetClass("TPkgGadget"), nullptr);
  EXPECT_EQ(GetClass("TComponent"), TComponent::StaticClass());
  // Finding TButton proves two things: its registration survived, and the TControl group is active
  // again in place of the package's own.
  EXPECT_EQ(GetClass("TButton"), vclish::TButton::StaticClass());
  EXPECT_EQ(ClassGroupOf(vclish::TButton::StaticClass()), TControl::StaticClass());
  if (previous) ActivateClassGroup(previous);
}

TEST(VclPackage, InitialisationStartsAndActivatesTheControlGroup) {
  // The group must not exist yet, or the checks below would pass without the package having
  // started it.
  ASSERT_EQ(ClassGroupOf(TControl::StaticClass()), nullptr);
  {
    // Construction initialises the linked packages, which starts and activates the TControl group;
    // leaving the scope finalises them.
    sys::packages::TLinkedPackages linked;
    EXPECT_EQ(ClassGroupOf(vclish::TButton::StaticClass()), TControl::StaticClass());
    RegisterClass(vclish::TButton::StaticClass());
    EXPECT_EQ(GetClass("TButton"), vclish::TButton::StaticClass()) << "the group is active";
    // Comes before the scope ends, so the registration is gone when the group is taken back.
    UnRegisterClass(vclish::TButton::StaticClass());
  }
  EXPECT_EQ(ClassGroupOf(TControl::StaticClass()), nullptr) << "finalisation took the group back";
}

// Installs a designer procedure for one test and puts the previous one back.
class DesignerRegistration : public ::testing::Test {
 protected:
  // Starts each test without a procedure, whatever was installed before, and keeps the old one for
  // TearDown.
  void SetUp() override { FPrevious = SetRegisterComponentsProc(nullptr); }
  // Also drops a lambda that a test installed. The one in the first test refers to a local
  // variable, which ends with the test body.
  void TearDown() override { SetRegisterComponentsProc(FPrevious); }
  TRegisterComponentsProc FPrevious;
};

TEST_F(DesignerRegistration, HostProcedureCollectsPagesAndClasses) {
  std::vector<std::pair<String, std::vector<TClass>>> palette;
  SetRegisterComponentsProc([&](const String& APage, std::span<const TClass> AClasses) {
    // The span views the caller's list, here a temporary that ends with the RegisterComponents
    // call, so the classes are copied into a vector.
    palette.emplace_back(APage, std::vector<TClass>(AClasses.begin(), AClasses.end()));
  });
  EXPECT_TRUE(GetRegisterComponentsProc());
  RegisterComponents("VQ Access", {data::TSource::StaticClass()});
  RegisterComponents("Standard", {vclish::TButton::StaticClass(), TControl::StaticClass()});
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(palette[0].first, "VQ Access");
  EXPECT_EQ(palette[0].second, std::vector<TClass>{data::TSource::StaticClass()});
  EXPECT_EQ(palette[1].second,
            (std::vector<TClass>{vclish::TButton::StaticClass(), TControl::StaticClass()}));

  // TThing is persistent but not a component. The palette size checked below shows that the class
  // is refused before the host procedure is called.
  ExpectError<EComponentError>([] { RegisterComponents("Bad", {data::TThing::StaticClass()}); },
                               "TThing is not a component class");
  EXPECT_EQ(palette.size(), 2u);
}

TEST_F(DesignerRegistration, WithoutAHostProcedureRegistrationRaises) {
  // SetUp has installed an empty procedure, which tests as false.
  EXPECT_FALSE(GetRegisterComponentsProc());
  ExpectError<EComponentError>([] { RegisterComponents("VQ Access", {data::TSource::StaticClass()}); },
                               "Invalid component registration");
  TRegisterComponentsProc installed = [](const String&, std::span<const TClass>) {};
  SetRegisterComponentsProc(installed);
  // The returned value tests true because it holds the lambda installed just above. The call
  // leaves no procedure in place, and TearDown then restores the one from before the test.
  EXPECT_TRUE(SetRegisterComponentsProc(nullptr)) << "gives back the procedure it replaces";
}

}  // namespace
