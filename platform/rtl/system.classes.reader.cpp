// system.classes.reader.cpp: TReader, the reader of the binary form format.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "system.classes.filer.internal.hpp"
#include "system.classes.hpp"

namespace sys::classes {

// Builds a tree of components from a binary form. Bytes pass through a look-ahead buffer, tagged
// values are read on top of it, and ReadRootComponent drives the rest: signature, headers,
// properties, children, then references between components. References are collected in FFixups
// while reading, because a target may come later in the stream; those that name a root not loaded
// yet move to a registry shared by all readers. FLoaded and FCreated record what was touched and
// what was made, so that Cleanup can undo a failed read.
KQ_CLASS_IMPL(TReader) {}

namespace {
const char* const kInvalidPropertyValue = "Invalid property value";
// Lists and collections inside one property value; the value reader recurses over them.
constexpr int kMaxValueDepth = 500;
}  // namespace

// FStreamLeft counts the bytes not yet fetched into the buffer. It is measured once here and then
// kept by subtraction, so the stream must not be moved by others during the read.
TReader::TReader(TStream* AStream) : TFiler(AStream) {
  std::int64_t left = AStream->Size() - AStream->Position();
  FStreamLeft = left > 0 ? left : 0;
}

TReader::~TReader() {
  // Unread look-ahead goes back to the stream, so that what follows the form can be read.
  if (FBufEnd > FBufPos) {
    // Seeking may throw, and an exception must not leave a destructor.
    try {
      FStream->Seek(-static_cast<std::int64_t>(FBufEnd - FBufPos), soCurrent);
    } catch (...) {
    }
  }
}

// Makes at least ANeeded bytes lie in one piece from FBufPos on. ANeeded must not exceed the size
// of FBuffer, since unread bytes are kept and share the space.
void TReader::Fill(std::int64_t ANeeded) {
  if (static_cast<std::int64_t>(FBufEnd - FBufPos) >= ANeeded) return;
  if (BytesLeft() < ANeeded) throw EReadError("Stream read error");
  std::size_t kept = FBufEnd - FBufPos;
  // The unread tail moves to the front, and the two ranges can overlap, hence memmove.
  std::memmove(FBuffer, FBuffer + FBufPos, kept);
  FBufPos = 0;
  FBufEnd = kept;
  // Limited to what the stream still has, so ReadBuffer is not asked for bytes past the end. The
  // counters below change after it returns, and a failed read leaves them true.
  std::int64_t chunk = std::min<std::int64_t>(FStreamLeft, static_cast<std::int64_t>(sizeof FBuffer - kept));
  FStream->ReadBuffer(FBuffer + kept, chunk);
  FBufEnd += static_cast<std::size_t>(chunk);
  FStreamLeft -= chunk;
}

Byte TReader::ReadByte() {
  if (FBufPos == FBufEnd) Fill(1);
  return FBuffer[FBufPos++];
}

void TReader::Read(void* ABuffer, std::int64_t ACount) {
  // The whole length is checked first, so a short stream fails before a single byte is consumed.
  if (ACount < 0 || BytesLeft() < ACount) throw EReadError("Stream read error");
  if (ACount == 0) return;
  auto* out = static_cast<Byte*>(ABuffer);
  std::size_t inBuffer = std::min<std::size_t>(FBufEnd - FBufPos, static_cast<std::size_t>(ACount));
  std::memcpy(out, FBuffer + FBufPos, inBuffer);
  FBufPos += inBuffer;
  std::int64_t rest = ACount - static_cast<std::int64_t>(inBuffer);
  if (rest == 0) return;
  // The buffer is used up at this point, so a large remainder can go straight to the target
  // without a second copy. A smaller one is sure to fit into the buffer, as Fill requires.
  if (rest >= static_cast<std::int64_t>(sizeof FBuffer)) {
    FStream->ReadBuffer(out + inBuffer, rest);
    FStreamLeft -= rest;
    return;
  }
  Fill(rest);
  std::memcpy(out + inBuffer, FBuffer + FBufPos, static_cast<std::size_t>(rest));
  FBufPos += static_cast<std::size_t>(rest);
}

void TReader::SkipBytes(std::int64_t ACount) {
  if (ACount < 0 || BytesLeft() < ACount) throw EReadError("Stream read error");
  std::size_t inBuffer = std::min<std::size_t>(FBufEnd - FBufPos, static_cast<std::size_t>(ACount));
  FBufPos += inBuffer;
  std::int64_t rest = ACount - static_cast<std::int64_t>(inBuffer);
  // Something remains just when the buffer has run empty; the stream then stands at the read
  // position and a relative seek is right.
  if (rest > 0) {
    FStream->Seek(rest, soCurrent);
    FStreamLeft -= rest;
  }
}

// A 32-bit count of units; checked against the bytes the stream still holds.
std::uint32_t TReader::ReadCount(std::int64_t AUnitSize) {
  std::uint32_t n = 0;
  Read(&n, 4);
  // Checked before callers allocate, so a damaged count cannot request gigabytes for a short
  // stream. The product is 64-bit: 0x80000000 units of 2 bytes give 4294967296 and do not wrap to
  // 0.
  if (static_cast<std::int64_t>(n) * AUnitSize > BytesLeft()) throw EReadError("Stream read error");
  return n;
}

// The stream runs ahead of the reader by the unread look-ahead. With the stream at 4096 and 4000
// bytes unread, the position is 96.
std::int64_t TReader::Position() const {
  return FStream->Position() - static_cast<std::int64_t>(FBufEnd - FBufPos);
}

String TReader::SourceOf(std::int64_t AAt) const {
  auto after =
      std::upper_bound(FTextLines.begin(), FTextLines.end(), AAt,
                       [](std::int64_t AOffset, const auto& ALine) { return AOffset < ALine.first; });
  if (after != FTextLines.begin()) return " on line " + std::to_string(std::prev(after)->second);
  return " at offset " + std::to_string(AAt);
}

void TReader::PropValueError() const {
  throw EReadError(kInvalidPropertyValue);
}

void TReader::ReadSignature() {
  char sig[4];
  if (BytesLeft() < 4) throw EReadError("Invalid stream format");
  Read(sig, 4);
  if (std::memcmp(sig, "TPF0", 4) != 0) throw EReadError("Invalid stream format");
}

void TReader::ReadPrefix(TFilerFlags& AFlags, int& AChildPos) {
  AFlags = {};
  AChildPos = 0;
  if (NextValue() == vaNull) return;  // never a prefix: the class name follows
  Fill(1);
  Byte b = FBuffer[FBufPos];
  // A prefix byte has its upper four bits set and its flags in the low three: 0xF2 gives the flag
  // bits 2. Any other byte is left unread, because it is the length of the class name.
  if ((b & 0xF0) != 0xF0) return;
  ++FBufPos;
  AFlags = TFilerFlags::FromBits(b & 0x07);
  if (AFlags.Contains(ffChildPos)) {
    // The position is stored as a tagged integer of any width, so it is range-checked before it is
    // narrowed to int.
    std::int64_t pos = ReadInt64();
    if (pos < INT32_MIN || pos > INT32_MAX) PropValueError();
    AChildPos = static_cast<int>(pos);
  }
}

TValueType TReader::ReadValue() {
  Byte b = ReadByte();
  if (b > vaQWord) throw EReadError(kInvalidPropertyValue);
  return static_cast<TValueType>(b);
}

// Looks at the next tag without consuming it, so callers can choose a branch and then let the
// proper read method take the tag. At the end of the stream Fill throws.
TValueType TReader::NextValue() {
  Fill(1);
  Byte b = FBuffer[FBufPos];
  // Prefix bytes and anything else outside the tags read as "something", never as vaNull.
  return b > vaQWord ? vaList : static_cast<TValueType>(b);
}

void TReader::ReadListBegin() {
  if (ReadValue() != vaList) PropValueError();
}

void TReader::ReadListEnd() {
  if (ReadValue() != vaNull) PropValueError();
}

// A length byte and then the characters, with no tag before them; that limits the text to 255
// bytes. A zero length gives the empty string, which also ends a set.
String TReader::ReadStr() {
  Byte n = ReadByte();
  String s(n, '\0');
  Read(s.data(), n);
  return s;
}

// The tag decides the width, and the signed local makes a short value keep its sign: the byte 0xFF
// under vaInt8 gives -1. Tags outside these four are refused.
std::int64_t TReader::ReadInt64() {
  switch (ReadValue()) {
    case vaInt8: {
      std::int8_t v;
      Read(&v, 1);
      return v;
    }
    case vaInt16: {
      std::int16_t v;
      Read(&v, 2);
      return v;
    }
    case vaInt32: {
      std::int32_t v;
      Read(&v, 4);
      return v;
    }
    case vaInt64: {
      std::int64_t v;
      Read(&v, 8);
      return v;
    }
    default:
      PropValueError();
  }
}

std::int32_t TReader::ReadInteger() {
  std::int64_t v = ReadInt64();
  if (v < INT32_MIN || v > INT32_MAX) PropValueError();
  return static_cast<std::int32_t>(v);
}

TExtended80 TReader::ReadExtended() {
  TValueType t = NextValue();
  // A whole number may have been stored in integer form, so integers are accepted for a floating
  // point value. The tag is still unread here because ReadInt64 consumes it.
  if (t == vaInt8 || t == vaInt16 || t == vaInt32 || t == vaInt64)
    return DoubleToExtended(static_cast<double>(ReadInt64()));
  ReadValue();
  switch (t) {
    case vaExtended: {
      TExtended80 e;
      Read(e.Bytes, 10);
      return e;
    }
    case vaSingle: {
      float f;
      Read(&f, 4);
      return DoubleToExtended(f);
    }
    case vaDate: {
      double d;
      Read(&d, 8);
      return DoubleToExtended(d);
    }
    case vaCurrency: {
      std::int64_t c;
      Read(&c, 8);
      // Currency is an integer count of ten-thousandths: 12345 becomes 1.2345.
      long double v = static_cast<long double>(c) / 10000.0L;
      TExtended80 e;
      // Relies on long double being the x87 extended format, whose value occupies the first 10
      // bytes.
      std::memcpy(e.Bytes, &v, 10);
      return e;
    }
    default:
      PropValueError();
  }
}

double TReader::ReadFloat() {
  return ExtendedToDouble(ReadExtended());
}

bool TReader::ReadBoolean() {
  TValueType t = ReadValue();
  if (t == vaTrue) return true;
  if (t == vaFalse) return false;
  PropValueError();
}

std::u16string TReader::ReadWideString(TValueType* AType) {
  TValueType t = ReadValue();
  // Stored before the payload is read, so the caller can learn which kind of string it was.
  if (AType) *AType = t;
  std::u16string result;
  switch (t) {
    case vaString:
    case vaLString:
    case vaUTF8String: {
      std::uint32_t n = 0;
      if (t == vaString)
        n = ReadByte();
      else
        n = ReadCount(1);
      String bytes(n, '\0');
      Read(bytes.data(), n);
      if (!detail::Utf8ToUtf16(bytes, result)) {
        // Text tagged as UTF-8 must be valid. The other two tags may carry text in a single-byte
        // encoding, so they fall back to a plain widening.
        if (t == vaUTF8String) throw EReadError("Invalid UTF-8 string");
        result.assign(bytes.begin(), bytes.end());  // not UTF-8: one code unit per byte
        // Where char is signed, assign has sign-extended the bytes: 0xE9 became 0xFFE9. This pass
        // stores 0x00E9 instead.
        for (std::size_t i = 0; i < bytes.size(); ++i) result[i] = static_cast<unsigned char>(bytes[i]);
      }
      return result;
    }
    case vaWString:
    case vaUString: {
      std::uint32_t n = ReadCount(2);
      result.resize(n);
      Read(result.data(), static_cast<std::int64_t>(n) * 2);
      return result;
    }
    default:
      PropValueError();
  }
}

String TReader::ReadString() {
  TValueType t = NextValue();
  // Byte strings are returned as stored, without a check of their encoding; wide strings go
  // through ReadWideString and must convert to UTF-8.
  if (t == vaString || t == vaLString || t == vaUTF8String) {
    ReadValue();
    std::uint32_t n = t == vaString ? ReadByte() : ReadCount(1);
    String s(n, '\0');
    Read(s.data(), n);
    return s;
  }
  std::u16string w = ReadWideString();
  String s;
  if (!detail::Utf16ToUtf8(w, s)) throw EReadError("Invalid UTF-16 string");
  return s;
}

// Some names have a tag of their own in place of text. Turning them back into words lets an
// enumeration property look up "True" or "False" by name like any other value.
String TReader::ReadIdent() {
  switch (ReadValue()) {
    case vaIdent:
      return ReadStr();
    case vaFalse:
      return "False";
    case vaTrue:
      return "True";
    case vaNil:
      return "nil";
    case vaNull:
      return "Null";
    default:
      PropValueError();
  }
}

TBytes TReader::ReadBinary() {
  if (ReadValue() != vaBinary) PropValueError();
  std::uint32_t n = ReadCount(1);
  TBytes b(n);
  Read(b.data(), n);
  return b;
}

void TReader::SkipValue() {
  SkipNested(0);
}

// Walks over one value without storing it. Each tag must consume exactly its payload, or the
// following names and tags would be read from the wrong place. ADepth bounds the recursion on
// damaged or hostile nesting.
void TReader::SkipNested(int ADepth) {
  if (ADepth > kMaxValueDepth) throw EReadError("Values nested too deep");
  switch (ReadValue()) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
      return;
    case vaList:
      while (!EndOfList()) SkipNested(ADepth + 1);
      // EndOfList leaves the terminator in place, so it is consumed here.
      ReadValue();
      return;
    case vaInt8:
      return SkipBytes(1);
    case vaInt16:
      return SkipBytes(2);
    case vaInt32:
    case vaSingle:
      return SkipBytes(4);
    case vaInt64:
    case vaCurrency:
    case vaDate:
    case vaQWord:
      return SkipBytes(8);
    case vaExtended:
      return SkipBytes(10);
    case vaString:
    case vaIdent:
      return SkipBytes(ReadByte());
    case vaLString:
    case vaUTF8String:
    case vaBinary:
      return SkipBytes(ReadCount(1));
    case vaWString:
    case vaUString:
      return SkipBytes(static_cast<std::int64_t>(ReadCount(2)) * 2);
    case vaSet:
      // A set is a run of names closed by an empty one.
      while (!ReadStr().empty()) {
      }
      return;
    case vaCollection:
      while (!EndOfList()) {
        TValueType t = NextValue();
        // An item may begin with an ordinal. After it comes a list of name and value pairs, closed
        // by its own terminator; the collection has another one.
        if (t == vaInt8 || t == vaInt16 || t == vaInt32) ReadInteger();
        ReadListBegin();
        while (!EndOfList()) {
          ReadStr();
          SkipNested(ADepth + 1);
        }
        ReadListEnd();
      }
      ReadValue();
      return;
  }
}

