// Reading and writing components through form files: every kind of property, lists filled in
// place, collections, references and events, ancestors, and the errors of malformed forms.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "alloc_failure.hpp"
#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

// Form text spells these values by their identifiers, as in "Color = tcBlue" or "[tcRed, tcBlue]",
// so renaming one changes kFormText. tcPink must stay out of the list: two malformed cases count
// on it being unknown.
KQ_ENUM(TTestColor, tcRed, tcGreen, tcBlue)
using TTestColors = TSet<TTestColor>;

// A nested object without a name of its own in the form. Its properties are streamed as dotted
// paths of the owning widget, such as "Font.Size = 12".
class TTestFont : public TPersistent {
  KQ_CLASS(TTestFont, TPersistent)
 public:
  // Must stay equal to the Default(8) below. A size of 8 is left out of the form, so a reader gets
  // it back only because a new font starts with it.
  int FSize = 8;
  TTestColors FStyle;
  String FName;
};

// The order of the Prop calls is the order of the lines in the written form: Size, Style, Name.
// Each Default applies to the Prop just before it.
KQ_CLASS_IMPL(TTestFont) {
  AClass.Prop<&TTestFont::FSize, &TTestFont::FSize>("Size")
      .Default(8)
      .Prop<&TTestFont::FStyle, &TTestFont::FStyle>("Style")
      .Default(0)
      .Prop<&TTestFont::FName, &TTestFont::FName>("Name");
}

// Made by its collection and not by name, through the item class given to TOwnedCollection, hence
// the constructor that takes a TCollection.
class TTestItem : public TCollectionItem {
  KQ_CLASS(TTestItem, TCollectionItem)
 public:
  explicit TTestItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  String FCaption;
  int FValue = 0;
};

// Value has no Default and is therefore written even when it is 0, while an empty Caption is left
// out. The untouched second item of MakeForm comes out as just "Value = 0".
KQ_CLASS_IMPL(TTestItem) {
  AClass.Prop<&TTestItem::FCaption, &TTestItem::FCaption>("Caption")
      .Prop<&TTestItem::FValue, &TTestItem::FValue>("Value");
}

// A component with a property of every kind the form format streams.
class TTestWidget : public TComponent {
  KQ_CLASS(TTestWidget, TComponent)
 public:
  // The lists and the font exist from construction on, because the reader fills them through their
  // getters and does not create them. If one of these allocations throws, C++ destroys the members
  // and the base already built, which the failed-allocation tests depend on.
  explicit TTestWidget(TComponent* AOwner)
      : TComponent(AOwner),
        FLines(new TStringList),
        FItems(new TOwnedCollection(this, CollectionItemClass<TTestItem>())),
        FFont(new TTestFont) {}

  TStrings* GetLines() const { return FLines.get(); }
  // Copies into the existing list, so a pointer taken from GetLines stays valid. The counter shows
  // whether a read went through this setter; filling the list in place must leave it at 0.
  void SetLines(TStrings* AValue) {
    ++LinesSetterCalls;
    FLines->Assign(AValue);
  }
  TCollection* GetItems() const { return FItems.get(); }
  void SetItems(TCollection* AValue) { FItems->Assign(AValue); }
  TTestFont* GetFont() const { return FFont.get(); }
  void SetFont(TTestFont* AValue) { FFont->Assign(AValue); }
  // Caption is published through a getter and a setter, whereas Width or Color name the field
  // itself, so both forms of Prop are exercised.
  String GetCaption() const { return FCaption; }
  void SetCaption(const String& AValue) { FCaption = AValue; }
  // Samples the state before calling the base, so the flags are those the reader left when it
  // called Loaded: csLoading still set, csReading already cleared.
  void Loaded() override {
    LoadedWhileLoading = ComponentState().Contains(csLoading) && !ComponentState().Contains(csReading);
    // Widget1 refers to Widget2, which comes later in the form. This copy would be null if Loaded
    // ran before such forward references were resolved.
    BuddyAtLoaded = FBuddy;
    TComponent::Loaded();
  }

  int FCount = 0;  // no default: always written
  int FWidth = 0;
  std::int64_t FBig = 0;
  // Has to agree with the Default(1) of Enabled, as True is never written and a reader relies on
  // the initial value.
  bool FEnabled = true;
  TTestColor FColor = tcRed;
  TTestColors FColors;
  double FRatio = 0;
  // A plain pointer that owns nothing. Whoever destroys a buddy living under another root has to
  // clear it first, as QualifiedReferencesWaitForTheirRoot does.
  TTestWidget* FBuddy = nullptr;
  TNotifyEvent FOnClick;
  int LinesSetterCalls = 0;
  bool LoadedWhileLoading = false;
  TTestWidget* BuddyAtLoaded = nullptr;

 private:
  // Declared in the order the constructor initializes them; members are built in declaration order
  // whatever the initializer list says.
  TOwned<TStrings> FLines;
  TOwned<TOwnedCollection> FItems;
  TOwned<TTestFont> FFont;
  String FCaption;
};

