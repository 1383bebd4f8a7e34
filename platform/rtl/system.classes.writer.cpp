// system.classes.writer.cpp: TWriter, the writer of the binary form format.
#include <algorithm>
#include <cstring>

#include "system.classes.filer.internal.hpp"
#include "system.classes.hpp"

namespace sys::classes {

// Writes a component tree in the binary form format. WriteDescendent sets the root and its
// ancestor, writes the signature and passes the root to WriteComponent, which visits the tree
// depth first and calls WriteProperties for each component. WriteProperty leaves out values equal
// to the ancestor's, or to the default where there is no ancestor, and value methods such as
// WriteInteger put a type byte before the data. All bytes pass through FBuffer, so the stream is
// complete only after FlushBuffer. FPropPath and FAncestor hold the context of the current
// property, and nested writes must put them back.
KQ_CLASS_IMPL(TWriter) {}

TWriter::TWriter(TStream* AStream) : TFiler(AStream) {}

TWriter::~TWriter() {
  // An exception leaving a destructor would end the program, so a failed last write is dropped
  // here. A caller that must learn of it calls FlushBuffer itself first.
  try {
    FlushBuffer();
  } catch (...) {
  }
}

void TWriter::FlushBuffer() {
  if (FBufPos == 0) return;
  std::size_t n = FBufPos;
  // Emptied before the stream is called: if WriteBuffer raises, the destructor does not send the
  // same bytes again.
  FBufPos = 0;
  FStream->WriteBuffer(FBuffer, static_cast<std::int64_t>(n));
}

void TWriter::Write(const void* ABuffer, std::int64_t ACount) {
  const auto* p = static_cast<const Byte*>(ABuffer);
  std::size_t n = static_cast<std::size_t>(ACount);
  if (n == 0) return;
  if (FBufPos + n <= sizeof FBuffer) {
    std::memcpy(FBuffer + FBufPos, p, n);
    FBufPos += n;
    return;
  }
  // The buffered bytes come earlier in the output, so they must reach the stream before this block
  // does.
  FlushBuffer();
  // A block at least as large as the whole buffer goes straight to the stream; a smaller one
  // starts the emptied buffer.
  if (n >= sizeof FBuffer) {
    FStream->WriteBuffer(p, ACount);
    return;
  }
  std::memcpy(FBuffer, p, n);
  FBufPos = n;
}

std::int64_t TWriter::Position() const {
  // Counts the bytes still in the buffer, so the result is the place where the next byte will end
  // up.
  return FStream->Position() + static_cast<std::int64_t>(FBufPos);
}

void TWriter::WriteSignature() {
  Write("TPF0", 4);
}

void TWriter::WritePrefix(TFilerFlags AFlags, int AChildPos) {
  if (AFlags.Empty()) return;
  // The high four bits mark the byte as a prefix and the low three carry the flags: a set with
  // bits 1 gives $F1. An empty set writes no byte at all.
  Byte b = static_cast<Byte>(0xF0 | (AFlags.Bits() & 0x07));
  Write(&b, 1);
  if (AFlags.Contains(ffChildPos)) WriteInteger(AChildPos);
}

void TWriter::WriteValue(TValueType AValue) {
  Byte b = static_cast<Byte>(AValue);
  Write(&b, 1);
}

void TWriter::WriteStr(std::string_view AValue) {
  // The length is stored in one byte. No type byte is written, so this suits names, where the
  // reader already expects a string.
  if (AValue.size() > 255)
    throw EWriteError("Name '" + String(AValue.substr(0, 32)) + "...' is longer than 255 bytes");
  Byte n = static_cast<Byte>(AValue.size());
  Write(&n, 1);
  Write(AValue.data(), static_cast<std::int64_t>(AValue.size()));
}

void TWriter::WriteInteger(std::int64_t AValue) {
  // Takes the narrowest type that holds the value: 100 becomes vaInt8 and one byte, 200 is above
  // 127 and becomes vaInt16 and two bytes.
  if (AValue >= INT8_MIN && AValue <= INT8_MAX) {
    WriteValue(vaInt8);
    auto v = static_cast<std::int8_t>(AValue);
    Write(&v, 1);
  } else if (AValue >= INT16_MIN && AValue <= INT16_MAX) {
    WriteValue(vaInt16);
    auto v = static_cast<std::int16_t>(AValue);
    Write(&v, 2);
  } else if (AValue >= INT32_MIN && AValue <= INT32_MAX) {
    WriteValue(vaInt32);
    auto v = static_cast<std::int32_t>(AValue);
    Write(&v, 4);
  } else {
    WriteValue(vaInt64);
    Write(&AValue, 8);
  }
}

void TWriter::WriteExtended(const TExtended80& AValue) {
  WriteValue(vaExtended);
  Write(AValue.Bytes, 10);
}

void TWriter::WriteNarrowString(std::string_view AValue) {
  // 255 bytes still fit the one-byte length; from 256 on the type is vaLString with a four-byte
  // length.
  if (AValue.size() <= 255) {
    WriteValue(vaString);
    Byte n = static_cast<Byte>(AValue.size());
    Write(&n, 1);
  } else {
    if (AValue.size() > UINT32_MAX) throw EWriteError("String too long for the form format");
    WriteValue(vaLString);
    auto n = static_cast<std::uint32_t>(AValue.size());
    Write(&n, 4);
  }
  Write(AValue.data(), static_cast<std::int64_t>(AValue.size()));
}

void TWriter::WriteWideString(std::u16string_view AValue) {
  if (AValue.size() > UINT32_MAX) throw EWriteError("String too long for the form format");
  WriteValue(vaWString);
  // The length counts UTF-16 units, not bytes, hence the doubling below: three units are stored as
  // length 3 and six bytes.
  auto n = static_cast<std::uint32_t>(AValue.size());
  Write(&n, 4);
  Write(AValue.data(), static_cast<std::int64_t>(AValue.size()) * 2);
}

void TWriter::WriteString(std::string_view AValue) {
  std::u16string wide;
  // ASCII text stays narrow, and so does text that Utf8ToUtf16 turns down, which then goes out
  // byte for byte. The wide string is filled only when the first test fails.
  if (detail::IsAscii(AValue) || !detail::Utf8ToUtf16(AValue, wide))
    WriteNarrowString(AValue);
  else
    WriteWideString(wide);
}

void TWriter::WriteIdent(std::string_view AValue) {
  // These three words have type bytes of their own and no text after them. Case is ignored, so
  // "TRUE" also becomes vaTrue.
  if (SameName(AValue, "False"))
    WriteValue(vaFalse);
  else if (SameName(AValue, "True"))
    WriteValue(vaTrue);
  else if (SameName(AValue, "nil"))
    WriteValue(vaNil);
  else {
    WriteValue(vaIdent);
    WriteStr(AValue);
  }
}

void TWriter::WriteBinary(const void* AData, std::int64_t ACount) {
  // Checked before the type byte, so a refused length puts nothing into the output.
  if (ACount < 0 || ACount > UINT32_MAX) throw EWriteError("Binary value too long for the form format");
  WriteValue(vaBinary);
  auto n = static_cast<std::uint32_t>(ACount);
  Write(&n, 4);
  Write(AData, ACount);
}

// --- writing components --------------------------------------------------------------------

namespace {

using typinfo::TPropInfo;

// Nested persistent objects (Font.Style, Lines.Strings) inside one property.
constexpr int kMaxPropertyDepth = 500;

// The name a reference is written by, relative to ARoot, as the framework writes it.
String RelativeName(const TComponent* AComponent, const TComponent* ARoot) {
  // For a root Form1, its own Edit1 gives "Edit1", Form1 itself gives "Owner", and Query1 owned by
  // Data1 gives "Data1.Query1". A named component without a named owner gives "Name.Owner". An
  // empty result means that it cannot be referred to.
  if (AComponent->Owner() == ARoot) return AComponent->Name();
  if (AComponent == ARoot) return "Owner";
  const TComponent* owner = AComponent->Owner();
  if (owner && !owner->Name().empty() && !AComponent->Name().empty())
    return owner->Name() + "." + AComponent->Name();
  if (!AComponent->Name().empty()) return AComponent->Name() + ".Owner";
  return String();
}

String DisplayName(const TComponent* AComponent) {
  return AComponent->Name().empty() ? AComponent->ClassName() : AComponent->Name();
}

// Puts the property path and the ancestor back when a nested write ends, normally or not.
class TRestoreContext {
 public:
  TRestoreContext(String& APath, const TPersistent*& AAncestor)
      : FPath(APath), FAncestor(AAncestor), FSavedPath(APath), FSavedAncestor(AAncestor) {}
  TRestoreContext(const TRestoreContext&) = delete;
  TRestoreContext& operator=(const TRestoreContext&) = delete;
  ~TRestoreContext() {
    // Swapping allocates nothing, so this destructor cannot raise while another exception is
    // unwinding.
    FPath.swap(FSavedPath);
    FAncestor = FSavedAncestor;
  }