// --- the registry of loaded roots --------------------------------------------------------------

namespace {

using typinfo::TPropInfo;

// Roots whose read succeeded, and references into roots not loaded yet. A component itself, so
// that it hears (Notification) when a root, or a component holding a waiting reference, is
// destroyed.
class TRootRegistry : public TComponent {
 public:
  // Instance may be a sub-object that announces no destruction itself, so the component around it
  // is kept as Holder. When Holder or HolderRoot goes, the entry goes too, and Instance is not
  // used after that.
  struct TPending {
    TComponent* Holder;  // the component whose property (or sub-object's) waits
    TComponent* HolderRoot;
    TPersistent* Instance;
    const TPropInfo* Prop;
    String RootName;
    String Rest;  // the path below that root
  };

  TRootRegistry() : TComponent(nullptr) {}

  static TRootRegistry& Instance() {
    // Never destroyed: forms may outlive static destruction order.
    static TRootRegistry* registry = new TRootRegistry;
    return *registry;
  }

  // Recursive because ResolveFor runs property setters while the lock is held, and a setter may
  // call FindGlobalComponent, which takes it again on the same thread. Find, AddRoot, AddPending,
  // ResolveFor and Forget expect the caller to hold it.
  std::recursive_mutex Lock;

  TComponent* Find(std::string_view AName) {
    // Searches from the newest root back, so among roots of the same name the one loaded last
    // wins.
    for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it)
      if (SameName((*it)->Name(), AName)) return *it;
    return nullptr;
  }