// The Prop order fixes the line order in kFormText, so a property added in the middle moves the
// expected text too. Defaults are given as ordinals: 1 stands for True and 0 for the empty set.
KQ_CLASS_IMPL(TTestWidget) {
  using W = TTestWidget;
  AClass.Prop<&W::FCount, &W::FCount>("Count")
      .NoDefault()
      .Prop<&W::FWidth, &W::FWidth>("Width")
      .Default(0)
      .Prop<&W::FBig, &W::FBig>("Big")
      .Default(0)
      .Prop<&W::FEnabled, &W::FEnabled>("Enabled")
      .Default(1)
      .Prop<&W::FColor, &W::FColor>("Color")
      .Default(tcRed)
      .Prop<&W::FColors, &W::FColors>("Colors")
      .Default(0)
      .Prop<&W::FRatio, &W::FRatio>("Ratio")
      .Prop<&W::GetCaption, &W::SetCaption>("Caption")
      .Prop<&W::GetLines, &W::SetLines>("Lines")
      .Prop<&W::GetItems, &W::SetItems>("Items")
      .Prop<&W::GetFont, &W::SetFont>("Font")
      .Prop<&W::FBuddy, &W::FBuddy>("Buddy")
      .Prop<&W::FOnClick, &W::FOnClick>("OnClick");
}

// The root class of the forms. It publishes the fields that the reader points at the components of
// the same name, and the methods that events refer to by name.
class TTestForm : public TComponent {
  KQ_CLASS(TTestForm, TComponent)
 public:
  explicit TTestForm(TComponent* AOwner) : TComponent(AOwner) {}
  // Set by a read. MakeForm does not assign them, so a test that builds its form in code and wants
  // to use them assigns them itself.
  TTestWidget* Widget1 = nullptr;
  TTestWidget* Widget2 = nullptr;
  void WidgetClick(TObject* ASender) { Clicked = ASender; }
  // Published, but with a parameter list that is not that of TNotifyEvent: the name is found and
  // the read must still refuse it for OnClick.
  void NotAHandler(TObject*, int) {}
  // The reverse case: the signature fits, but it is missing from the Method calls below, so the
  // writer has no name to write for it.
  void Unpublished(TObject*) {}
  TObject* Clicked = nullptr;
};

KQ_CLASS_IMPL(TTestForm) {
  AClass.Field<&TTestForm::Widget1>("Widget1")
      .Field<&TTestForm::Widget2>("Widget2")
      .Method<&TTestForm::WidgetClick>("WidgetClick")
      .Method<&TTestForm::NotAHandler>("NotAHandler");
}

// Data that is no published property, streamed through DefineBinaryProperty.
class TTestBlob : public TComponent {
  KQ_CLASS(TTestBlob, TComponent)
 public:
  explicit TTestBlob(TComponent* AOwner) : TComponent(AOwner) {}
  TBytes Data;

 protected:
  // One definition serves both directions: the first lambda reads, the second writes. The last
  // argument says whether there is data to write, so an empty blob adds no "Data" entry.
  void DefineProperties(TFiler* AFiler) override {
    TComponent::DefineProperties(AFiler);
    AFiler->DefineBinaryProperty(
        "Data",
        [this](TStream& AStream) {
          // The stream handed in holds just this property's bytes, so its size is the length of
          // the data: "000102FF" in the text gives 4. The vector has to be resized first, as
          // ReadBuffer writes straight into its storage.
          Data.resize(static_cast<std::size_t>(AStream.Size()));
          AStream.ReadBuffer(Data.data(), AStream.Size());
        },
        [this](TStream& AStream) {
          AStream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
        },
        !Data.empty());
  }
};

// Nothing is published here, so Data reaches the form only through DefineProperties.
KQ_CLASS_IMPL(TTestBlob) {}

// Remembers the SetChildOrder calls it gets, as a container that orders its children would
// apply them.
class TTestBox : public TComponent {
  KQ_CLASS(TTestBox, TComponent)
 public:
  explicit TTestBox(TComponent* AOwner) : TComponent(AOwner) {}
  // Shared by all boxes, because the reader creates them and a test cannot attach a recorder to
  // each one beforehand. Entries pile up across reads, so a test clears the list first.
  static std::vector<String>& Orders() {
    static std::vector<String> orders;
    return orders;
  }

 protected:
  // Records parent, child and position, as in "Root: A 2", and moves nothing. Both names are
  // already set when the call comes.
  void SetChildOrder(TComponent* AChild, int AOrder) override {
    Orders().push_back(Name() + ": " + AChild->Name() + " " + std::to_string(AOrder));
  }
};

KQ_CLASS_IMPL(TTestBox) {}

// A component class whose name is N bytes long, which no source file should spell out.
template <int N>
class TLongNamed : public TComponent {
  KQ_CLASS(TLongNamed, TComponent)
 public:
  explicit TLongNamed(TComponent* AOwner) : TComponent(AOwner) {}
};

// Defined by hand and not with KQ_CLASS_IMPL, since the class name depends on N. Each N gets its
// own pair of statics and therefore its own class record.
template <int N>
TClass TLongNamed<N>::StaticClass() {
  // "T" plus N - 1 times "L" is exactly N bytes: 1 + 238 for N = 239. The string is static and
  // declared before rec, which is given a pointer into it, so it is built earlier and destroyed
  // later.
  static const String name = "T" + String(N - 1, 'L');
  static const TClassRec rec(name.c_str(), TComponent::StaticClass(),
                             typinfo::TClassBuilder<TLongNamed>::Factory(),
                             typinfo::TClassBuilder<TLongNamed>::Build(&TLongNamed::KqDescribe));
  return &rec;
}

