// velqhost.show.cpp: `show FORM [--package P]...`, a form file (text or binary) read in design state
// with the classes of the given packages, printed as its component tree with every published
// property.
#include <charconv>
#include <iostream>
#include <memory>

#include "system.typinfo.hpp"
#include "velqhost.designer.internal.hpp"

namespace velqhost {

namespace {

using namespace sys;
using namespace sys::classes;
using namespace sys::typinfo;

// Nested objects deeper than this are not followed (a property may lead back to its holder).
constexpr int kMaxNesting = 16;

// A string as the text form format writes it: printable runs quoted, control characters as #n.
String Quoted(const String& AValue) {
  String text;
  bool open = false;
  for (unsigned char c : AValue) {
    if (c < 0x20 || c == 0x7F) {
      if (open) text += '\'';
      open = false;
      text += '#' + std::to_string(c);
      continue;
    }
    if (!open) text += '\'';
    open = true;
    text += static_cast<char>(c);
    if (c == '\'') text += '\'';
  }
  if (open) text += '\'';
  return text.empty() ? "''" : text;
}

String Float(double AValue) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  return String(buffer, result.ptr);
}

class TFormPrinter {
 public:
  explicit TFormPrinter(TComponent* ARoot) : FRoot(ARoot) {}

  void Component(TComponent* AComponent, int ADepth) {
    Line(ADepth, (AComponent->Name().empty() ? String("(unnamed)") : AComponent->Name()) + ": " +
                     String(AComponent->ClassName()));
    Properties(AComponent, ADepth + 1, 0);
    std::vector<TComponent*> children;
    AComponent->GetChildren([&](TComponent* AChild) { children.push_back(AChild); }, FRoot);
    for (TComponent* child : children) Component(child, ADepth + 1);
  }

 private:
  void Line(int ADepth, const String& AText) {
    std::cout << String(static_cast<std::size_t>(ADepth) * 2, ' ') << AText << "\n";
  }

  void Properties(const TObject* AObject, int ADepth, int ANesting) {
    bool component = AObject->InheritsFrom(TComponent::StaticClass());
    for (const TPropInfo& prop : GetPropList(*AObject)) {
      if (component && SameName(prop.Name, "Name")) continue;  // it heads the component
      try {
        Property(*AObject, prop, ADepth, ANesting);
      } catch (const sys::Exception& e) {
        Line(ADepth, prop.Name + " = <" + e.ClassName() + ": " + e.Message() + ">");
      }
    }
  }

  void Property(const TObject& AObject, const TPropInfo& AProp, int ADepth, int ANesting) {
    const String& name = AProp.Name;
    switch (AProp.PropType.Kind) {
      case tkInteger:
      case tkInt64:
        Line(ADepth, name + " = " + std::to_string(GetOrdProp(AObject, AProp)));
        break;
      case tkEnumeration:
        Line(ADepth, name + " = " +
                         GetEnumName(*AProp.PropType.EnumType, static_cast<int>(GetOrdProp(AObject, AProp))));
        break;
      case tkSet:
        Line(ADepth, name + " = " +
                         SetToString(*AProp.PropType.EnumType,
                                     static_cast<std::uint64_t>(GetOrdProp(AObject, AProp)), true));
        break;
      case tkFloat:
        Line(ADepth, name + " = " + Float(GetFloatProp(AObject, AProp)));
        break;
      case tkUString:
      case tkLString:
      case tkWString:
      case tkString:
        Line(ADepth, name + " = " + Quoted(GetStrProp(AObject, AProp)));
        break;
      case tkMethod:
        Line(ADepth, name + " = " + Handler(GetMethodProp(AObject, AProp)));
        break;
      case tkClass:
        Object(name, GetObjectProp(AObject, AProp), ADepth, ANesting);
        break;
      default:
        Line(ADepth, name + " = <" + AProp.PropType.TypeName() + ">");
        break;
    }
  }

  // A handler by the name of the root's published method; one assigned in code to anything else
  // has no name to show.
  String Handler(const TMethod& AMethod) const {
    if (!AMethod.Code) return "nil";
    if (AMethod.Data == static_cast<void*>(FRoot)) {
      String name = FRoot->MethodName(AMethod.Code);
      if (!name.empty()) return name;
    }
    return "(assigned)";
  }