  void AddRoot(TComponent* ARoot) {
    // A root read twice into the same object is listed once.
    if (std::find(FRoots.begin(), FRoots.end(), ARoot) == FRoots.end()) {
      FRoots.push_back(ARoot);
      ARoot->FreeNotification(this);
    }
  }

  void AddPending(TPending APending) {
    APending.Holder->FreeNotification(this);
    APending.HolderRoot->FreeNotification(this);
    FPending.push_back(std::move(APending));
  }

  // Resolves the pending references that ARoot (just loaded) can resolve. One whose target is
  // missing keeps waiting (another root of that name may come); one the property refuses is
  // dropped, as the property would refuse it on every try. Allocates nothing.
  void ResolveFor(TComponent* ARoot) noexcept;

  // Undoes AddRoot and AddPending for a root whose read failed after them.
  void Forget(TComponent* ARoot) noexcept {
    std::erase(FRoots, ARoot);
    std::erase_if(FPending, [&](const TPending& p) { return p.HolderRoot == ARoot; });
  }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    if (AOperation == opRemove) {
      std::lock_guard<std::recursive_mutex> lock(Lock);
      // The component is being destroyed, so its pointer is just compared and not followed.
      std::erase(FRoots, AComponent);
      std::erase_if(FPending,
                    [&](const TPending& p) { return p.Holder == AComponent || p.HolderRoot == AComponent; });
    }
    TComponent::Notification(AComponent, AOperation);
  }

 private:
  std::vector<TComponent*> FRoots;
  std::vector<TPending> FPending;
};