template <int N>
void TLongNamed<N>::KqDescribe(typinfo::TClassBuilder<TLongNamed>&) {}

// Registers the component classes around each test and supplies the sample form that most of the
// writing and damage tests start from.
class FormComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader finds component classes by name in this registry. TTestFont and TTestItem are not
    // needed in it: the font already exists in its widget and the collection knows its item class.
    // TLongNamed<240> is left out too, as it is never read back.
    RegisterClasses({TTestWidget::StaticClass(), TTestForm::StaticClass(), TTestBlob::StaticClass(),
                     TTestBox::StaticClass(), TLongNamed<239>::StaticClass()});
  }
  void TearDown() override {
    // Has to list the same classes as SetUp, so that no registration outlives the test.
    UnRegisterClasses({TTestWidget::StaticClass(), TTestForm::StaticClass(), TTestBlob::StaticClass(),
                       TTestBox::StaticClass(), TLongNamed<239>::StaticClass()});
  }

  // A form with two widgets that use every kind of property.
  static TOwned<TTestForm> MakeForm() {
    // The widgets below are created with plain new and belong to the form, which destroys them.
    // Any change to the values set here has to be matched in kFormText.
    TOwned<TTestForm> form(new TTestForm(nullptr));
    form->SetName("Form1");
    auto* w1 = new TTestWidget(form.get());
    w1->SetName("Widget1");
    w1->FCount = 3;
    w1->FWidth = 640;
    // 1099511627776, too large for 32 bits, so a Big that passed through an int anywhere would be
    // seen.
    w1->FBig = std::int64_t{1} << 40;
    w1->FEnabled = false;
    w1->FColor = tcBlue;
    w1->FColors = {tcRed, tcBlue};
    // Not exactly representable in binary. The text carries 21 significant digits,
    // 1.00000000000000005551E-0001, enough to read back the identical double.
    w1->FRatio = 0.1;
    // UTF-8 with a two-byte and a four-byte character. The text form writes UTF-16 units: #233 for
    // the first and the surrogate pair #55357#56832 for the second, and it doubles the quotes.
    w1->SetCaption("Caf\xC3\xA9 'quoted' \xF0\x9F\x98\x80");
    w1->GetLines()->Add("first");
    // An empty line must survive as '' in the list and not be dropped.
    w1->GetLines()->Add("");
    w1->GetFont()->FSize = 12;
    w1->GetFont()->FStyle = {tcGreen};
    w1->GetFont()->FName = "Mono";
    auto* item = static_cast<TTestItem*>(w1->GetItems()->Add());
    item->FCaption = "one";
    item->FValue = 1;
    w1->GetItems()->Add();
    auto* w2 = new TTestWidget(form.get());
    w2->SetName("Widget2");
    w2->FBuddy = w1;
    // Bound to the form itself, the root being written, which lets the writer store the handler as
    // the bare name WidgetClick.
    w2->FOnClick = TNotifyEvent::Bind<&TTestForm::WidgetClick>(form.get());
    w1->FBuddy = w2;  // a forward reference
    return form;
  }

  // The cast is unchecked, so the text must have a TTestForm as its root. The caller owns the
  // result.
  static TOwned<TTestForm> ReadForm(const String& AText) {
    return TOwned<TTestForm>(static_cast<TTestForm*>(ReadComponentFromText(AText)));
  }
};

// The exact output for MakeForm, compared byte for byte. The trailing blanks after "Items = <" and
// after an inner "end", and the two spaces before the ratio, are part of the format; an editor
// that trims them breaks the test. The reading, allocation and damage tests use the same text as
// input.
const char* const kFormText =
    "object Form1: TTestForm\n"
    "  object Widget1: TTestWidget\n"
    "    Count = 3\n"
    "    Width = 640\n"
    "    Big = 1099511627776\n"
    "    Enabled = False\n"
    "    Color = tcBlue\n"
    "    Colors = [tcRed, tcBlue]\n"
    "    Ratio =  1.00000000000000005551E-0001\n"
    "    Caption = 'Caf'#233' ''quoted'' '#55357#56832\n"
    "    Lines.Strings = (\n"
    "      'first'\n"
    "      ''\n"
    "    )\n"
    "    Items = <    \n"
    "      item\n"
    "        Caption = 'one'\n"
    "        Value = 1\n"
    "      end    \n"
    "      item\n"
    "        Value = 0\n"
    "      end>\n"
    "    Font.Size = 12\n"
    "    Font.Style = [tcGreen]\n"
    "    Font.Name = 'Mono'\n"
    "    Buddy = Widget2\n"
    "  end\n"
    "  object Widget2: TTestWidget\n"
    "    Count = 0\n"
    "    Items = <>\n"
    "    Buddy = Widget1\n"
    "    OnClick = WidgetClick\n"
    "  end\n"
    "end\n";

TEST_F(FormComponents, WritesTheCanonicalText) {
  TOwned<TTestForm> form = MakeForm();
  EXPECT_EQ(WriteComponentToText(form.get()), kFormText);
}

