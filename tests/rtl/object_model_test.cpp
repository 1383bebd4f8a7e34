// The object model: metaclasses, inheritance, published members and property access by name.
#include <gtest/gtest.h>

#include "system.hpp"
#include "system.typinfo.hpp"

namespace {

using namespace sys;
using namespace sys::typinfo;

// The ordinals are 0, 1 and 2, and a set uses them as bit numbers. The tests below rely on this: 3
// is the first value out of range, and 0b101 means ckNone and ckGreen.
KQ_ENUM(TColorKind, ckNone, ckRed, ckGreen)

class TShape : public TObject {
  KQ_CLASS(TShape, TObject)
 public:
  String GetCaption() const { return FCaption; }
  // The added "!" shows that a write by name went through this setter and not straight to the
  // field: "Hi" reads back as "Hi!".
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
  // Options such as Default apply to the property just before them, so their place in the chain
  // matters. These nine properties and Side of TSquare make the ten that the listing test expects;
  // Click is a method and is not counted.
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
  // The null setter makes Side readable by name but not writable.
  AClass.Prop<&TSquare::FSide, nullptr>("Side");
}

// Builder options and the lookups by class, on a class of their own.
class TGauge : public TObject {
  KQ_CLASS(TGauge, TObject)
 public:
  int FLevel = 5;
  bool FAuto = false;
  TNotifyEvent FOnChange;
  TGauge* FPeer = nullptr;
  // The 5 here, the initial value of FLevel and Default(5) below belong together; a new gauge
  // counts as not stored because they agree.
  bool IsLevelStored() const { return FLevel != 5; }
  void Changed(TObject*) {}
};

KQ_CLASS_IMPL(TGauge) {
  // Range, Default and Stored belong to Level. NoDefault cancels the Default(0) before it, so Auto
  // ends up without a default. Field publishes Peer outside the property list.
  AClass.Prop<&TGauge::FLevel, &TGauge::FLevel>("Level")
      .Range(0, 100)
      .Default(5)
      .Stored<&TGauge::IsLevelStored>()
      .Prop<&TGauge::FAuto, &TGauge::FAuto>("Auto")
      .Default(0)
      .NoDefault()
      .Prop<&TGauge::FOnChange, &TGauge::FOnChange>("OnChange")
      .TypeName("TNotifyEvent")
      .Field<&TGauge::FPeer>("Peer");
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

  // Property and enumeration names are matched without regard to case, but reading gives the
  // declared spelling: "ckgreen" comes back as "ckGreen".
  SetStrProp(*sq, "caption", "Hi");
  EXPECT_EQ(GetStrProp(*sq, "Caption"), "Hi!");
  SetOrdProp(*sq, "Width", 7);
  EXPECT_EQ(sq->FWidth, 7);
  SetEnumProp(*sq, "Color", "ckgreen");
  EXPECT_EQ(GetEnumProp(*sq, "Color"), "ckGreen");
  SetSetProp(*sq, "Colors", "[ckRed, ckGreen]");
  // The last argument asks for brackets. The space after the comma is accepted on input but not
  // written on output.
  EXPECT_EQ(GetSetProp(*sq, "Colors", true), "[ckRed,ckGreen]");
  SetEnumProp(*sq, "Visible", "False");
  EXPECT_FALSE(sq->FVisible);
  SetFloatProp(*sq, "Ratio", 0.5);
  EXPECT_EQ(GetFloatProp(*sq, "Ratio"), 0.5);
  // 2^40 needs more than 32 bits, so a value cut to an int on the way would show up here.
  SetInt64Prop(*sq, "Big", 1ll << 40);
  EXPECT_EQ(GetInt64Prop(*sq, "Big"), 1ll << 40);
  EXPECT_EQ(PropType(*sq, "Big"), tkInt64);
  SetObjectProp(*sq, "Buddy", sq.get());
  EXPECT_EQ(GetObjectProp(*sq, "Buddy"), sq.get());
}

TEST(ObjectModel, PropertyErrorsNameTheProblem) {
  TOwned<TSquare> sq(new TSquare);
  // A missing, read-only or wrongly typed property and an ordinal out of range raise
  // EPropertyError. Text that names no enumeration value raises EPropertyConvertError instead.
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
  // An event is a code address plus an object. Both events share the code and differ in the
  // object, and the shared address is what lets MethodAddress and MethodName translate between
  // name and code.
  EXPECT_EQ(ea.Method().Code, eb.Method().Code);
  EXPECT_NE(ea, eb);
  EXPECT_EQ(a->MethodAddress("click"), ea.Method().Code);
  EXPECT_EQ(a->MethodName(ea.Method().Code), "Click");
  SetMethodProp(*a, "OnClick", ea.Method());
  ASSERT_TRUE(a->FOnClick.Assigned());
  // The event is bound to a and b is passed as the sender, so b must arrive in a's Clicked.
  a->FOnClick(b.get());
  EXPECT_EQ(a->Clicked, b.get());
  EXPECT_FALSE(TNotifyEvent().Assigned());
}

TEST(ObjectModel, BuilderOptionsAndClassLookups) {
  TClass cls = TGauge::StaticClass();
  ASSERT_EQ(GetPropList(cls).size(), 3u);
  const TPropInfo* level = GetPropInfo(cls, "LEVEL");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->Index, 0);
  EXPECT_EQ(GetPropInfo(cls, "Nope"), nullptr);
  EXPECT_EQ(level->Default, 5);
  EXPECT_FALSE(GetPropInfo(cls, "Auto")->Default.has_value());
  EXPECT_EQ(GetPropInfo(cls, "OnChange")->PropType.TypeName(), "TNotifyEvent");

