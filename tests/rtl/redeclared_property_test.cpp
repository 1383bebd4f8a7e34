// A property a descendant publishes again: the options given with it apply to it, not to the
// property declared last.
#include <gtest/gtest.h>

#include "system.typinfo.hpp"

namespace {

using namespace sys;
using namespace sys::typinfo;

class TBaseThing : public TObject {
  KQ_CLASS(TBaseThing, TObject)
 public:
  bool FFlag = true;
  int FCount = 0;
};
KQ_CLASS_IMPL(TBaseThing) {
  AClass.Prop<&TBaseThing::FFlag, &TBaseThing::FFlag>("Flag").Prop<&TBaseThing::FCount, &TBaseThing::FCount>(
      "Count");
}

class TDerivedThing : public TBaseThing {
  KQ_CLASS(TDerivedThing, TBaseThing)
};
KQ_CLASS_IMPL(TDerivedThing) {
  AClass.Prop<&TBaseThing::FFlag, &TBaseThing::FFlag>("Flag").Default(1);
}

TEST(RedeclaredProperty, OptionsApplyToTheRedeclaredProperty) {
  TDerivedThing thing;
  const TPropInfo* flag = GetPropInfo(thing, "Flag");
  const TPropInfo* count = GetPropInfo(thing, "Count");
  ASSERT_NE(flag, nullptr);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(flag->Index, 0);  // the redeclared property keeps its place
  EXPECT_EQ(flag->Default, std::optional<std::int64_t>(1));
  EXPECT_FALSE(count->Default.has_value());
}

}  // namespace