TEST_F(FormComponents, RoundTripKeepsEveryProperty) {
  TOwned<TTestForm> original = MakeForm();
  TMemoryStream binary;
  WriteComponentToStream(&binary, original.get());
  // Writing leaves the position at the end of the stream, so each stream is rewound before the
  // next step reads from it.
  binary.SetPosition(0);
  TStringStream text;
  ObjectBinaryToText(&binary, &text);
  text.SetPosition(0);
  TMemoryStream again;
  ObjectTextToBinary(&text, &again);
  // Object -> binary -> text -> binary gives the same bytes.
  ASSERT_EQ(again.Size(), binary.Size());
  // The size check above is an ASSERT because this comparison would otherwise read past the
  // shorter buffer.
  EXPECT_EQ(std::memcmp(again.Memory(), binary.Memory(), static_cast<std::size_t>(binary.Size())), 0);

  again.SetPosition(0);
  // Read from the bytes that went through the text, so the checks below cover both converters as
  // well as the reader. Without a root passed in, the reader creates the form and the caller owns
  // it.
  TOwned<TTestForm> form(static_cast<TTestForm*>(ReadComponentFromStream(&again)));
  ASSERT_EQ(form->ComponentCount(), 2);
  TTestWidget* w1 = form->Widget1;
  TTestWidget* w2 = form->Widget2;
  ASSERT_TRUE(w1 && w2);
  EXPECT_EQ(form->Name(), "Form1");
  EXPECT_EQ(w1->Owner(), form.get());
  EXPECT_EQ(w1->FCount, 3);
  EXPECT_EQ(w1->FWidth, 640);
  EXPECT_EQ(w1->FBig, std::int64_t{1} << 40);
  EXPECT_FALSE(w1->FEnabled);
  EXPECT_EQ(w1->FColor, tcBlue);
  EXPECT_EQ(w1->FColors, (TTestColors{tcRed, tcBlue}));
  EXPECT_EQ(w1->FRatio, 0.1);
  EXPECT_EQ(w1->GetCaption(), "Caf\xC3\xA9 'quoted' \xF0\x9F\x98\x80");
  // Each line ends in a newline, the empty second one too, hence the two in a row.
  EXPECT_EQ(w1->GetLines()->Text(), "first\n\n");
  ASSERT_EQ(w1->GetItems()->Count(), 2);
  EXPECT_EQ(static_cast<TTestItem*>(w1->GetItems()->Items(0))->FCaption, "one");
  EXPECT_EQ(static_cast<TTestItem*>(w1->GetItems()->Items(0))->FValue, 1);
  EXPECT_EQ(w1->GetFont()->FSize, 12);
  EXPECT_EQ(w1->GetFont()->FStyle, TTestColors{tcGreen});
  EXPECT_EQ(w1->GetFont()->FName, "Mono");
  EXPECT_EQ(w1->FBuddy, w2);
  EXPECT_EQ(w2->FBuddy, w1);
  ASSERT_TRUE(w2->FOnClick.Assigned());
  // Fires the restored event. Clicked changes in the new form, which shows that the handler was
  // bound to it and not to the original.
  w2->FOnClick(w2);
  EXPECT_EQ(form->Clicked, w2);
  // Loaded ran after the references were resolved, while csLoading was still on.
  EXPECT_TRUE(w1->LoadedWhileLoading);
  EXPECT_EQ(w1->BuddyAtLoaded, w2);
  EXPECT_FALSE(w1->ComponentState().Contains(csLoading));
  EXPECT_FALSE(form->ComponentState().Contains(csReading));
}

TEST_F(FormComponents, ClassPropertiesAreFilledInPlace) {
  TOwned<TTestForm> form(new TTestForm(nullptr));
  auto* widget = new TTestWidget(form.get());
  widget->SetName("Widget1");
  form->Widget1 = widget;
  TStrings* lines = widget->GetLines();
  // Must be gone after the read: the list is replaced, not appended to.
  lines->Add("old");
  // "inherited" makes the reader look up the existing Widget1 where "object" would create one. The
  // result is ignored because the root passed in stays owned by form.
  ReadComponentFromText(
      "object Form1: TTestForm\n"
      "  inherited Widget1: TTestWidget\n"
      "    Lines.Strings = ('a' 'b')\n"
      "  end\n"
      "end\n",
      form.get());
  // The same list object, with new lines and no setter call, shows that the reader filled what the
  // getter returned.
  EXPECT_EQ(widget->GetLines(), lines);
  EXPECT_EQ(lines->Text(), "a\nb\n");
  EXPECT_EQ(widget->LinesSetterCalls, 0);
  EXPECT_EQ(form->ComponentCount(), 1);
}

// The font leaves no line at all here, because size 8, an empty style and an empty name are each
// omitted.
TEST_F(FormComponents, DefaultsDecideWhatIsWritten) {
  TOwned<TTestForm> form(new TTestForm(nullptr));
  form->SetName("Form1");
  (new TTestWidget(form.get()))->SetName("Plain");
  // Count has no default and is written as 0; Width (default 0), Enabled (default True), an empty
  // caption, a zero float and empty lists are not; a collection always is.
  EXPECT_EQ(WriteComponentToText(form.get()),
            "object Form1: TTestForm\n"
            "  object Plain: TTestWidget\n"
            "    Count = 0\n"
            "    Items = <>\n"
            "  end\n"
            "end\n");
}

