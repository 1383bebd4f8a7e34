// system.cpp: the object model's metaclasses, enumeration names and identifier comparison.
#include "system.hpp"

#include "system.typinfo.hpp"

namespace sys {

// Implements the metaclass records, the destruction of objects, the name lists of enumerations and
// the comparison of identifiers. An object reaches its TClassRec through ClassType(), and the
// record's type data answers method lookups both from name to code and from code to name. SameName
// and NameHash fold letters with the same FoldAscii, so equal names have equal hashes, as
// unordered containers require.
TClassRec::TClassRec(const char* AName, TClass AParent, TComponentFactory AFactory,
                     const typinfo::TClassTypeData* ATypeData) noexcept
    : FName(AName), FParent(AParent), FFactory(AFactory), FTypeData(ATypeData) {}

TClassRec::~TClassRec() {
  // The record owns its type data, so it must be given an object made with new that nothing else
  // deletes.
  delete FTypeData;
}

bool TClassRec::InheritsFrom(TClass AClass) const noexcept {
  // The walk starts at the class itself, so a class inherits from itself; a null AClass gives
  // false.
  for (TClass c = this; c; c = c->FParent)
    if (c == AClass) return true;
  return false;
}

TObject::~TObject() = default;

TClass TObject::StaticClass() {
  // The null parent ends the walk in InheritsFrom.
  static const TClassRec rec("TObject", nullptr, nullptr, new typinfo::TClassTypeData);
  return &rec;
}

void TObject::Free() {
  // The object is deleted even when BeforeDestruction raises, so that nothing leaks.
  struct Deleter {
    TObject* Self;
    ~Deleter() { delete Self; }
  } deleter{this};
  BeforeDestruction();
}

const void* TObject::MethodAddress(std::string_view AName) const noexcept {
  const typinfo::TMethodEntry* m = ClassType()->TypeData().FindMethod(AName);
  return m ? m->Code : nullptr;
}

String TObject::MethodName(const void* ACode) const {
  const typinfo::TMethodEntry* m = ClassType()->TypeData().FindMethodByCode(ACode);
  return m ? m->Name : String();
}

namespace {
char FoldAscii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string_view TrimSpaces(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool SameName(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;
  return true;
}

std::size_t NameHash(std::string_view AName) noexcept {
  std::size_t h = 1469598103934665603ull;  // FNV-1a over the folded bytes
  for (char c : AName) {
    h ^= static_cast<unsigned char>(FoldAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

TEnumTypeInfo::TEnumTypeInfo(const char* ATypeName, const char* ANames) : FName(ATypeName) {
  std::string_view rest(ANames);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    // The position in FNames serves as the value, so "False, True" gives 0 and 1. An enumeration
    // must therefore count up from 0 without gaps.
    FNames.emplace_back(TrimSpaces(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

const String& TEnumTypeInfo::NameOf(int AValue) const noexcept {
  // Static, because the result is a reference and must outlive the call.
  static const String empty;
  return AValue >= 0 && AValue < Count() ? FNames[static_cast<std::size_t>(AValue)] : empty;
}

int TEnumTypeInfo::ValueOf(std::string_view AName) const noexcept {
  for (std::size_t i = 0; i < FNames.size(); ++i)
    if (SameName(FNames[i], AName)) return static_cast<int>(i);
  return -1;
}

const TEnumTypeInfo& KqEnumTypeInfo(bool*) {
  static const TEnumTypeInfo info("Boolean", "False, True");
  return info;
}

Exception::~Exception() = default;

void Abort() {
  throw EAbort("Operation aborted");
}

}  // namespace sys