// Follows a dotted path of component names below ABase ("Owner" stays); null when a part is missing.
TComponent* FindNested(TComponent* ABase, std::string_view APath) {
  // An empty path returns ABase itself. "Frame1.Edit1" looks up Frame1 below ABase and then Edit1
  // below Frame1; a null base or a missing part ends the loop with null.
  while (ABase && !APath.empty()) {
    std::size_t dot = APath.find('.');
    std::string_view part = APath.substr(0, dot);
    if (!SameName(part, "Owner")) ABase = ABase->FindComponent(part);
    APath = dot == std::string_view::npos ? std::string_view() : APath.substr(dot + 1);
  }
  return ABase;
}

String DisplayName(const TComponent* AComponent) {
  return AComponent->Name().empty() ? AComponent->ClassName() : AComponent->Name();
}

}  // namespace

void TRootRegistry::ResolveFor(TComponent* ARoot) noexcept {
  for (auto it = FPending.begin(); it != FPending.end();) {
    TComponent* target = SameName(it->RootName, ARoot->Name()) ? FindNested(ARoot, it->Rest) : nullptr;
    if (!target) {
      ++it;
      continue;
    }
    try {
      typinfo::SetObjectProp(*it->Instance, *it->Prop, target);
    } catch (...) {
    }
    // The entry is erased whether the setter succeeded or threw; erase returns the next entry,
    // which is why the loop header does not advance.
    it = FPending.erase(it);
  }
}

