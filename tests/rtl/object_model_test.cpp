// The object model: metaclasses, inheritance, published members and property access by name.
#include <gtest/gtest.h>

#include "system.hpp"
#include "system.typinfo.hpp"

namespace {

using namespace sys;
using namespace sys::typinfo;

KQ_ENUM(TColorKind, ckNone, ckRed, ckGreen)

class TShape : public TObject {
  KQ_CLASS(TShape, TObject)
 public:
  String GetCaption() const { return FCaption; }
  void SetCaption(const String& AValue) { FCaption = AValue + "!"; }
  int FWidth = 0;
  bool FVisible = true;
  TColorKind FColor = ckNone;
  TSet<TColorKind> FColors;
  double FRatio = 0;
  std::int64_t FBig = 0;
  TShape* FBuddy = nullptr;
  TNotifyEvent FOnClick;
  void Click(TObject* ASender) { Clicked = ASender; }
  TObject* Clicked = nullptr;

 private:
  String FCaption;
};

KQ_CLASS_IMPL(TShape) {
  AClass.Prop<&TShape::GetCaption, &TShape::SetCaption>("Caption")
      .Prop<&TShape::FWidth, &TShape::FWidth>("Width")
      .Default(0)
      .Prop<&TShape::FVisible, &TShape::FVisible>("Visible")
      .Default(1)
      .Prop<&TShape::FColor, &TShape::FColor>("Color")
      .Prop<&TShape::FColors, &TShape::FColors>("Colors")
      .Prop<&TShape::FRatio, &TShape::FRatio>("Ratio")
      .Prop<&TShape::FBig, &TShape::FBig>("Big")
      .Prop<&TShape::FBuddy, &TShape::FBuddy>("Buddy")
      .Prop<&TShape::FOnClick, &TShape::FOnClick>("OnClick")
      .Method<&TShape::Click>("Click");
}

class TSquare : public TShape {
  KQ_CLASS(TSquare, TShape)
 public:
  int FSide = 0;
};

KQ_CLASS_IMPL(TSquare) {
  AClass.Prop<&TSquare::FSide, nullptr>("Side");
}

TEST(ObjectModel, MetaclassesKnowNamesAndAncestry) {
  TOwned<TSquare> sq(new TSquare);
  EXPECT_EQ(sq->ClassName(), "TSquare");
  EXPECT_EQ(sq->ClassParent(), TShape::StaticClass());
  EXPECT_TRUE(sq->InheritsFrom(TObject::StaticClass()));
  EXPECT_TRUE(sq->Is<TShape>());
  TOwned<TShape> sh(new TShape);
  EXPECT_FALSE(sh->Is<TSquare>());
  EXPECT_EQ(TObject::StaticClass()->ClassParent(), nullptr);
}

TEST(ObjectModel, PropertiesListInheritedFirstAndAccessByName) {
  TOwned<TSquare> sq(new TSquare);
  auto props = GetPropList(*sq);
  ASSERT_EQ(props.size(), 10u);
  EXPECT_EQ(props.front().Name, "Caption");
  EXPECT_EQ(props.back().Name, "Side");
  EXPECT_FALSE(props.back().IsWritable());

  SetStrProp(*sq, "caption", "Hi");
  EXPECT_EQ(GetStrProp(*sq, "Caption"), "Hi!");
  SetOrdProp(*sq, "Width", 7);
  EXPECT_EQ(sq->FWidth, 7);
  SetEnumProp(*sq, "Color", "ckgreen");
  EXPECT_EQ(GetEnumProp(*sq, "Color"), "ckGreen");
  SetSetProp(*sq, "Colors", "[ckRed, ckGreen]");
  EXPECT_EQ(GetSetProp(*sq, "Colors", true), "[ckRed,ckGreen]");
  SetEnumProp(*sq, "Visible", "False");
  EXPECT_FALSE(sq->FVisible);
  SetFloatProp(*sq, "Ratio", 0.5);
  EXPECT_EQ(GetFloatProp(*sq, "Ratio"), 0.5);
  SetInt64Prop(*sq, "Big", 1ll << 40);
  EXPECT_EQ(GetInt64Prop(*sq, "Big"), 1ll << 40);
  EXPECT_EQ(PropType(*sq, "Big"), tkInt64);
  SetObjectProp(*sq, "Buddy", sq.get());
  EXPECT_EQ(GetObjectProp(*sq, "Buddy"), sq.get());
}

TEST(ObjectModel, PropertyErrorsNameTheProblem) {
  TOwned<TSquare> sq(new TSquare);
  EXPECT_THROW(SetStrProp(*sq, "Nope", "x"), EPropertyError);
  EXPECT_THROW(SetOrdProp(*sq, "Side", 1), EPropertyError);
  EXPECT_THROW(SetOrdProp(*sq, "Color", 3), EPropertyError);
  EXPECT_THROW(SetEnumProp(*sq, "Color", "ckBlue"), EPropertyConvertError);
  EXPECT_THROW(SetSetProp(*sq, "Colors", "[ckBlue]"), EPropertyConvertError);
  EXPECT_THROW(GetStrProp(*sq, "Width"), EPropertyError);
  TOwned<TObject> plain(new TObject);
  EXPECT_THROW(SetObjectProp(*sq, "Buddy", plain.get()), EPropertyError);
  try {
    GetOrdProp(*sq, "Missing");
    FAIL();
  } catch (const EPropertyError& e) {
    EXPECT_STREQ(e.what(), "Property Missing does not exist");
  }
}

TEST(ObjectModel, EventsShareCodePerMemberFunction) {
  TOwned<TShape> a(new TShape), b(new TShape);
  auto ea = TNotifyEvent::Bind<&TShape::Click>(a.get());
  auto eb = TNotifyEvent::Bind<&TShape::Click>(b.get());
  EXPECT_EQ(ea.Method().Code, eb.Method().Code);
  EXPECT_NE(ea, eb);
  EXPECT_EQ(a->MethodAddress("click"), ea.Method().Code);
  EXPECT_EQ(a->MethodName(ea.Method().Code), "Click");
  SetMethodProp(*a, "OnClick", ea.Method());
  ASSERT_TRUE(a->FOnClick.Assigned());
  a->FOnClick(b.get());
  EXPECT_EQ(a->Clicked, b.get());
  EXPECT_FALSE(TNotifyEvent().Assigned());
}

}  // namespace
