// kqtesthost.cpp: a design-time test package for velqhost. It requires kqtestclasses (which
// registers a class group), registers a form class while it initialises, and its units' Register
// procedures put components with properties of every streamed kind on two palette pages. Built as
// kqtestbadhost, one Register procedure hands a class that is no component to RegisterComponents.
#include "system.classes.hpp"
#include "system.packages.hpp"

namespace kq::hostwidgets {

using namespace sys;
using namespace sys::classes;

KQ_ENUM(TKqAlign, alNone, alTop, alClient)
KQ_ENUM(TKqFontStyle, fsBold, fsItalic, fsUnderline)
using TKqFontStyles = TSet<TKqFontStyle>;

class TKqFont : public TPersistent {
  KQ_CLASS(TKqFont, TPersistent)
 public:
  // Copies from a TKqFont or a descendant; other sources, null included, go to
  // TPersistent::Assign. A new field must be copied here too, or TKqWidget::SetFont would not
  // carry it over.
  void Assign(const TPersistent* ASource) override {
    if (auto* font = dynamic_cast<const TKqFont*>(ASource)) {
      FName = font->FName;
      FSize = font->FSize;
      FStyle = font->FStyle;
      return;
    }
    TPersistent::Assign(ASource);
  }
  String FName = "Sans";
  int FSize = 8;
  TKqFontStyles FStyle;
};
KQ_CLASS_IMPL(TKqFont) {
  // The stated defaults repeat the member initialisers as ordinals: 8 for Size, 0 for the empty
  // set. Change both together.
  AClass.Prop<&TKqFont::FName, &TKqFont::FName>("Name")
      .Prop<&TKqFont::FSize, &TKqFont::FSize>("Size")
      .Default(8)
      .Prop<&TKqFont::FStyle, &TKqFont::FStyle>("Style")
      .Default(0);
}

class TKqWidget : public TComponent {
  KQ_CLASS(TKqWidget, TComponent)
 public:
  // The widget owns its list and font for life; the setters copy into them with Assign, so the
  // caller keeps ownership of what it passes.
  explicit TKqWidget(TComponent* AOwner) : TComponent(AOwner), FItems(new TStringList), FFont(new TKqFont) {}
  TStrings* GetItems() const { return FItems.get(); }
  void SetItems(TStrings* AValue) { FItems->Assign(AValue); }
  TKqFont* GetFont() const { return FFont.get(); }
  void SetFont(TKqFont* AValue) { FFont->Assign(AValue); }

  String FCaption;
  int FCount = 0;
  double FRatio = 0;
  bool FVisible = true;
  TKqAlign FAlign = alNone;
  TKqWidget* FBuddy = nullptr;
  TNotifyEvent FOnClick;

 private:
  TOwned<TStrings> FItems;
  TOwned<TKqFont> FFont;
};
KQ_CLASS_IMPL(TKqWidget) {
  using W = TKqWidget;
  // Defaults come in three forms: Visible and Align state one, Count has NoDefault, and Caption
  // and Ratio say nothing.
  AClass.Prop<&W::FCaption, &W::FCaption>("Caption")
      .Prop<&W::FCount, &W::FCount>("Count")
      .NoDefault()
      .Prop<&W::FRatio, &W::FRatio>("Ratio")
      .Prop<&W::FVisible, &W::FVisible>("Visible")
      .Default(1)
      .Prop<&W::FAlign, &W::FAlign>("Align")
      .Default(alNone)
      .Prop<&W::GetFont, &W::SetFont>("Font")
      .Prop<&W::GetItems, &W::SetItems>("Items")
      .Prop<&W::FBuddy, &W::FBuddy>("Buddy")
      .Prop<&W::FOnClick, &W::FOnClick>("OnClick");
}

class TKqLabel : public TKqWidget {
  KQ_CLASS(TKqLabel, TKqWidget)
 public:
  using TKqWidget::TKqWidget;
  bool FWordWrap = false;
};
KQ_CLASS_IMPL(TKqLabel) {
  AClass.Prop<&TKqLabel::FWordWrap, &TKqLabel::FWordWrap>("WordWrap").Default(0);
}

class TKqTimer : public TComponent {
  KQ_CLASS(TKqTimer, TComponent)
 public:
  using TComponent::TComponent;
  int FInterval = 1000;
};
KQ_CLASS_IMPL(TKqTimer) {
  AClass.Prop<&TKqTimer::FInterval, &TKqTimer::FInterval>("Interval").Default(1000);
}

// Default visibility exports the function even from a build that hides symbols. The namespace
// keeps it apart from the other unit's Register.
__attribute__((visibility("default"))) void Register() {
  RegisterComponents("Host Widgets", {TKqWidget::StaticClass(), TKqLabel::StaticClass()});
#ifdef KQ_TEST_BAD_REGISTER
  // TKqFont descends from TPersistent, not TComponent. The Host Widgets classes are already
  // registered by now, and TKqTimer is reached only if this call returns.
  RegisterComponents("Host Extras", {TKqFont::StaticClass()});
#endif
  RegisterComponents("Host Extras", {TKqTimer::StaticClass()});
}

}  // namespace kq::hostwidgets