// The lock covers the lookup. The component stays the property of whoever owned it before.
TComponent* FindGlobalComponent(std::string_view AName) {
  TRootRegistry& registry = TRootRegistry::Instance();
  std::lock_guard<std::recursive_mutex> lock(registry.Lock);
  return registry.Find(AName);
}

// --- reading components --------------------------------------------------------------------

void TReader::DefineProperty(const String& AName, const TReaderProc& AReadData, const TWriterProc&, bool) {
  if (!FDefinedName || !AReadData || !SameName(AName, *FDefinedName)) return;
  // Cleared before the callback runs, so that a second definition of the same name does not read
  // again. Until a name matches nothing is consumed, and ReadProperty can report an unknown
  // property.
  FDefinedName = nullptr;
  FDefinedFound = true;
  AReadData(*this);
}

void TReader::DefineBinaryProperty(const String& AName, const TStreamProc& AReadData, const TStreamProc&,
                                   bool) {
  if (!FDefinedName || !AReadData || !SameName(AName, *FDefinedName)) return;
  FDefinedName = nullptr;
  FDefinedFound = true;
  if (ReadValue() != vaBinary) PropValueError();
  std::uint32_t n = ReadCount(1);
  // The callback gets a stream of exactly n bytes. However much of it is used, the reader already
  // stands behind the value.
  TMemoryStream data;
  data.SetSize(n);
  Read(data.Memory(), n);
  AReadData(data);
}

TComponent* TReader::ReadRootComponent(TComponent* ARoot) {
  ReadSignature();
  // Taken before the prefix, so that an error about the name points to the start of the root's
  // entry.
  const std::int64_t at = Position();
  TFilerFlags flags;
  int position = 0;
  ReadPrefix(flags, position);
  String className = ReadStr();
  String name = ReadStr();
  TRootRegistry& registry = TRootRegistry::Instance();
  TComponent* root = ARoot;
  // A root made here belongs to this call until it returns; one passed in stays the caller's. The
  // same test decides below whether Cleanup destroys it.
  if (!root) root = CreateComponent(FindClass(className), nullptr);
  FRoot = root;
  FLookupRoot = root;
  FOwner = root;
  // The lists may hold entries from an earlier read that failed or was made with ReadComponent.
  FLoaded.clear();
  FCreated.clear();
  FFixups.clear();
  FGlobalFixups.clear();
  try {
    root->SetStateFlag(csLoading, true);
    root->SetStateFlag(csReading, true);
    FLoaded.push_back(root);
    try {
      root->SetName(name);
    } catch (const EComponentError& e) {
      throw EReadError("Error reading " + name + SourceOf(at) + ": " + e.Message());
    }
    ReadComponentTree(root);
    // Waits for the whole tree, since a property may name a component that comes later in the
    // form.
    ResolveFixups();
    // Two passes: csReading is off on all components before the first Loaded runs, so a Loaded
    // method that looks at a sibling does not find it still being read.
    for (TComponent* c : FLoaded) c->SetStateFlag(csReading, false);
    for (TComponent* c : FLoaded) c->Loaded();
    // Held from here through ResolveFor, so other threads do not see the root registered with its
    // references half entered.
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    try {
      for (TFixup& f : FGlobalFixups) {
        // ResolveFixups queues dotted names alone, so a dot is present: "Data.Table1" waits for
        // root "Data" with the rest "Table1".
        std::size_t dot = f.Name.find('.');
        registry.AddPending(
            {f.Holder, root, f.Instance, f.Prop, f.Name.substr(0, dot), f.Name.substr(dot + 1)});
      }
      registry.AddRoot(root);
    } catch (...) {
      registry.Forget(root);
      throw;
    }
    registry.ResolveFor(root);
  } catch (...) {
    Cleanup(root, ARoot == nullptr);
    throw;
  }
  FCreated.clear();
  FLoaded.clear();
  FGlobalFixups.clear();
  return root;
}

// Reads a single component with its children, without a signature. References met on the way stay
// in FFixups, and a position given in the prefix is dropped, as there is no parent here to apply
// it.
TComponent* TReader::ReadComponent(TComponent* AComponent) {
  if (!FRoot) FRoot = FOwner;
  if (!FLookupRoot) FLookupRoot = FRoot;
  std::optional<int> order;
  TComponent* c = ReadComponentHeader(nullptr, AComponent, order);
  ReadComponentTree(c);
  return c;
}