// The two forms are equal but separate trees. Buddy and OnClick point at different objects in
// each, yet they count as equal when they mean the counterpart in the other form, so neither line
// appears.
TEST_F(FormComponents, AnAncestorSuppressesEqualProperties) {
  TOwned<TTestForm> ancestor = MakeForm();
  TOwned<TTestForm> form = MakeForm();
  form->Widget1 = static_cast<TTestWidget*>(form->FindComponent("Widget1"));
  form->Widget1->FWidth = 800;
  // A list that differs is written whole, with the lines it shares with the ancestor. Widget2 has
  // no difference and still gets its empty "inherited" block.
  form->Widget1->GetLines()->Add("third");
  EXPECT_EQ(WriteComponentToText(form.get(), ancestor.get()),
            "inherited Form1: TTestForm\n"
            "  inherited Widget1: TTestWidget\n"
            "    Width = 800\n"
            "    Lines.Strings = (\n"
            "      'first'\n"
            "      ''\n"
            "      'third'\n"
            "    )\n"
            "  end\n"
            "  inherited Widget2: TTestWidget\n"
            "  end\n"
            "end\n");
}

TEST_F(FormComponents, BinaryPropertiesAndDeepFormsStream) {
  TOwned<TTestForm> form(new TTestForm(nullptr));
  auto* blob = new TTestBlob(form.get());
  blob->SetName("Blob1");
  blob->Data = {0, 1, 2, 0xFF};
  String text = WriteComponentToText(form.get());
  EXPECT_NE(text.find("Data = {\n      000102FF\n    }"), String::npos) << text;
  TOwned<TTestForm> back = ReadForm(text);
  EXPECT_EQ(static_cast<TTestBlob*>(back->FindComponent("Blob1"))->Data, blob->Data);

  constexpr int kDepth = 10000;
  String deep = "object Form1: TTestForm\n";
  // Each object opens inside the one before it, with nothing closed in between, which gives 10000
  // levels below the root.
  for (int i = 0; i < kDepth; ++i) deep += "object W" + std::to_string(i) + ": TTestBlob\n";
  // One "end" more than there are blobs, for the root itself.
  for (int i = 0; i <= kDepth; ++i) deep += "end\n";
  TOwned<TTestForm> deepForm = ReadForm(deep);
  // Nesting sets the parent, but the root owns every component, so all 10000 are counted here.
  EXPECT_EQ(deepForm->ComponentCount(), kDepth);

  TStringStream source(deep), binary;
  ObjectTextToBinary(&source, &binary);
  binary.SetPosition(0);
  TReader reader(&binary);
  // The same form is now over the limit and has to raise an error at the depth check.
  reader.SetMaxDepth(100);
  TOwned<TTestForm> limited(new TTestForm(nullptr));
  try {
    reader.ReadRootComponent(limited.get());
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Components are nested deeper than 100 levels");
  }
  // Whatever had been created before the limit was hit is gone from the root again.
  EXPECT_EQ(limited->ComponentCount(), 0);
}

TEST_F(FormComponents, QualifiedReferencesWaitForTheirRoot) {
  TOwned<TTestForm> form = ReadForm(
      "object Form7: TTestForm\n"
      "  object Widget1: TTestWidget\n"
      "    Buddy = Module7.Widget2\n"
      "  end\n"
      "end\n");
  // Module7 is not loaded yet. A qualified name then stays pending with the property null, unlike
  // a plain unknown name, which is an error.
  EXPECT_EQ(form->Widget1->FBuddy, nullptr);
  TOwned<TTestForm> module = ReadForm(
      "object Module7: TTestForm\n"
      "  object Widget2: TTestWidget\n"
      "  end\n"
      "end\n");
  // Roots are found without regard to case. Reading this one has also resolved the reference
  // waiting in form.
  EXPECT_EQ(FindGlobalComponent("module7"), module.get());
  EXPECT_EQ(form->Widget1->FBuddy, module->Widget2);
  // And a form read later finds the loaded root at once.
  TOwned<TTestForm> late =
      ReadForm("object Late7: TTestForm\n object Widget1: TTestWidget\n Buddy = Module7.Widget2\n end\nend");
  EXPECT_EQ(late->Widget1->FBuddy, module->Widget2);
  // Both pointers lead into module, which is destroyed next; left alone they would dangle.
  form->Widget1->FBuddy = nullptr;
  late->Widget1->FBuddy = nullptr;
  module.reset();
  EXPECT_EQ(FindGlobalComponent("Module7"), nullptr);
}

TEST_F(FormComponents, WriteErrorsNameTheProperty) {
  TOwned<TTestForm> form(new TTestForm(nullptr));
  form->SetName("Form1");
  auto* widget = new TTestWidget(form.get());
  widget->SetName("Widget1");
  // The right signature on the right object, but a method without a published name.
  widget->FOnClick = TNotifyEvent::Bind<&TTestForm::Unpublished>(form.get());
  try {
    WriteComponentToText(form.get());
    ADD_FAILURE();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Error writing Widget1.OnClick: the handler is not a published method of Form1");
  }
  // Here the method is published but belongs to another instance than the root being written, so
  // its name alone would not lead back to it.
  TOwned<TTestForm> other(new TTestForm(nullptr));
  widget->FOnClick = TNotifyEvent::Bind<&TTestForm::WidgetClick>(other.get());
  EXPECT_THROW(WriteComponentToText(form.get()), EWriteError);
  // Removes the first fault, so the next error can come only from Buddy.
  widget->FOnClick = nullptr;
  // References are stored by name, so one to an unnamed component cannot be written.
  auto* unnamed = new TTestWidget(form.get());
  widget->FBuddy = unnamed;
  try {
    WriteComponentToText(form.get());
    ADD_FAILURE();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Error writing Widget1.Buddy: the referenced TTestWidget has no name");
  }
  widget->FBuddy = nullptr;
  // 301 bytes, more than the single length byte in front of a name can count.
  unnamed->SetName("W" + String(300, 'x'));
  EXPECT_THROW(WriteComponentToText(form.get()), EWriteError);
  // A failed write also has to take csWriting off the components it had marked.
  EXPECT_FALSE(widget->ComponentState().Contains(csWriting));
}