  TOwned<TGauge> g(new TGauge);
  EXPECT_TRUE(IsPublishedProp(*g, "auto"));
  EXPECT_FALSE(IsPublishedProp(*g, "Peer")) << "a field is not a property";
  // Level is still 5 here, so its Stored function says no; after the write of 100 it says yes.
  EXPECT_FALSE(IsStoredProp(*g, "Level"));
  SetOrdProp(*g, *level, 100);
  EXPECT_EQ(GetOrdProp(*g, *level), 100);
  EXPECT_TRUE(IsStoredProp(*g, *level));
  // These lie just outside the range 0 to 100, whose upper limit was accepted above. A refused
  // write must leave the old value, which is checked after the loop.
  for (std::int64_t bad : {-1, 101}) {
    try {
      SetOrdProp(*g, "Level", bad);
      ADD_FAILURE() << bad;
    } catch (const EPropertyError& e) {
      EXPECT_EQ(e.Message(), "Value " + std::to_string(bad) + " is out of range for property Level");
    }
  }
  EXPECT_EQ(g->FLevel, 100);

  auto handler = TNotifyEvent::Bind<&TGauge::Changed>(g.get());
  SetMethodProp(*g, "OnChange", handler.Method());
  EXPECT_EQ(GetMethodProp(*g, "OnChange"), handler.Method());
  EXPECT_THROW(GetMethodProp(*g, "Level"), EPropertyError);

  const TFieldEntry* peer = cls->TypeData().FindField("peer");
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->FieldClass(), cls);
  TOwned<TGauge> other(new TGauge);
  // A field entry reads and writes the member directly on the object it is given. Fields and
  // properties are looked up separately, so FindField does not find Level.
  peer->Set(*g, other.get());
  EXPECT_EQ(peer->Get(*g), other.get());
  EXPECT_EQ(cls->TypeData().FindField("Level"), nullptr);
}

TEST(ObjectModel, EnumerationAndSetNames) {
  const TEnumTypeInfo& colors = EnumTypeInfo<TColorKind>();
  EXPECT_EQ(GetEnumName(colors, ckGreen), "ckGreen");
  // An ordinal without a name gives an empty string, and an unknown name gives -1; neither raises.
  // StringToSet is stricter and throws on a missing bracket.
  EXPECT_EQ(GetEnumName(colors, 3), "");
  EXPECT_EQ(GetEnumValue(colors, " CKRED "), ckRed);
  EXPECT_EQ(GetEnumValue(colors, "ckBlue"), -1);
  EXPECT_EQ(GetEnumName(EnumTypeInfo<bool>(), 1), "True");
  EXPECT_EQ(SetToString(colors, 0b101), "ckNone,ckGreen");
  EXPECT_EQ(SetToString(colors, 0, true), "[]");
  // The order in the text does not matter: ckGreen sets bit 2 and ckNone bit 0, which gives 0b101.
  // Brackets may be left out, but not just one of them.
  EXPECT_EQ(StringToSet(colors, "ckGreen, ckNone"), 0b101u);
  EXPECT_EQ(StringToSet(colors, "[]"), 0u);
  EXPECT_THROW(StringToSet(colors, "[ckRed"), EPropertyConvertError);
  TOwned<TShape> sh(new TShape);
  sh->FColors = {ckRed};
  EXPECT_EQ(GetSetProp(*sh, "Colors"), "ckRed");
}

}  // namespace