// The component's properties, then its children and theirs, with an explicit stack so that
// deep forms do not exhaust the machine stack.
void TReader::ReadComponentTree(TComponent* AFirst) {
  ReadComponentProps(AFirst);
  struct TFrame {
    TComponent* Component;
    std::optional<int> Order;  // the position the form gives it among its parent's children
  };
  std::vector<TFrame> stack{{AFirst, std::nullopt}};
  while (!stack.empty()) {
    // The list that ends is the child list of the component on top of the stack, which is thereby
    // complete.
    if (EndOfList()) {
      ReadValue();
      const TFrame done = stack.back();
      stack.pop_back();
      // As the framework's reader: the parent orders a child once the child has been read.
      if (done.Order && !stack.empty()) stack.back().Component->SetChildOrder(done.Component, *done.Order);
      continue;
    }
    // The stack includes the first component, so a limit of 3 allows it, a child and a grandchild.
    // The test comes before the header is read, so nothing has been created for the refused level.
    if (static_cast<int>(stack.size()) >= FMaxDepth)
      throw EReadError("Components are nested deeper than " + std::to_string(FMaxDepth) + " levels");
    sys::ReserveMore(stack);
    std::optional<int> order;
    TComponent* child = ReadComponentHeader(stack.back().Component, nullptr, order);
    ReadComponentProps(child);
    stack.push_back({child, order});
  }
}

// Yields the component in one of three ways: the one passed in, an existing one found by name for
// an inherited entry, or a new one. Its properties are left to the caller.
TComponent* TReader::ReadComponentHeader(TComponent* AParent, TComponent* AInto, std::optional<int>& AOrder) {
  const std::int64_t at = Position();
  TFilerFlags flags;
  int position = 0;
  ReadPrefix(flags, position);
  String className = ReadStr();
  String name = ReadStr();
  auto fail = [&](const String& AMessage) {
    throw EReadError("Error reading " + (name.empty() ? className : name) + SourceOf(at) + ": " + AMessage);
  };
  if (flags.Contains(ffChildPos)) AOrder = position;
  // The children of an inline component (a frame) belong to it.
  TComponent* owner = AParent && AParent->ComponentState().Contains(csInline) ? AParent : FOwner;
  if (!owner) fail("No owner for the component");
  TComponent* c = AInto;
  // An inherited component was already created by the ancestor form; this form just changes it, so
  // it must exist under that name.
  if (!c && flags.Contains(ffInherited)) {
    c = owner->FindComponent(name);
    if (!c) fail("Ancestor for '" + name + "' not found");
  }
  if (!c) {
    TClass cls = nullptr;
    // The types of the root's own fields are tried first, and FindClass is asked when none of them
    // has the wanted name.
    for (const typinfo::TFieldEntry& f : FRoot->ClassType()->TypeData().Fields)
      if (SameName(f.FieldClass()->ClassName(), className)) {
        cls = f.FieldClass();
        break;
      }
    if (!cls) cls = FindClass(className);
    // Room in the lists first: once created, the component must be on them to be cleaned up.
    sys::ReserveMore(FCreated);
    sys::ReserveMore(FLoaded);
    c = CreateComponent(cls, owner);
    FCreated.push_back(c);
    FLoaded.push_back(c);
    c->SetStateFlag(csLoading, true);
    c->SetStateFlag(csReading, true);
    try {
      c->SetName(name);  // on FCreated already: a name refused leaves no component behind
    } catch (const EComponentError& e) {
      fail(e.Message());
    }
  } else {
    c->SetStateFlag(csLoading, true);
    c->SetStateFlag(csReading, true);
    // On FLoaded but not on FCreated: a failed read resets the flags of this component but does
    // not free it.
    FLoaded.push_back(c);
  }
  if (flags.Contains(ffInline)) c->SetInline(true);
  // The parent is set before the properties are read, so setters that depend on it already find
  // it.
  if (AParent && c->HasParent()) c->SetParentComponent(AParent);
  return c;
}

void TReader::ReadComponentProps(TComponent* AComponent) {
  // Names the component for error messages and becomes the holder of references found in its
  // properties.
  FCurrent = AComponent;
  while (!EndOfList()) ReadProperty(AComponent);
  ReadValue();
}

void TReader::ReadProperty(TPersistent* AInstance) {
  // A property inside a collection item is read while the collection's own value is open, so the
  // depth is above zero. Just the outermost level adds component, path and source to an error;
  // inner levels pass it on, which avoids nested prefixes.
  bool outermost = FValueDepth == 0;
  if (outermost) FPropertyAt = Position();
  String path = ReadStr();
  try {
    TPersistent* obj = AInstance;
    std::string_view rest = path;
    // Each part before a dot must be a property holding an object, and the search goes on in that
    // object: "Font.Size" steps into Font and leaves Size as the name to read.
    for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      std::string_view part = rest.substr(0, dot);
      const TPropInfo* prop = typinfo::GetPropInfo(*obj, part);
      if (!prop) throw EReadError("Property " + String(part) + " does not exist");
      auto* sub = prop->PropType.Kind == typinfo::tkClass
                      ? dynamic_cast<TPersistent*>(typinfo::GetObjectProp(*obj, *prop))
                      : nullptr;
      if (!sub)
        throw EReadError("Property " + String(part) + " has no object to read " +
                         String(rest.substr(dot + 1)) + " into");
      obj = sub;
      rest.remove_prefix(dot + 1);
    }
    if (const TPropInfo* prop = typinfo::GetPropInfo(*obj, rest)) {
      ReadPropValue(obj, *prop, path);
    } else {
      String name(rest);
      // Offers the name to DefineProperties, whose calls to DefineProperty compare against it. The
      // pointer refers to a local string, so it is reset on both ways out.
      FDefinedName = &name;
      FDefinedFound = false;
      try {
        obj->DefineProperties(this);
      } catch (...) {
        FDefinedName = nullptr;
        throw;
      }
      FDefinedName = nullptr;
      if (!FDefinedFound) throw EReadError("Property " + name + " does not exist");
    }
  } catch (const Exception& e) {
    if (!outermost) throw;
    String where = FCurrent ? DisplayName(FCurrent) + "." : String();
    throw EReadError("Error reading " + where + path + SourceOf(FPropertyAt) + ": " + e.Message());
  }
}

