// system.typinfo.cpp: published member tables and property access by name.
#include "system.typinfo.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace sys::typinfo {

namespace {

// Keeps the tables of a class's published properties, methods and fields, and reads or writes an
// object's properties through them. Accessors that take a name look it up with Need, which raises
// for an unknown one, and then work on the TPropInfo found. Its function pointers do the actual
// reading and writing, after the checks on kind, writability and, for some kinds, the value.
// Enumerations and sets travel as ordinals, so their text forms are converted here and then pass
// through GetOrdProp and SetOrdProp. Lookups return pointers or spans into the tables themselves,
// not copies.
[[noreturn]] void RaiseUnknown(std::string_view APropName) {
  throw EPropertyError("Property " + String(APropName) + " does not exist");
}

[[noreturn]] void RaiseWrongKind(const TPropInfo& AProp, const char* AWanted) {
  throw EPropertyError("Property " + AProp.Name + " is not of kind " + AWanted);
}

[[noreturn]] void RaiseReadOnly(const TPropInfo& AProp) {
  throw EPropertyError("Property " + AProp.Name + " is read-only");
}

// Turns the null result of GetPropInfo into an exception, so callers can use the reference without
// a test. It refers into the class's own table, not to a copy.
const TPropInfo& Need(const TObject& AObject, std::string_view APropName) {
  const TPropInfo* p = GetPropInfo(AObject, APropName);
  if (!p) RaiseUnknown(APropName);
  return *p;
}

// Kinds whose value is carried as an int64 by GetOrd and SetOrd; a set travels as its bit mask.
bool IsOrdinal(TTypeKind AKind) noexcept {
  return AKind == tkInteger || AKind == tkInt64 || AKind == tkEnumeration || AKind == tkSet ||
         AKind == tkChar || AKind == tkWChar;
}

// Checks the kind before the descriptor is used. For tkSet the result describes the element type,
// so its names belong to single bits of the mask.
const TEnumTypeInfo& EnumOf(const TPropInfo& AProp, TTypeKind AKind) {
  if (AProp.PropType.Kind != AKind || !AProp.PropType.EnumType)
    RaiseWrongKind(AProp, AKind == tkSet ? "set" : "enumeration");
  return *AProp.PropType.EnumType;
}

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive the
// result.
std::string_view Trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// --- the member tables ---------------------------------------------------------------------

const TPropInfo* TClassTypeData::FindProp(std::string_view AName) const noexcept {
  // The index maps a name to a position, not a pointer, because Props may reallocate as it grows.
  // The pointer returned here has that same limit: an AddProp that grows the vector invalidates
  // it.
  auto it = FPropIndex.find(String(AName));
  return it == FPropIndex.end() ? nullptr : &Props[it->second];
}

const TMethodEntry* TClassTypeData::FindMethod(std::string_view AName) const noexcept {
  // AddMethod appends without replacing, and inherited entries come first. Searching from the back
  // therefore finds a descendant's redeclared method before the inherited one of the same name.
  for (auto it = Methods.rbegin(); it != Methods.rend(); ++it)
    if (SameName(it->Name, AName)) return &*it;
  return nullptr;
}

const TMethodEntry* TClassTypeData::FindMethodByCode(const void* ACode) const noexcept {
  // A null address must not match an entry whose Code was left null.
  if (!ACode) return nullptr;
  for (auto it = Methods.rbegin(); it != Methods.rend(); ++it)
    if (it->Code == ACode) return &*it;
  return nullptr;
}

const TFieldEntry* TClassTypeData::FindField(std::string_view AName) const noexcept {
  // Searched from the back for the same reason as methods: the entry added last wins.
  for (auto it = Fields.rbegin(); it != Fields.rend(); ++it)
    if (SameName(it->Name, AName)) return &*it;
  return nullptr;
}

void TClassTypeData::AddProp(TPropInfo AProp) {
  auto it = FPropIndex.find(AProp.Name);
  // A redeclared property overwrites the whole entry, including its default and stored settings,
  // but keeps its old position. If "Tag" sits at index 2, the new "Tag" is also index 2 and the
  // later properties do not move.
  if (it != FPropIndex.end()) {
    AProp.Index = static_cast<int>(it->second);
    Props[it->second] = std::move(AProp);
    return;
  }
  AProp.Index = static_cast<int>(Props.size());
  // The index entry is made before the push_back, while Props.size() is still the new element's
  // position and AProp.Name has not been moved from.
  FPropIndex.emplace(AProp.Name, Props.size());
  Props.push_back(std::move(AProp));
}

void TClassTypeData::AddMethod(TMethodEntry AMethod) {
  Methods.push_back(std::move(AMethod));
}
void TClassTypeData::AddField(TFieldEntry AField) {
  Fields.push_back(std::move(AField));
}

String detail::EventTypeName(const std::type_info& ASignature) {
  int status = 0;
  // With a null output buffer, __cxa_demangle allocates the result with malloc, so it must be
  // released with free and not delete. On failure the mangled name is used instead.
  char* name = abi::__cxa_demangle(ASignature.name(), nullptr, nullptr, &status);
  String result = status == 0 && name ? String(name) : String(ASignature.name());
  // The text has already been copied into result; free accepts the null pointer left by a failed
  // demangling.
  std::free(name);
  return result;
}

// --- access by name ------------------------------------------------------------------------

TPropList GetPropList(TClass AClass) noexcept {
  // The span views the class's table without copying it, with inherited properties first.
  return AClass->TypeData().Props;
}
TPropList GetPropList(const TObject& AObject) noexcept {
  return GetPropList(AObject.ClassType());
}

const TPropInfo* GetPropInfo(TClass AClass, std::string_view APropName) noexcept {
  return AClass->TypeData().FindProp(APropName);
}
const TPropInfo* GetPropInfo(const TObject& AObject, std::string_view APropName) noexcept {
  return GetPropInfo(AObject.ClassType(), APropName);
}

bool IsPublishedProp(const TObject& AObject, std::string_view APropName) noexcept {
  return GetPropInfo(AObject, APropName) != nullptr;
}

TTypeKind PropType(const TObject& AObject, std::string_view APropName) {
  return Need(AObject, APropName).PropType.Kind;
}

std::int64_t GetOrdProp(const TObject& AObject, const TPropInfo& AProp) {
  // The accessor is tested as well as the kind, since calling a null function pointer would crash.
  if (!IsOrdinal(AProp.PropType.Kind) || !AProp.GetOrd) RaiseWrongKind(AProp, "ordinal");
  return AProp.GetOrd(AObject);
}
std::int64_t GetOrdProp(const TObject& AObject, std::string_view APropName) {
  return GetOrdProp(AObject, Need(AObject, APropName));
}

void SetOrdProp(TObject& AObject, const TPropInfo& AProp, std::int64_t AValue) {
  const TTypeInfo& t = AProp.PropType;
  // The kind is tested before the setter: SetOrd is also null on a property of another kind, which
  // would otherwise be reported as read-only.
  if (!IsOrdinal(t.Kind)) RaiseWrongKind(AProp, "ordinal");
  if (!AProp.SetOrd) RaiseReadOnly(AProp);
  bool inRange = true;
  // The setters made by the builder narrow with a plain cast, so the range must be checked here.
  // For a Byte property, 256 would otherwise be stored as 0. The limits come from the value type
  // or from the builder's Range. An enumeration with 3 names takes 0 to 2, and a set of 3 elements
  // takes masks 0 to 7, since 8 >> 3 leaves 1. The Count() >= 64 test comes first because shifting
  // a 64-bit value by 64 or more is undefined.
  if (t.Kind == tkInteger || t.Kind == tkInt64)
    inRange = AValue >= t.MinValue && AValue <= t.MaxValue;
  else if (t.Kind == tkEnumeration)
    inRange = AValue >= 0 && AValue < t.EnumType->Count();
  else if (t.Kind == tkSet)
    inRange = t.EnumType->Count() >= 64 || (static_cast<std::uint64_t>(AValue) >> t.EnumType->Count()) == 0;
  if (!inRange)
    throw EPropertyError("Value " + std::to_string(AValue) + " is out of range for property " + AProp.Name);
  AProp.SetOrd(AObject, AValue);
}
void SetOrdProp(TObject& AObject, std::string_view APropName, std::int64_t AValue) {
  SetOrdProp(AObject, Need(AObject, APropName), AValue);
}

// Works for any ordinal kind, not just tkInt64, because it goes straight to GetOrdProp.
std::int64_t GetInt64Prop(const TObject& AObject, std::string_view APropName) {
  return GetOrdProp(AObject, APropName);
}
void SetInt64Prop(TObject& AObject, std::string_view APropName, std::int64_t AValue) {
  SetOrdProp(AObject, APropName, AValue);
}

double GetFloatProp(const TObject& AObject, const TPropInfo& AProp) {
  if (AProp.PropType.Kind != tkFloat) RaiseWrongKind(AProp, "float");
  return AProp.GetFloat(AObject);
}
double GetFloatProp(const TObject& AObject, std::string_view APropName) {
  return GetFloatProp(AObject, Need(AObject, APropName));
}
void SetFloatProp(TObject& AObject, const TPropInfo& AProp, double AValue) {
  if (AProp.PropType.Kind != tkFloat) RaiseWrongKind(AProp, "float");
  // The kind is already known to be float here, so a missing setter can only mean read-only.
  if (!AProp.SetFloat) RaiseReadOnly(AProp);
  AProp.SetFloat(AObject, AValue);
}
void SetFloatProp(TObject& AObject, std::string_view APropName, double AValue) {
  SetFloatProp(AObject, Need(AObject, APropName), AValue);
}

String GetStrProp(const TObject& AObject, const TPropInfo& AProp) {
  // Strings are recognised by their accessor and not by Kind, so any string kind that supplies
  // GetStr is accepted.
  if (!AProp.GetStr) RaiseWrongKind(AProp, "string");
  return AProp.GetStr(AObject);
}
String GetStrProp(const TObject& AObject, std::string_view APropName) {
  return GetStrProp(AObject, Need(AObject, APropName));
}
void SetStrProp(TObject& AObject, const TPropInfo& AProp, const String& AValue) {
  // GetStr decides whether this is a string property at all; only then does a missing SetStr mean
  // read-only.
  if (!AProp.GetStr) RaiseWrongKind(AProp, "string");
  if (!AProp.SetStr) RaiseReadOnly(AProp);
  AProp.SetStr(AObject, AValue);
}
void SetStrProp(TObject& AObject, std::string_view APropName, const String& AValue) {
  SetStrProp(AObject, Need(AObject, APropName), AValue);
}

TObject* GetObjectProp(const TObject& AObject, const TPropInfo& AProp) {
  if (AProp.PropType.Kind != tkClass) RaiseWrongKind(AProp, "class");
  return AProp.GetObj(AObject);
}
TObject* GetObjectProp(const TObject& AObject, std::string_view APropName) {
  return GetObjectProp(AObject, Need(AObject, APropName));
}
void SetObjectProp(TObject& AObject, const TPropInfo& AProp, TObject* AValue) {
  if (AProp.PropType.Kind != tkClass) RaiseWrongKind(AProp, "class");
  if (!AProp.SetObj) RaiseReadOnly(AProp);
  // The builder's setter uses dynamic_cast, which would turn an object of the wrong class into
  // null and silently clear the property. Raising here prevents that. Null itself is allowed and
  // skips the class test.
  if (AValue && !AValue->InheritsFrom(AProp.PropType.ClassType()))
    throw EPropertyError("Property " + AProp.Name + " takes a " + AProp.PropType.TypeName() + ", not a " +
                         AValue->ClassName());
  AProp.SetObj(AObject, AValue);
}
void SetObjectProp(TObject& AObject, std::string_view APropName, TObject* AValue) {
  SetObjectProp(AObject, Need(AObject, APropName), AValue);
}

TMethod GetMethodProp(const TObject& AObject, const TPropInfo& AProp) {
  if (AProp.PropType.Kind != tkMethod) RaiseWrongKind(AProp, "method");
  return AProp.GetMethod(AObject);
}
TMethod GetMethodProp(const TObject& AObject, std::string_view APropName) {
  return GetMethodProp(AObject, Need(AObject, APropName));
}
void SetMethodProp(TObject& AObject, const TPropInfo& AProp, const TMethod& AValue) {
  // Only the property's kind is checked; the handler's signature is not compared with
  // PropType.Signature.
  if (AProp.PropType.Kind != tkMethod) RaiseWrongKind(AProp, "method");
  if (!AProp.SetMethod) RaiseReadOnly(AProp);
  AProp.SetMethod(AObject, AValue);
}
void SetMethodProp(TObject& AObject, std::string_view APropName, const TMethod& AValue) {
  SetMethodProp(AObject, Need(AObject, APropName), AValue);
}

String GetEnumProp(const TObject& AObject, std::string_view APropName) {
  const TPropInfo& p = Need(AObject, APropName);
  return GetEnumName(EnumOf(p, tkEnumeration), static_cast<int>(GetOrdProp(AObject, p)));
}
void SetEnumProp(TObject& AObject, std::string_view APropName, std::string_view AValue) {
  const TPropInfo& p = Need(AObject, APropName);
  // GetEnumValue trims the text and reports an unknown name as a negative number, which becomes a
  // conversion error here. A known value still passes the writability and range checks of
  // SetOrdProp.
  int v = GetEnumValue(EnumOf(p, tkEnumeration), AValue);
  if (v < 0) throw EPropertyConvertError("Invalid enumeration name: " + String(AValue));
  SetOrdProp(AObject, p, v);
}

String GetSetProp(const TObject& AObject, std::string_view APropName, bool ABrackets) {
  const TPropInfo& p = Need(AObject, APropName);
  return SetToString(EnumOf(p, tkSet), static_cast<std::uint64_t>(GetOrdProp(AObject, p)), ABrackets);
}
void SetSetProp(TObject& AObject, std::string_view APropName, std::string_view AValue) {
  const TPropInfo& p = Need(AObject, APropName);
  // The whole text is parsed before SetOrdProp runs, so an invalid element leaves the property as
  // it was.
  SetOrdProp(AObject, p, static_cast<std::int64_t>(StringToSet(EnumOf(p, tkSet), AValue)));
}

bool IsStoredProp(const TObject& AObject, const TPropInfo& AProp) {
  // A predicate takes precedence over the constant. Default is not consulted, so a caller that
  // skips default values must compare them itself.
  return AProp.StoredProc ? AProp.StoredProc(AObject) : AProp.StoredConst;
}
bool IsStoredProp(const TObject& AObject, std::string_view APropName) {
  return IsStoredProp(AObject, Need(AObject, APropName));
}

String GetEnumName(const TEnumTypeInfo& AType, int AValue) {
  return AType.NameOf(AValue);
}

int GetEnumValue(const TEnumTypeInfo& AType, std::string_view AName) noexcept {
  return AType.ValueOf(Trim(AName));
}

String SetToString(const TEnumTypeInfo& AElementType, std::uint64_t ABits, bool ABrackets) {
  String result;
  // Walks the bits in ordinal order, so the names come out in declaration order whatever order
  // they were set in. Bits 0 and 2 of an enumeration a, b, c (mask 5) give "a,c". Bits beyond the
  // last element are ignored.
  for (int i = 0; i < AElementType.Count() && i < 64; ++i) {
    if (!((ABits >> i) & 1u)) continue;
    if (!result.empty()) result += ',';
    result += AElementType.NameOf(i);
  }
  return ABrackets ? "[" + result + "]" : result;
}

std::uint64_t StringToSet(const TEnumTypeInfo& AElementType, std::string_view AValue) {
  std::string_view rest = Trim(AValue);
  // Brackets are optional, but an opening one needs its partner. A lone "[" fails too, because its
  // last character is not "]".
  if (!rest.empty() && rest.front() == '[') {
    if (rest.back() != ']') throw EPropertyConvertError("Invalid set: " + String(AValue));
    rest = rest.substr(1, rest.size() - 2);
  }
  std::uint64_t bits = 0;
  // Consumes one name per pass. For "[a, c]" the first pass sets bit 0 and leaves " c", the second
  // sets bit 2, and the result is 5. Repeated names set the same bit again, a comma after the last
  // name is accepted, and empty text gives 0.
  while (!Trim(rest).empty()) {
    std::size_t comma = rest.find(',');
    std::string_view name = Trim(rest.substr(0, comma));
    int v = AElementType.ValueOf(name);
    // The upper limit keeps the shift below within the 64 bits of the mask.
    if (v < 0 || v >= 64)
      throw EPropertyConvertError("Invalid set element " + String(name) + " of " + AElementType.Name());
    bits |= std::uint64_t{1} << v;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return bits;
}

}  // namespace sys::typinfo