namespace kq::hostforms {

using namespace sys;
using namespace sys::classes;

class TKqColumn : public TCollectionItem {
  KQ_CLASS(TKqColumn, TCollectionItem)
 public:
  using TCollectionItem::TCollectionItem;
  String FTitle;
  int FWidth = 64;
};
KQ_CLASS_IMPL(TKqColumn) {
  AClass.Prop<&TKqColumn::FTitle, &TKqColumn::FTitle>("Title")
      .Prop<&TKqColumn::FWidth, &TKqColumn::FWidth>("Width")
      .Default(64);
}

class TKqGrid : public TComponent {
  KQ_CLASS(TKqGrid, TComponent)
 public:
  explicit TKqGrid(TComponent* AOwner)
      : TComponent(AOwner), FColumns(new TOwnedCollection(this, CollectionItemClass<TKqColumn>())) {}
  TCollection* GetColumns() const { return FColumns.get(); }
  void SetColumns(TCollection* AValue) { FColumns->Assign(AValue); }
  // Published with a getter alone, so Designing can be read but not set; it shows whether
  // csDesigning is in the component's state.
  bool GetDesigning() const { return ComponentState().Contains(csDesigning); }

 private:
  TOwned<TOwnedCollection> FColumns;
};
KQ_CLASS_IMPL(TKqGrid) {
  AClass.Prop<&TKqGrid::GetColumns, &TKqGrid::SetColumns>("Columns").Prop<&TKqGrid::GetDesigning>(
      "Designing");
}

// The root of the test forms: a published field for one widget and a handler for its events.
class TKqHostForm : public TComponent {
  KQ_CLASS(TKqHostForm, TComponent)
 public:
  using TComponent::TComponent;
  hostwidgets::TKqWidget* Widget1 = nullptr;
  // An empty body is enough: OnClick only needs a method of the TNotifyEvent shape under this
  // name.
  void Widget1Click(TObject*) {}
};
KQ_CLASS_IMPL(TKqHostForm) {
  AClass.Field<&TKqHostForm::Widget1>("Widget1").Method<&TKqHostForm::Widget1Click>("Widget1Click");
}

// The form class for the designer; and a class in a group of its own, which is not the active one.
void Init() {
  // Must come before StartClassGroup; registered after it, the form would fall into the font's
  // group.
  RegisterClass(TKqHostForm::StaticClass());
  StartClassGroup(hostwidgets::TKqFont::StaticClass());
  RegisterClass(hostwidgets::TKqFont::StaticClass());
}
// Supplies the Initialization and Finalization that kUnits names below; Init runs in the first,
// and nullptr leaves the second without work of its own.
KQ_UNIT(, &Init, nullptr)

__attribute__((visibility("default"))) void Register() {
  // Same page name as in hostwidgets, so one page gathers components from two units.
  RegisterComponents("Host Widgets", {TKqGrid::StaticClass()});
}

}  // namespace kq::hostforms

namespace {
using namespace sys::packages;
// Each entry has a different flag combination. Kq.HostWidgets is in mixed case although its
// namespace is kq::hostwidgets, so matching the two has to ignore case.
constexpr TContainedUnitEntry kContains[] = {
    {KQ_TEST_NAME, ufMainUnit | ufPackageUnit},
    {"Kq.HostWidgets", 0},
    {"SysInit", ufWeakUnit},
    {"kq.hostforms", ufImplicitUnit},
};
// Only hostforms is listed: hostwidgets has no KQ_UNIT and so nothing to run at start or end.
constexpr TUnitInitEntry kUnits[] = {
    {"kq.hostforms", &kq::hostforms::Initialization, &kq::hostforms::Finalization},
};
constexpr const char* kRequires[] = {"rtl220", "kqtestclasses220"};
}  // namespace

// The extra parentheses keep the braced table a single macro argument; its commas would otherwise
// split it. KQ_TEST_NAME must be defined by the build and also names the main unit in kContains.
KQ_PACKAGE((TPackageInfoTable{
    kPackageMagic, kRuntimeVersion, KQ_TEST_NAME, "Test package for the designer host", "2.0.1.7", "2.0.0.0",
    pfPackageModule | pfDesignOnly | pfNeverBuild, 0x13, kRequires, kContains, kUnits}))