void TReader::ReadPropValue(TPersistent* AInstance, const TPropInfo& AProp, const String& APath) {
  if (FValueDepth >= kMaxValueDepth) throw EReadError("Values nested too deep");
  // Counts the depth back down when an exception leaves the method too; a stale count would make
  // later properties look nested.
  struct Depth {
    int& Value;
    explicit Depth(int& AValue) : Value(++AValue) {}
    ~Depth() { --Value; }
  } depth(FValueDepth);
  using namespace typinfo;
  switch (AProp.PropType.Kind) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkWChar:
      SetOrdProp(*AInstance, AProp, ReadInt64());
      return;
    case tkEnumeration: {
      String ident = ReadIdent();
      int v = GetEnumValue(*AProp.PropType.EnumType, ident);
      if (v < 0) PropValueError();
      SetOrdProp(*AInstance, AProp, v);
      return;
    }
    case tkSet: {
      if (ReadValue() != vaSet) PropValueError();
      std::uint64_t bits = 0;
      for (String name = ReadStr(); !name.empty(); name = ReadStr()) {
        int v = GetEnumValue(*AProp.PropType.EnumType, name);
        // The bits are collected in a 64-bit word, so an ordinal of 64 or more has no place.
        // Members with ordinals 0 and 3 give 1 + 8 = 9.
        if (v < 0 || v >= 64) PropValueError();
        bits |= std::uint64_t{1} << v;
      }
      SetOrdProp(*AInstance, AProp, static_cast<std::int64_t>(bits));
      return;
    }
    case tkFloat:
      SetFloatProp(*AInstance, AProp, ReadFloat());
      return;
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      SetStrProp(*AInstance, AProp, ReadString());
      return;
    case tkClass: {
      TValueType t = NextValue();
      if (t == vaCollection) {
        // The collection must already exist in the owner; it is filled in place, not created or
        // replaced.
        auto* collection = dynamic_cast<TCollection*>(GetObjectProp(*AInstance, AProp));
        if (!collection) PropValueError();
        ReadCollection(collection);
      } else if (t == vaNil) {
        ReadValue();
        SetObjectProp(*AInstance, AProp, nullptr);
      } else if (t == vaIdent) {
        TClass cls = AProp.PropType.ClassType();
        // A name can refer to a component alone, and there must be a setter to store it later.
        // Checking now reports the fault at the property itself.
        if (!cls || !cls->InheritsFrom(TComponent::StaticClass()) || !AProp.SetObj) PropValueError();
        String where = FCurrent ? DisplayName(FCurrent) + "." + APath : APath;
        // The target may not exist yet, so the name is kept with everything ResolveFixups needs to
        // set it and to report an error at this place.
        FFixups.push_back({AInstance, &AProp, ReadIdent(), where, FCurrent, FPropertyAt});
      } else {
        PropValueError();
      }
      return;
    }
    case tkMethod: {
      TValueType t = NextValue();
      if (t == vaNil) {
        ReadValue();
        SetMethodProp(*AInstance, AProp, TMethod{});
        return;
      }
      if (t != vaIdent) PropValueError();
      String name = ReadIdent();
      const TMethodEntry* m = FRoot ? FRoot->ClassType()->TypeData().FindMethod(name) : nullptr;
      if (!m)
        throw EReadError("Method " + name + " not found in " +
                         (FRoot ? FRoot->ClassName() : String("the root")));
      // Signatures are compared by content before binding, because a handler called with the wrong
      // parameters would be undefined behaviour.
      if (!m->Signature || !AProp.PropType.Signature || *m->Signature != *AProp.PropType.Signature)
        throw EReadError("Method " + name + " does not match the type of " + AProp.Name);
      // Handlers are methods of the root, so the root is the object they are called on, whichever
      // component holds the event.
      SetMethodProp(*AInstance, AProp, TMethod{m->Code, static_cast<void*>(FRoot)});
      return;
    }
    default:
      PropValueError();
  }
}