TEST_F(FormComponents, MalformedFormsRaiseTheirErrorAndLeaveNothingBehind) {
  struct Case {
    const char* Body;  // inside "object Form1: TTestForm ... end"
    const char* Message;
  };
  const Case cases[] = {
      {"object Widget1: TTestWidget\n Caption = 'abc\nend", "Unterminated string on line 3"},
      {"object Widget1: TTestWidget\n Count = 1\n", "'end' expected on line 6"},
      {"object Widget1: TTestWidget\n Count = 1x\nend", "Invalid number 1x on line 3"},
      {"object Widget1: TTestWidget\n Count = 'abc'\nend",
       "Error reading Widget1.Count on line 3: Invalid property value"},
      {"object Widget1: TTestWidget\n Color = tcPink\nend",
       "Error reading Widget1.Color on line 3: Invalid property value"},
      {"object Widget1: TTestWidget\n Colors = [tcRed, tcPink]\nend",
       "Error reading Widget1.Colors on line 3: Invalid property value"},
      {"object Widget1: TTestWidget\n Count = 3000000000\nend",
       "Error reading Widget1.Count on line 3: Value 3000000000 is out of range for property Count"},
      {"object Widget1: TTestWidget\n Nope = 1\nend",
       "Error reading Widget1.Nope on line 3: Property Nope does not exist"},
      {"object Widget1: TTestWidget\n Font.Nope = 1\nend",
       "Error reading Widget1.Font.Nope on line 3: Property Nope does not exist"},
      {"object Widget1: TTestWidget\n Items = < item Nope = 1 end >\nend",
       "Error reading Widget1.Items on line 3: Property Nope does not exist"},
      {"object Widget1: TTestWidget\n OnClick = Nope\nend",
       "Error reading Widget1.OnClick on line 3: Method Nope not found in TTestForm"},
      {"object Widget1: TTestWidget\n OnClick = NotAHandler\nend",
       "Error reading Widget1.OnClick on line 3: Method NotAHandler does not match the type of OnClick"},
      {"object Widget1: TTestWidget\n Buddy = Missing\nend",
       "Error reading Widget1.Buddy on line 3: Component Missing not found"},
      {"object Widget1: TTestWidget\n Ratio = 1E400\nend",
       "Error reading Widget1.Ratio on line 3: Floating point overflow"},
      {"object Widget1: TTestWidget\nend\nobject Widget1: TTestWidget\nend",
       "Error reading Widget1 on line 4: A component named Widget1 already exists"},
      {"object Widget1: TTestWidget\nend\nobject Widget2: TTestWidget\n Count = 1\nend\n"
       "object WIDGET1: TTestWidget\nend",
       "Error reading WIDGET1 on line 7: A component named WIDGET1 already exists"},
      {"object Widget1: TTestWidget\nend\nobject W: TNope\nend", "Class TNope not found"},
      {"inherited Widget9: TTestWidget\nend",
       "Error reading Widget9 on line 2: Ancestor for 'Widget9' not found"},
  };
  for (const Case& c : cases) {
    // A fresh root for each case, so nothing from an earlier failure can hide or cause a later
    // one.
    TOwned<TTestForm> form(new TTestForm(nullptr));
    String text = String("object Form1: TTestForm\n") + c.Body + "\nend\n";
    try {
      ReadComponentFromText(text, form.get());
      ADD_FAILURE() << "no error for " << c.Body;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Body;
    }
    // Most cases fail after Widget1 was begun, so the reader has to remove it and reset the
    // published field that could point at it.
    EXPECT_EQ(form->ComponentCount(), 0) << c.Body;
    EXPECT_EQ(form->Widget1, nullptr) << c.Body;
    EXPECT_FALSE(form->ComponentState().Contains(csLoading));
  }
  EXPECT_THROW(ReadComponentFromText("object Form1: TNoSuchForm\nend"), EClassNotFound);
}