  // A component by name (qualified by its owner when that is not the root).
  String Reference(const TComponent* AComponent) const {
    if (AComponent->Name().empty()) return "(unnamed " + String(AComponent->ClassName()) + ")";
    if (AComponent == FRoot || AComponent->Owner() == FRoot || !AComponent->Owner() ||
        AComponent->Owner()->Name().empty())
      return AComponent->Name();
    return AComponent->Owner()->Name() + "." + AComponent->Name();
  }

  void Object(const String& AName, TObject* AValue, int ADepth, int ANesting) {
    if (!AValue) {
      Line(ADepth, AName + " = nil");
    } else if (auto* component = dynamic_cast<TComponent*>(AValue)) {
      Line(ADepth, AName + " = " + Reference(component));
    } else if (auto* strings = dynamic_cast<TStrings*>(AValue)) {
      if (strings->Count() == 0) {
        Line(ADepth, AName + " = ()");
        return;
      }
      Line(ADepth, AName + " = (");
      for (int i = 0; i < strings->Count(); ++i) Line(ADepth + 1, Quoted(strings->Strings(i)));
      Line(ADepth, ")");
    } else if (ANesting >= kMaxNesting) {
      Line(ADepth, AName + " = (" + String(AValue->ClassName()) + ", nested too deep)");
    } else if (auto* collection = dynamic_cast<TCollection*>(AValue)) {
      if (collection->Count() == 0) {
        Line(ADepth, AName + " = <>");
        return;
      }
      Line(ADepth, AName + " = <");
      for (int i = 0; i < collection->Count(); ++i) {
        Line(ADepth + 1, "item");
        Properties(collection->Items(i), ADepth + 2, ANesting + 1);
        Line(ADepth + 1, "end");
      }
      Line(ADepth, ">");
    } else {
      Line(ADepth, AName + " = (" + String(AValue->ClassName()) + ")");
      Properties(AValue, ADepth + 1, ANesting + 1);
    }
  }

  TComponent* FRoot;
};

struct TShowOptions {
  std::string Form;
  std::vector<std::string> Packages;
};

// Reads the form (text or binary) into a new root of the registered class it names, made here in
// design state, as a designer reads its forms.
TOwned<TComponent> ReadForm(const String& AFileName) {
  TMemoryStream input, binary;
  input.LoadFromFile(AFileName);
  if (IsBinaryForm(&input))
    binary.LoadFromStream(&input);
  else
    ObjectTextToBinary(&input, &binary);
  binary.SetPosition(0);
  String className;
  {
    TReader reader(&binary);
    reader.ReadSignature();
    TFilerFlags flags;
    int position = 0;
    reader.ReadPrefix(flags, position);
    className = reader.ReadStr();
  }
  TOwned<TComponent> root(CreateComponent(FindClass(className), nullptr));
  root->SetDesigning(true);
  // From the file itself, so that errors in a text form name its lines.
  input.SetPosition(0);
  ReadComponentFromStream(&input, root.get());
  return root;
}

void RunShow(const TShowOptions& AOptions) {
  TDesigner designer;
  designer.Load(AOptions.Packages);
  TOwned<TComponent> root;
  try {
    root = ReadForm(AOptions.Form);
  } catch (const sys::Exception& e) {
    FailWith(AOptions.Form, e);
  }
  TFormPrinter(root.get()).Component(root.get(), 0);
}

}  // namespace

void AddShowCommand(CLI::App& AApp) {
  auto options = std::make_shared<TShowOptions>();
  CLI::App* show = AApp.add_subcommand(
      "show", "Read a form file with the classes of packages and print its components and their properties");
  show->add_option("FORM", options->Form, "Form file (text or binary, told by its content)")->required();
  show->add_option("-p,--package", options->Packages, "Package whose classes the form uses (repeatable)")
      ->allow_extra_args(false);
  show->callback([options] { RunShow(*options); });
}

}  // namespace velqhost