void TReader::ReadCollection(TCollection* ACollection) {
  if (ReadValue() != vaCollection) PropValueError();
  ACollection->BeginUpdate();
  try {
    // The items in the form replace those the owner's constructor or an ancestor may have put
    // there.
    ACollection->Clear();
    while (!EndOfList()) {
      TValueType t = NextValue();
      if (t == vaInt8 || t == vaInt16 || t == vaInt32) ReadInteger();  // an item ordinal: not used
      ReadListBegin();
      TCollectionItem* item = ACollection->Add();
      while (!EndOfList()) ReadProperty(item);
      // Closes the item; the ReadListEnd after the loop closes the collection.
      ReadListEnd();
    }
    ReadListEnd();
  } catch (...) {
    try {
      // Keeps BeginUpdate balanced on failure. An error from EndUpdate is swallowed so that the
      // original one reaches the caller.
      ACollection->EndUpdate();
    } catch (...) {
    }
    throw;
  }
  // Outside the try block, so that an exception thrown here does not lead to a second EndUpdate.
  ACollection->EndUpdate();
}

void TReader::ResolveFixups() {
  for (TFixup& f : FFixups) {
    TComponent* target = nullptr;
    std::size_t dot = f.Name.find('.');
    std::string_view head = std::string_view(f.Name).substr(0, dot);
    std::string_view rest =
        dot == String::npos ? std::string_view() : std::string_view(f.Name).substr(dot + 1);
    // Components owned by the root come first, then "Owner" or the root's own name, then other
    // loaded roots. A component that shares the root's name therefore wins over the root.
    TComponent* base = FRoot->FindComponent(head);
    if (!base && (SameName(head, "Owner") || SameName(head, FRoot->Name()))) base = FRoot;
    // Other roots are searched for dotted names alone; a single unknown name fails at once, since
    // nothing loaded later could supply it.
    if (!base && dot != String::npos) {
      base = FindGlobalComponent(head);
      if (!base) {
        FGlobalFixups.push_back(f);  // waits until a root of that name is loaded
        continue;
      }
    }
    target = FindNested(base, rest);
    try {
      if (!target) throw EReadError("Component " + f.Name + " not found");
      typinfo::SetObjectProp(*f.Instance, *f.Prop, target);
    } catch (const Exception& e) {
      throw EReadError("Error reading " + f.Path + SourceOf(f.At) + ": " + e.Message());
    }
  }
  FFixups.clear();
}

void TReader::Cleanup(TComponent* ARoot, bool ADestroyRoot) noexcept {
  // Fields of the root first, so that nothing points at what is about to go.
  for (const typinfo::TFieldEntry& f : ARoot->ClassType()->TypeData().Fields) {
    TObject* value = f.Get(*ARoot);
    // Fields that point at components from outside this read are left alone.
    if (value && std::find(FCreated.begin(), FCreated.end(), value) != FCreated.end()) f.Set(*ARoot, nullptr);
  }
  // Newest first: a component is created after its owner, so it is freed before the owner could
  // free it and leave a dangling entry in the list.
  for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) {
    try {
      (*it)->Free();
    } catch (...) {
    }
  }
  if (ADestroyRoot) {
    try {
      ARoot->Free();
    } catch (...) {
    }
  } else {
    for (TComponent* c : FLoaded) {
      // Freed components are still on FLoaded, so they are skipped by comparing pointers before
      // anything is called on them. What remains existed before the read and just gets its flags
      // back.
      if (std::find(FCreated.begin(), FCreated.end(), c) != FCreated.end()) continue;
      c->SetStateFlag(csReading, false);
      c->SetStateFlag(csLoading, false);
    }
  }
  FCreated.clear();
  FLoaded.clear();
  FFixups.clear();
  FGlobalFixups.clear();
}

// --- convenience -------------------------------------------------------------------------------

TComponent* ReadComponentFromStream(TStream* AStream, TComponent* ARoot) {
  if (IsBinaryForm(AStream)) {
    TReader reader(AStream);
    return reader.ReadRootComponent(ARoot);
  }
  TMemoryStream binary;
  std::vector<std::pair<std::int64_t, int>> lines;
  // Text is turned into the binary format first, so one reader serves both. The table of offsets
  // and lines lets SourceOf name a line of the text in errors.
  detail::ObjectTextToBinary(AStream, &binary, &lines);
  binary.SetPosition(0);
  // Declared after the memory stream, so it is destroyed first; its destructor may still seek in
  // that stream.
  TReader reader(&binary);
  reader.SetTextLines(std::move(lines));
  return reader.ReadRootComponent(ARoot);
}

TComponent* ReadComponentFromFile(const String& AFileName, TComponent* ARoot) {
  TFileStream file(AFileName, fmOpenRead);
  return ReadComponentFromStream(&file, ARoot);
}

TComponent* ReadComponentFromText(const String& AText, TComponent* ARoot) {
  TStringStream text(AText);
  return ReadComponentFromStream(&text, ARoot);
}

}  // namespace sys::classes