// A name taken twice is an EReadError naming the line of a text form or the offset of a binary
// one, and the read leaves nothing behind: not in the root it was given, not a root of its own.
TEST_F(FormComponents, DuplicateNamesNameWhereTheyAre) {
  const String text =
      "object Form1: TTestForm\n"
      "  object Widget1: TTestWidget\n"
      "  end\n"
      "  object Box: TTestBox\n"
      "    object widget1: TTestWidget\n"
      "      Count = 2\n"
      "    end\n"
      "  end\n"
      "end\n";
  TMemoryStream binary;
  {
    TStringStream in(text);
    ObjectTextToBinary(&in, &binary);
  }
  // Built with an explicit length, as the binary form may contain zero bytes.
  const String bytes(reinterpret_cast<const char*>(binary.Memory()), static_cast<std::size_t>(binary.Size()));
  // Class name and component name, each behind its length byte: 11 for TTestWidget and 7 for
  // widget1. The search respects case and so skips the first Widget1. The reported offset is that
  // of the class name's length byte.
  const std::size_t second = bytes.find("\x0BTTestWidget\x07widget1");
  ASSERT_NE(second, String::npos);
  struct Case {
    bool Binary;
    bool IntoRoot;
    String Message;
  } cases[] = {
      {false, true, "Error reading widget1 on line 5: A component named widget1 already exists"},
      {false, false, "Error reading widget1 on line 5: A component named widget1 already exists"},
      {true, true,
       "Error reading widget1 at offset " + std::to_string(second) +
           ": A component named widget1 already exists"},
      {true, false,
       "Error reading widget1 at offset " + std::to_string(second) +
           ": A component named widget1 already exists"},
  };
  for (const Case& c : cases) {
    TOwned<TTestForm> form(new TTestForm(nullptr));
    // The same read function takes either format and tells them apart by the content.
    TStringStream in(c.Binary ? bytes : text);
    try {
      TOwned<TComponent> read(ReadComponentFromStream(&in, c.IntoRoot ? form.get() : nullptr));
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(form->Widget1, nullptr);
    EXPECT_FALSE(form->ComponentState().Contains(csLoading));
    // When no root was passed in, the reader had made its own Form1; it must not remain findable
    // by name.
    EXPECT_EQ(FindGlobalComponent("Form1"), nullptr);
  }
}

// `[n]` reaches the parent the child is read inside, once the child (with its own children) has
// been read; a child without a position is not ordered.
TEST_F(FormComponents, ChildPositionsGoToTheParentsSetChildOrder) {
  TTestBox::Orders().clear();
  TOwned<TComponent> root(
      ReadComponentFromText("object Root: TTestBox\n"
                            "  object A: TTestWidget [2]\n"
                            "  end\n"
                            "  object B: TTestBox [0]\n"
                            "    object C: TTestWidget [1]\n"
                            "    end\n"
                            "    object D: TTestWidget\n"
                            "    end\n"
                            "  end\n"
                            "  object E: TTestWidget [-1]\n"
                            "  end\n"
                            "end\n"));
  // B reports C before Root hears of B, since a child is ordered only after its own children are
  // read. D has no position and no entry, and -1 is passed on unchanged.
  EXPECT_EQ(TTestBox::Orders(), (std::vector<String>{"Root: A 2", "B: C 1", "Root: B 0", "Root: E -1"}));
  EXPECT_EQ(root->ComponentCount(), 5);
}

// A class name's length byte of $F0 or more would read back as a prefix byte: the writer refuses
// it, naming the class, rather than write a form that reads as something else.
TEST_F(FormComponents, ClassNamesTheBinaryCannotHoldAreWriteErrors) {
  TOwned<TTestForm> form(new TTestForm(nullptr));
  form->SetName("Form1");
  (new TLongNamed<239>(form.get()))->SetName("Fits");
  TMemoryStream fits;
  WriteComponentToStream(&fits, form.get());
  fits.SetPosition(0);
  TOwned<TTestForm> back(new TTestForm(nullptr));
  ReadComponentFromStream(&fits, back.get());
  ASSERT_EQ(back->ComponentCount(), 1);
  // 239 is $EF, the largest length below the prefix range, so the name comes back whole.
  EXPECT_EQ(back->Components(0)->ClassName().size(), 239u);

  (new TLongNamed<240>(form.get()))->SetName("TooLong");
  TMemoryStream stream;
  try {
    WriteComponentToStream(&stream, form.get());
    ADD_FAILURE() << "a class name of 240 bytes was written";
  } catch (const EWriteError& e) {
    // The message cuts the long name to its first 32 bytes, "T" and 31 times "L", and adds dots.
    EXPECT_EQ(e.Message(),
              "Error writing TooLong: the class name T" + String(31, 'L') + "... is longer than 239 bytes");
  }
  // Text output is held to the same limit, although text has no length bytes.
  EXPECT_THROW(WriteComponentToText(form.get()), EWriteError);
}

TEST_F(FormComponents, TruncatedBinaryFormsCreateNothing) {
  TOwned<TTestForm> original = MakeForm();
  TMemoryStream full;
  WriteComponentToStream(&full, original.get());
  String bytes(reinterpret_cast<const char*>(full.Memory()), static_cast<std::size_t>(full.Size()));
  // Cuts at 4, 9, 14 and so on, each shorter than the full form, so every part lacks its end and
  // must be refused.
  for (std::size_t cut = 4; cut < bytes.size(); cut += 5) {
    TOwned<TTestForm> form(new TTestForm(nullptr));
    TStringStream part(bytes.substr(0, cut));
    EXPECT_THROW(ReadComponentFromStream(&part, form.get()), EReadError) << cut;
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(form->Widget1, nullptr);
  }
}

// Every allocation of a read, failed in turn: the read raises, and the root it was given keeps
// no component, no field pointing at one, and nothing leaks (the sanitizer build checks that).
TEST_F(FormComponents, AFailedAllocationAnywhereInAReadLeavesNothingBehind) {
  const String text = kFormText;
  // Type information is built on first use, and that may not fail: build it before arming.
  TOwned<TTestForm> warm(new TTestForm(nullptr));
  ReadComponentFromText(text, warm.get());
  // Round n makes the n-th allocation fail. The loop ends with the first read that needs fewer
  // than n allocations and therefore completes.
  for (long n = 1;; ++n) {
    TOwned<TTestForm> form(new TTestForm(nullptr));
    bool raised = false;
    // Armed only after the form exists, so the count starts with the read itself.
    velq::test::FailAllocation(n);
    try {
      ReadComponentFromText(text, form.get());
    } catch (const std::bad_alloc&) {
      raised = true;
    } catch (const Exception&) {
      raised = true;  // an out-of-memory the code reports as its own error
    }
    // Fetched before disarming, and disarmed before the checks, whose own allocations must not
    // fail.
    bool failed = velq::test::AllocationFailed();
    velq::test::FailAllocation(0);
    if (!failed) {
      EXPECT_FALSE(raised);
      EXPECT_EQ(form->ComponentCount(), 2);
      // If the hook counted nothing, the loop would stop at n = 1 and appear to pass; this bound
      // rules that out.
      EXPECT_GT(n, 20);  // the injection reached the read
      break;
    }
    EXPECT_TRUE(raised) << "allocation " << n;
    EXPECT_EQ(form->ComponentCount(), 0) << "allocation " << n;
    EXPECT_EQ(form->Widget1, nullptr) << "allocation " << n;
    EXPECT_EQ(form->Widget2, nullptr) << "allocation " << n;
  }
}

// The same when the read makes the root itself, and when a form is written: a failure leaves no
// component marked as being written, and nothing leaks.
TEST_F(FormComponents, AFailedAllocationInANewRootOrAWriteLeavesNothingBehind) {
  TOwned<TTestForm> form = MakeForm();
  // Input for the first loop and the expected result of the second.
  const String text = WriteComponentToText(form.get());
  for (long n = 1;; ++n) {
    velq::test::FailAllocation(n);
    try {
      // The root is dropped at once. Only what a failed read leaves allocated matters here, so
      // both kinds of error are swallowed.
      TOwned<TComponent> root(ReadComponentFromText(text));
    } catch (const std::bad_alloc&) {
    } catch (const Exception&) {
    }
    bool failed = velq::test::AllocationFailed();
    velq::test::FailAllocation(0);
    if (!failed) break;
  }
  for (long n = 1;; ++n) {
    velq::test::FailAllocation(n);
    String written;
    try {
      written = WriteComponentToText(form.get());
    } catch (const std::bad_alloc&) {
    } catch (const Exception&) {
    }
    bool failed = velq::test::AllocationFailed();
    velq::test::FailAllocation(0);
    // Checked after each round, the failed ones included, since a component still marked would
    // carry its state into the next write.
    for (int i = 0; i < form->ComponentCount(); ++i)
      EXPECT_FALSE(form->Components(i)->ComponentState().Contains(csWriting)) << "allocation " << n;
    if (!failed) {
      // After all the failed attempts the form still writes the same text, so none of them changed
      // it.
      EXPECT_EQ(written, text);
      break;
    }
  }
}

// Damaged binary forms (bytes changed at random) either read or raise the framework's errors;
// a failed read leaves the root empty. The sanitizer build checks that nothing is touched out of
// bounds on the way.
TEST_F(FormComponents, DamagedBinaryFormsFailCleanly) {
  TOwned<TTestForm> original = MakeForm();
  TMemoryStream full;
  WriteComponentToStream(&full, original.get());
  const String good(reinterpret_cast<const char*>(full.Memory()), static_cast<std::size_t>(full.Size()));
  // A fixed seed repeats the same damage on each run, so the round number in a failure message is
  // enough to find it again.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    String bytes = good;
    // Changes one to four bytes and leaves the first four of the form alone. About a quarter of
    // the new values span the full byte range; the rest are below 24.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
      bytes[4 + rng() % (bytes.size() - 4)] = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : rng() % 24);
    TOwned<TTestForm> form(new TTestForm(nullptr));
    TStringStream in(bytes);
    try {
      // A read that succeeds is accepted without checks, as the damage may have hit a harmless
      // value. An exception not derived from Exception escapes and fails the test.
      ReadComponentFromStream(&in, form.get());
    } catch (const Exception&) {
      EXPECT_EQ(form->ComponentCount(), 0) << round;
      EXPECT_EQ(form->Widget1, nullptr) << round;
    }
  }
}

TEST_F(FormComponents, DamagedTextFormsFailCleanly) {
  const String good = kFormText;
  // Mostly characters that mean something to the parser, such as quotes, brackets, signs and
  // digits. The draw below uses sizeof minus 1 to leave out the terminating zero.
  const char kChars[] = "'#=()<>[]{}.+-$0123456789eE \nabcXYZ_";
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    String text = good;
    // One to three characters are replaced, at any position, the first line included.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
      text[rng() % text.size()] = kChars[rng() % (sizeof kChars - 1)];
    TOwned<TTestForm> form(new TTestForm(nullptr));
    try {
      ReadComponentFromText(text, form.get());
    } catch (const Exception&) {
      // The damaged text itself is the failure message, so it can be tried again directly.
      EXPECT_EQ(form->ComponentCount(), 0) << text;
    }
  }
}

}  // namespace