 private:
  String& FPath;
  const TPersistent*& FAncestor;
  String FSavedPath;
  const TPersistent* FSavedAncestor;
};

}  // namespace

void TWriter::DefineProperty(const String& AName, const TReaderProc&, const TWriterProc& AWriteData,
                             bool AHasData) {
  if (!AHasData || !AWriteData) return;
  // Only the name is written here; AWriteData must follow it with the value, or the reader loses
  // its place.
  WriteStr(FPropPath + AName);
  AWriteData(*this);
}

void TWriter::DefineBinaryProperty(const String& AName, const TStreamProc&, const TStreamProc& AWriteData,
                                   bool AHasData) {
  if (!AHasData || !AWriteData) return;
  // The length stands before the bytes, so the data is collected first. It also means that a
  // callback that raises leaves no lone name behind.
  TMemoryStream data;
  AWriteData(data);
  WriteStr(FPropPath + AName);
  WriteBinary(data.Memory(), data.Size());
}

// Does not return: the callers rely on the exception to stop before they write a bad value. The
// message gives the full path, such as "Form1.Font.Size".
void TWriter::PropertyError(const TPropInfo& AProp, const String& AMessage) const {
  String where = FCurrent ? DisplayName(FCurrent) + "." : String();
  throw EWriteError("Error writing " + where + FPropPath + AProp.Name + ": " + AMessage);
}

void TWriter::WriteDescendent(TComponent* ARoot, const TComponent* AAncestor) {
  // These must be set before WriteComponent, which compares with FRoot to find the ancestor of
  // each component.
  FRoot = ARoot;
  FLookupRoot = ARoot;
  FRootAncestor = AAncestor;
  WriteSignature();
  WriteComponent(ARoot);
  // Flushed here and not left to the destructor, so that a stream error reaches the caller.
  FlushBuffer();
}

void TWriter::WriteComponentHeader(TComponent* AComponent, const TComponent* AAncestor) {
  TFilerFlags flags;
  if (AAncestor) flags.Include(ffInherited);
  if (AComponent->ComponentState().Contains(csInline)) flags.Include(ffInline);
  // A length byte of $F0 or more would read back as a component's prefix byte.
  const String& className = AComponent->ClassName();
  if (className.size() >= 0xF0)
    throw EWriteError("Error writing " + DisplayName(AComponent) + ": the class name " +
                      className.substr(0, 32) + "... is longer than 239 bytes");
  // The position 0 is not written, as ffChildPos is never among these flags.
  WritePrefix(flags, 0);
  WriteStr(className);
  WriteStr(AComponent->Name());
}

// Components and their children with an explicit stack, so that deep forms write as well as they read.
void TWriter::WriteComponent(TComponent* AComponent) {
  struct TFrame {
    TComponent* Component;
    std::vector<TComponent*> Children;
    std::size_t Next = 0;
  };
  std::vector<TFrame> stack;
  // Every component whose csWriting flag may be set, so that the flag is cleared on both ways out.
  std::vector<TComponent*> writing;
  const TPersistent* savedAncestor = FAncestor;
  auto open = [&](TComponent* c) {
    const TComponent* ancestor = nullptr;
    // The root is matched with the root ancestor, the others by name among that ancestor's
    // components.
    if (FRootAncestor) ancestor = c == FRoot ? FRootAncestor : FRootAncestor->FindComponent(c->Name());
    // A namesake of another class is no ancestor: the component is then written as new, compared
    // with defaults and without ffInherited.
    if (ancestor && ancestor->ClassType() != c->ClassType()) ancestor = nullptr;
    writing.push_back(c);
    c->SetStateFlag(csWriting, true);
    WriteComponentHeader(c, ancestor);
    FCurrent = c;
    FAncestor = ancestor;
    FPropPath.clear();
    WriteProperties(c);
    // Ends the property list. A second end mark follows after the children, so a component without
    // children has two in a row.
    WriteListEnd();
    TFrame frame{c, {}};
    // The children are only collected here and written later by the loop, so a deep tree does not
    // deepen the call stack.
    c->GetChildren([&frame](TComponent* AChild) { frame.Children.push_back(AChild); }, FRoot);
    stack.push_back(std::move(frame));
  };
  try {
    open(AComponent);
    while (!stack.empty()) {
      TFrame& top = stack.back();
      if (top.Next == top.Children.size()) {
        WriteListEnd();
        stack.pop_back();
        continue;
      }
      // open() pushes onto the stack, which may move its frames and leave top dangling. Next is
      // therefore advanced before the call, and top is not used after it.
      open(top.Children[top.Next++]);
    }
  } catch (...) {
    for (TComponent* c : writing) c->SetStateFlag(csWriting, false);
    FAncestor = savedAncestor;
    throw;
  }
  for (TComponent* c : writing) c->SetStateFlag(csWriting, false);
  FAncestor = savedAncestor;
}

void TWriter::WriteProperties(const TPersistent* AInstance) {
  for (const TPropInfo& p : typinfo::GetPropList(*AInstance)) {
    if (!p.IsWritable() || !typinfo::IsStoredProp(*AInstance, p)) continue;
    WriteProperty(AInstance, p);
  }
  // Runs after the published properties and with the same FPropPath, so custom data of a nested
  // object also gets the dotted name.
  const_cast<TPersistent*>(AInstance)->DefineProperties(this);
}

void TWriter::WriteProperty(const TPersistent* AInstance, const TPropInfo& AProp) {
  using namespace typinfo;
  const TPersistent* ancestor = FAncestor;
  // AProp's getters belong to the instance's class, so an ancestor object of another class is not
  // read through them.
  if (ancestor && ancestor->ClassType() != AInstance->ClassType()) ancestor = nullptr;
  const String name = FPropPath + AProp.Name;
  switch (AProp.PropType.Kind) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
    case tkSet: {
      std::int64_t v = AProp.GetOrd(*AInstance);
      // An ancestor's value replaces the default in this test. With default 0 and ancestor 5, the
      // value 0 is written and 5 is left out. Without an ancestor or a default the value is
      // written.
      if (ancestor ? v == AProp.GetOrd(*ancestor) : (AProp.Default && *AProp.Default == v)) return;
      WriteStr(name);
      const TEnumTypeInfo* e = AProp.PropType.EnumType;
      if (AProp.PropType.Kind == tkSet) {
        WriteValue(vaSet);
        // Elements are written by name: the value 5 has bits 0 and 2 set and gives the names of
        // elements 0 and 2. The empty string ends the set.
        for (int i = 0; i < e->Count() && i < 64; ++i)
          if ((static_cast<std::uint64_t>(v) >> i) & 1u) WriteStr(e->NameOf(i));
        WriteStr("");
      } else if (AProp.PropType.Kind == tkEnumeration) {
        if (e == &EnumTypeInfo<bool>()) {
          WriteBoolean(v != 0);
        } else {
          if (v < 0 || v >= e->Count())
            PropertyError(AProp, "Value " + std::to_string(v) + " is out of range");
          WriteValue(vaIdent);
          WriteStr(e->NameOf(static_cast<int>(v)));
        }
      } else {
        WriteInteger(v);
      }
      return;
    }
    case tkFloat: {
      double v = AProp.GetFloat(*AInstance);
      // Without an ancestor, zero counts as the default. NaN equals nothing, not even itself, so
      // it is written.
      if (ancestor ? v == AProp.GetFloat(*ancestor) : v == 0) return;
      WriteStr(name);
      WriteFloat(v);
      return;
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: {
      String v = AProp.GetStr(*AInstance);
      // An empty string is still written when the ancestor's is not empty, since it has to
      // override that text.
      if (ancestor ? v == AProp.GetStr(*ancestor) : v.empty()) return;
      WriteStr(name);
      WriteString(v);
      return;
    }
    case tkMethod: {
      TMethod m = AProp.GetMethod(*AInstance);
      // Only Code is compared: the ancestor's handlers belong to another object, so Data would
      // differ even for the same method.
      if (ancestor ? m.Code == AProp.GetMethod(*ancestor).Code : m.Code == nullptr) return;
      // Reached only when the ancestor has a handler and this instance has none; nil takes it away
      // again.
      if (!m.Code) {
        WriteStr(name);
        WriteValue(vaNil);
        return;
      }
      String method = FLookupRoot ? FLookupRoot->MethodName(m.Code) : String();
      if (method.empty())
        PropertyError(AProp, "the handler is not a published method of " +
                                 (FLookupRoot ? DisplayName(FLookupRoot) : String("the root")));
      // The form stores just the method's name, so a handler bound to any object but the root
      // could not be told apart when read.
      if (m.Data != static_cast<void*>(FLookupRoot))
        PropertyError(
            AProp, "the handler " + method + " is bound to another object than " + DisplayName(FLookupRoot));
      WriteStr(name);
      WriteValue(vaIdent);
      WriteStr(method);
      return;
    }
    case tkClass: {
      TObject* obj = AProp.GetObj(*AInstance);
      TObject* ancestorObj = ancestor ? AProp.GetObj(*ancestor) : nullptr;
      TClass cls = AProp.PropType.ClassType();
      if (cls && cls->InheritsFrom(TComponent::StaticClass())) {
        auto* c = static_cast<TComponent*>(obj);
        auto* a = static_cast<TComponent*>(ancestorObj);
        if (ancestor) {
          // The two trees hold different objects, so references are compared by name, each
          // relative to its own root.
          String mine = c ? RelativeName(c, FLookupRoot) : String();
          String theirs = a ? RelativeName(a, FRootAncestor) : String();
          // An unnamed component also gives an empty name; the null test keeps it apart from no
          // reference.
          if (mine == theirs && (c == nullptr) == (a == nullptr)) return;
        } else if (!c) {
          return;
        }
        if (!c) {
          WriteStr(name);
          WriteValue(vaNil);
          return;
        }
        String ref = RelativeName(c, FLookupRoot);
        if (ref.empty()) PropertyError(AProp, "the referenced " + c->ClassName() + " has no name");
        if (ref.size() > 255)
          PropertyError(AProp, "the reference " + ref.substr(0, 32) + "... is longer than 255 bytes");
        WriteStr(name);
        WriteValue(vaIdent);
        WriteStr(ref);
        return;
      }
      // A null object fails this cast and the next one, so nothing is written for it.
      if (auto* collection = dynamic_cast<const TCollection*>(obj)) {
        if (auto* other = dynamic_cast<const TCollection*>(ancestorObj)) {
          // Equal when both write the same bytes, as the framework compares collections.
          TMemoryStream a, b;
          TWriter wa(&a), wb(&b);
          wa.FRoot = wb.FRoot = FRoot;
          wa.FLookupRoot = wb.FLookupRoot = FLookupRoot;
          wa.WriteCollection(collection);
          wb.WriteCollection(other);
          // The sizes and bytes below are those of the streams, so what is still buffered must go
          // out first.
          wa.FlushBuffer();
          wb.FlushBuffer();
          if (a.Size() == b.Size() &&
              std::memcmp(a.Memory(), b.Memory(), static_cast<std::size_t>(a.Size())) == 0)
            return;
        }
        WriteStr(name);
        WriteCollection(collection);
        return;
      }
      if (auto* persistent = dynamic_cast<const TPersistent*>(obj)) {
        // Each level adds one dot to the path, so the dots measure the depth. Objects that refer
        // to each other in a ring would otherwise recurse without end.
        if (std::count(FPropPath.begin(), FPropPath.end(), '.') >= kMaxPropertyDepth)
          PropertyError(AProp, "objects nested too deep (a cycle?)");
        TRestoreContext restore(FPropPath, FAncestor);
        // The object gets no entry of its own: its properties are written under dotted names, such
        // as "Font.Size".
        FPropPath = name + ".";
        FAncestor = dynamic_cast<const TPersistent*>(ancestorObj);
        WriteProperties(persistent);
      }
      return;
    }
    default:
      PropertyError(AProp, "properties of type " + AProp.PropType.TypeName() + " cannot be written");
  }
}

void TWriter::WriteCollection(const TCollection* ACollection) {
  WriteValue(vaCollection);
  {
    // Names inside an item start afresh, without the path of the property that holds the
    // collection, which is put back afterwards.
    TRestoreContext restore(FPropPath, FAncestor);
    for (int i = 0; i < ACollection->Count(); ++i) {
      WriteListBegin();
      FPropPath.clear();
      // Items have no ancestor, so their values are compared with defaults.
      FAncestor = nullptr;
      WriteProperties(ACollection->Items(i));
      WriteListEnd();
    }
  }
  WriteListEnd();
}

// --- convenience -------------------------------------------------------------------------------

void WriteComponentToStream(TStream* AStream, TComponent* ARoot, const TComponent* AAncestor) {
  TWriter writer(AStream);
  writer.WriteDescendent(ARoot, AAncestor);
}

String WriteComponentToText(TComponent* ARoot, const TComponent* AAncestor) {
  TMemoryStream binary;
  WriteComponentToStream(&binary, ARoot, AAncestor);
  // Writing left the position at the end; the conversion reads from the start.
  binary.SetPosition(0);
  TStringStream text;
  ObjectBinaryToText(&binary, &text);
  return text.DataString();
}

void WriteComponentToFile(const String& AFileName, TComponent* ARoot, bool AText) {
  // Into memory first: a failed write leaves no half-written file.
  TMemoryStream data;
  if (AText) {
    String text = WriteComponentToText(ARoot);
    data.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } else {
    WriteComponentToStream(&data, ARoot);
  }
  data.SaveToFile(AFileName);
}

}  // namespace sys::classes
