// system.typinfo.hpp: run-time type information of published members, and the API that reads and
// writes published properties by name on any object (streaming and the core library use only it).
//
// A class describes its published members in its KQ_CLASS_IMPL block with TClassBuilder:
//
//   AClass.Prop<&T::GetControlType, &T::SetControlType>("ControlType")
//         .Prop<&T::FUsePictureMask, &T::FUsePictureMask>("ValidateWithMask").NoDefault()
//         .Prop<&T::FTag, &T::FTag>("Tag").Default(0)
//         .Prop<&T::GetActive, &T::SetActive>("Active").Stored<&T::IsActiveStored>()
//         .Method<&TForm1::DataSet1Filter>("DataSet1Filter")
//         .Field<&TForm1::DataSet1>("DataSet1");
//
// Getters and setters may be data members or member functions; a property without a setter is
// read-only. The kind is deduced from the value type: integers, Int64, named enumerations and bool,
// TSet<E>, double, String, pointers to TObject classes and TEvent<...>.
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <typeinfo>
#include <unordered_map>

#include "system.hpp"

namespace sys::typinfo {

KQ_ENUM(TTypeKind, tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
        tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray,
        tkUString, tkClassRef, tkPointer, tkProcedure)

// What a property's value is. Only the members that belong to Kind are set.
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  String Name;                                // "Integer", "Boolean", "TNotifyEvent"; empty for tkClass
  const TEnumTypeInfo* EnumType = nullptr;    // tkEnumeration; tkSet: the element type
  TClass (*ClassTypeFn)() = nullptr;          // tkClass; resolved late, a class may refer to itself
  const std::type_info* Signature = nullptr;  // tkMethod: the handler's function type
  std::int64_t MinValue = 0;                  // tkInteger: the range the property accepts
  std::int64_t MaxValue = 0;

  TClass ClassType() const { return ClassTypeFn ? ClassTypeFn() : nullptr; }
  String TypeName() const { return Kind == tkClass ? String(ClassType()->ClassName()) : Name; }
};

struct RTL_API TPropInfo {
  String Name;
  TTypeInfo PropType;
  int Index = 0;  // position in the class's property list, inherited properties first

  // Accessors, set for the property's kind; a null setter means read-only.
  std::int64_t (*GetOrd)(const TObject&) = nullptr;  // integer, Int64, enumeration, set (bit mask)
  void (*SetOrd)(TObject&, std::int64_t) = nullptr;
  double (*GetFloat)(const TObject&) = nullptr;
  void (*SetFloat)(TObject&, double) = nullptr;
  String (*GetStr)(const TObject&) = nullptr;
  void (*SetStr)(TObject&, const String&) = nullptr;
  TObject* (*GetObj)(const TObject&) = nullptr;
  void (*SetObj)(TObject&, TObject*) = nullptr;
  TMethod (*GetMethod)(const TObject&) = nullptr;
  void (*SetMethod)(TObject&, const TMethod&) = nullptr;

  bool (*StoredProc)(const TObject&) = nullptr;  // a `stored` predicate; null: StoredConst holds
  bool StoredConst = true;
  std::optional<std::int64_t> Default;  // ordinals with a `default`; none: always written

  bool IsWritable() const noexcept { return SetOrd || SetFloat || SetStr || SetObj || SetMethod; }
};

struct TMethodEntry {
  String Name;
  void* Code = nullptr;
  const std::type_info* Signature = nullptr;
};

// A published field: a component reference of the class (a form's `TButton* Button1`).
struct TFieldEntry {
  String Name;
  TClass (*FieldClassFn)() = nullptr;
  TClass FieldClass() const { return FieldClassFn(); }
  TObject* (*Get)(const TObject&) = nullptr;
  // Stores AValue (which must be of FieldClass or derived from it, or null).
  void (*Set)(TObject&, TObject* AValue) = nullptr;
};

// Every published member of a class, inherited ones first, in declaration order. A property
// redeclared by a descendant keeps its place in the list.
struct RTL_API TClassTypeData {
  std::vector<TPropInfo> Props;
  std::vector<TMethodEntry> Methods;
  std::vector<TFieldEntry> Fields;

  const TPropInfo* FindProp(std::string_view AName) const noexcept;
  const TMethodEntry* FindMethod(std::string_view AName) const noexcept;
  const TMethodEntry* FindMethodByCode(const void* ACode) const noexcept;
  const TFieldEntry* FindField(std::string_view AName) const noexcept;

  // Starts from the parent's members; adds (or redeclares) one property.
  void AddProp(TPropInfo AProp);
  void AddMethod(TMethodEntry AMethod);
  void AddField(TFieldEntry AField);

 private:
  std::unordered_map<String, std::size_t, TNameHash, TNameEqual> FPropIndex;
};

// ---------------------------------------------------------------------------------------------
// The builder behind KQ_CLASS_IMPL.

namespace detail {

template <class>
inline constexpr bool kIsSet = false;
template <class E>
inline constexpr bool kIsSet<TSet<E>> = true;
template <class>
struct SetElement;
template <class E>
struct SetElement<TSet<E>> {
  using type = E;
};

template <class>
inline constexpr bool kIsEvent = false;
template <class S>
inline constexpr bool kIsEvent<TEvent<S>> = true;

// The value type of a getter: a data member or a const member function without arguments.
template <auto G, class P = decltype(G)>
struct GetterTraits;
template <auto G, class T, class V>
struct GetterTraits<G, V T::*> {
  using Value = V;
  static const V& Get(const TObject& AObj) { return static_cast<const T&>(AObj).*G; }
};
template <auto G, class T, class V>
struct GetterTraits<G, V (T::*)() const> {
  using Value = std::remove_cvref_t<V>;
  static Value Get(const TObject& AObj) { return (static_cast<const T&>(AObj).*G)(); }
};
template <auto G, class T, class V>
struct GetterTraits<G, V (T::*)() const noexcept> {
  using Value = std::remove_cvref_t<V>;
  static Value Get(const TObject& AObj) { return (static_cast<const T&>(AObj).*G)(); }
};

// A setter: nullptr (read-only), a data member, or a member function taking the value.
template <auto S, class V, class P = decltype(S)>
struct SetterTraits;
template <auto S, class V>
struct SetterTraits<S, V, std::nullptr_t> {
  static constexpr bool kWritable = false;
};
template <auto S, class V, class T>
struct SetterTraits<S, V, V T::*> {
  static constexpr bool kWritable = true;
  static void Set(TObject& AObj, V AValue) { static_cast<T&>(AObj).*S = std::move(AValue); }
};
template <auto S, class V, class T, class A>
struct SetterTraits<S, V, void (T::*)(A)> {
  static constexpr bool kWritable = true;
  static void Set(TObject& AObj, V AValue) { (static_cast<T&>(AObj).*S)(std::move(AValue)); }
};
template <auto S, class V, class T, class A>
struct SetterTraits<S, V, void (T::*)(A) noexcept> {
  static constexpr bool kWritable = true;
  static void Set(TObject& AObj, V AValue) { (static_cast<T&>(AObj).*S)(std::move(AValue)); }
};

template <class V>
const char* OrdinalName() {
  if constexpr (std::is_same_v<V, std::int8_t>) return "ShortInt";
  if constexpr (std::is_same_v<V, std::uint8_t>) return "Byte";
  if constexpr (std::is_same_v<V, std::int16_t>) return "Smallint";
  if constexpr (std::is_same_v<V, std::uint16_t>) return "Word";
  if constexpr (std::is_same_v<V, std::int32_t>) return "Integer";
  if constexpr (std::is_same_v<V, std::uint32_t>) return "Cardinal";
  return "Int64";
}

RTL_API String EventTypeName(const std::type_info& ASignature);

}  // namespace detail

template <class T>
class TClassBuilder {
 public:
  static TClassRec::TComponentFactory Factory() noexcept {
    if constexpr (std::is_base_of_v<classes::TComponent, T> &&
                  std::is_constructible_v<T, classes::TComponent*> && !std::is_abstract_v<T>) {
      return [](classes::TComponent* AOwner) -> classes::TComponent* { return new T(AOwner); };
    } else {
      return nullptr;
    }
  }

  static const TClassTypeData* Build(void (*ADescribe)(TClassBuilder&)) {
    auto data = std::make_unique<TClassTypeData>(T::inherited::StaticClass()->TypeData());
    TClassBuilder builder(*data);
    ADescribe(builder);
    return data.release();
  }

  // A published property. Setter may be nullptr (read-only).
  template <auto Getter, auto Setter = nullptr>
  TClassBuilder& Prop(const char* AName) {
    using G = detail::GetterTraits<Getter>;
    using V = typename G::Value;
    using S = detail::SetterTraits<Setter, V>;
    TPropInfo p;
    p.Name = AName;
    if constexpr (std::is_same_v<V, bool> || std::is_enum_v<V>) {
      p.PropType.Kind = tkEnumeration;
      p.PropType.EnumType = &EnumTypeInfo<V>();
      p.PropType.Name = p.PropType.EnumType->Name();
      p.GetOrd = [](const TObject& o) -> std::int64_t { return static_cast<std::int64_t>(G::Get(o)); };
      if constexpr (S::kWritable) p.SetOrd = [](TObject& o, std::int64_t v) { S::Set(o, static_cast<V>(v)); };
    } else if constexpr (std::is_integral_v<V>) {
      p.PropType.Kind = sizeof(V) == 8 ? tkInt64 : tkInteger;
      p.PropType.Name = detail::OrdinalName<V>();
      p.PropType.MinValue = static_cast<std::int64_t>(std::numeric_limits<V>::min());
      p.PropType.MaxValue = sizeof(V) == 8 && std::is_unsigned_v<V>
                                ? std::numeric_limits<std::int64_t>::max()
                                : static_cast<std::int64_t>(std::numeric_limits<V>::max());
      p.GetOrd = [](const TObject& o) -> std::int64_t { return static_cast<std::int64_t>(G::Get(o)); };
      if constexpr (S::kWritable) p.SetOrd = [](TObject& o, std::int64_t v) { S::Set(o, static_cast<V>(v)); };
    } else if constexpr (detail::kIsSet<V>) {
      using E = typename detail::SetElement<V>::type;
      p.PropType.Kind = tkSet;
      p.PropType.EnumType = &EnumTypeInfo<E>();
      p.PropType.Name = "set of " + p.PropType.EnumType->Name();
      p.GetOrd = [](const TObject& o) -> std::int64_t { return static_cast<std::int64_t>(G::Get(o).Bits()); };
      if constexpr (S::kWritable)
        p.SetOrd = [](TObject& o, std::int64_t v) { S::Set(o, V::FromBits(static_cast<std::uint64_t>(v))); };
    } else if constexpr (std::is_floating_point_v<V>) {
      p.PropType.Kind = tkFloat;
      p.PropType.Name = "Double";
      p.GetFloat = [](const TObject& o) -> double { return static_cast<double>(G::Get(o)); };
      if constexpr (S::kWritable) p.SetFloat = [](TObject& o, double v) { S::Set(o, static_cast<V>(v)); };
    } else if constexpr (std::is_same_v<V, String>) {
      p.PropType.Kind = tkUString;
      p.PropType.Name = "string";
      p.GetStr = [](const TObject& o) -> String { return G::Get(o); };
      if constexpr (S::kWritable) p.SetStr = [](TObject& o, const String& v) { S::Set(o, v); };
    } else if constexpr (std::is_pointer_v<V> && std::is_base_of_v<TObject, std::remove_pointer_t<V>>) {
      using C = std::remove_pointer_t<V>;
      p.PropType.Kind = tkClass;
      p.PropType.ClassTypeFn = &C::StaticClass;
      p.GetObj = [](const TObject& o) -> TObject* { return G::Get(o); };
      if constexpr (S::kWritable)
        p.SetObj = [](TObject& o, TObject* v) {
          // A value of the wrong class is refused by the caller (SetObjectProp) before it gets here.
          S::Set(o, static_cast<V>(v ? dynamic_cast<C*>(v) : nullptr));
        };
    } else if constexpr (detail::kIsEvent<V>) {
      p.PropType.Kind = tkMethod;
      p.PropType.Signature = &typeid(typename V::Signature);
      p.PropType.Name = detail::EventTypeName(typeid(typename V::Signature));
      p.GetMethod = [](const TObject& o) -> TMethod { return G::Get(o).Method(); };
      if constexpr (S::kWritable) p.SetMethod = [](TObject& o, const TMethod& m) { S::Set(o, V(m)); };
    } else {
      static_assert(sizeof(V) == 0, "this value type cannot be published");
    }
    FData.AddProp(std::move(p));
    // A redeclared property keeps its place: the options that follow are for it.
    FLast = static_cast<std::size_t>(FData.FindProp(AName)->Index);
    return *this;
  }

  // Options of the property declared last.
  TClassBuilder& Default(std::int64_t AValue) {
    Last().Default = AValue;
    return *this;
  }
  TClassBuilder& NoDefault() {
    Last().Default.reset();
    return *this;
  }
  TClassBuilder& Stored(bool AStored) {
    Last().StoredConst = AStored;
    Last().StoredProc = nullptr;
    return *this;
  }
  template <bool (T::*Pred)() const>
  TClassBuilder& Stored() {
    Last().StoredProc = [](const TObject& o) -> bool { return (static_cast<const T&>(o).*Pred)(); };
    return *this;
  }
  // The range an integer property accepts (for example a Word-like property held in an int).
  TClassBuilder& Range(std::int64_t AMin, std::int64_t AMax) {
    Last().PropType.MinValue = AMin;
    Last().PropType.MaxValue = AMax;
    return *this;
  }
  // The type name shown for the property, where it differs from the deduced one.
  TClassBuilder& TypeName(const char* AName) {
    Last().PropType.Name = AName;
    return *this;
  }

  // A published method (an event handler a form file may name).
  template <auto M>
  TClassBuilder& Method(const char* AName) {
    using Sig = typename sys::detail::TMethodThunk<M>::Signature;
    FData.AddMethod(TMethodEntry{AName, MethodCode<M>(), &typeid(Sig)});
    return *this;
  }

  // A published field holding a component of the class.
  template <auto F>
  TClassBuilder& Field(const char* AName) {
    using G = detail::GetterTraits<F>;
    using V = typename G::Value;
    static_assert(std::is_pointer_v<V> && std::is_base_of_v<TObject, std::remove_pointer_t<V>>,
                  "a published field holds an object");
    using C = std::remove_pointer_t<V>;
    TFieldEntry f;
    f.Name = AName;
    f.FieldClassFn = &C::StaticClass;
    f.Get = [](const TObject& o) -> TObject* { return G::Get(o); };
    f.Set = [](TObject& o, TObject* v) { static_cast<T&>(o).*F = v ? dynamic_cast<C*>(v) : nullptr; };
    FData.AddField(std::move(f));
    return *this;
  }

 private:
  explicit TClassBuilder(TClassTypeData& AData) : FData(AData) {}
  TPropInfo& Last() { return FData.Props.at(FLast); }
  TClassTypeData& FData;
  std::size_t FLast = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading and writing published properties by name. An unknown name raises EPropertyError
// ("Property X does not exist"); a call of the wrong kind raises EPropertyError too.

using TPropList = std::span<const TPropInfo>;

RTL_API TPropList GetPropList(const TObject& AObject) noexcept;
RTL_API TPropList GetPropList(TClass AClass) noexcept;
RTL_API const TPropInfo* GetPropInfo(const TObject& AObject, std::string_view APropName) noexcept;
RTL_API const TPropInfo* GetPropInfo(TClass AClass, std::string_view APropName) noexcept;
RTL_API bool IsPublishedProp(const TObject& AObject, std::string_view APropName) noexcept;
RTL_API TTypeKind PropType(const TObject& AObject, std::string_view APropName);

RTL_API std::int64_t GetOrdProp(const TObject& AObject, const TPropInfo& AProp);
RTL_API std::int64_t GetOrdProp(const TObject& AObject, std::string_view APropName);
// Raises ERangeError-like EPropertyError when AValue lies outside the property's range.
RTL_API void SetOrdProp(TObject& AObject, const TPropInfo& AProp, std::int64_t AValue);
RTL_API void SetOrdProp(TObject& AObject, std::string_view APropName, std::int64_t AValue);
RTL_API std::int64_t GetInt64Prop(const TObject& AObject, std::string_view APropName);
RTL_API void SetInt64Prop(TObject& AObject, std::string_view APropName, std::int64_t AValue);
RTL_API double GetFloatProp(const TObject& AObject, const TPropInfo& AProp);
RTL_API double GetFloatProp(const TObject& AObject, std::string_view APropName);
RTL_API void SetFloatProp(TObject& AObject, const TPropInfo& AProp, double AValue);
RTL_API void SetFloatProp(TObject& AObject, std::string_view APropName, double AValue);
RTL_API String GetStrProp(const TObject& AObject, const TPropInfo& AProp);
RTL_API String GetStrProp(const TObject& AObject, std::string_view APropName);
RTL_API void SetStrProp(TObject& AObject, const TPropInfo& AProp, const String& AValue);
RTL_API void SetStrProp(TObject& AObject, std::string_view APropName, const String& AValue);
RTL_API TObject* GetObjectProp(const TObject& AObject, const TPropInfo& AProp);
RTL_API TObject* GetObjectProp(const TObject& AObject, std::string_view APropName);
// Raises EPropertyError when AValue is not of the property's class.
RTL_API void SetObjectProp(TObject& AObject, const TPropInfo& AProp, TObject* AValue);
RTL_API void SetObjectProp(TObject& AObject, std::string_view APropName, TObject* AValue);
RTL_API TMethod GetMethodProp(const TObject& AObject, const TPropInfo& AProp);
RTL_API TMethod GetMethodProp(const TObject& AObject, std::string_view APropName);
RTL_API void SetMethodProp(TObject& AObject, const TPropInfo& AProp, const TMethod& AValue);
RTL_API void SetMethodProp(TObject& AObject, std::string_view APropName, const TMethod& AValue);
RTL_API String GetEnumProp(const TObject& AObject, std::string_view APropName);
// Raises EPropertyConvertError for a name the enumeration does not have.
RTL_API void SetEnumProp(TObject& AObject, std::string_view APropName, std::string_view AValue);
// Sets as text "[a,b]" (brackets optional), as the framework's SetToString/StringToSet.
RTL_API String GetSetProp(const TObject& AObject, std::string_view APropName, bool ABrackets = false);
RTL_API void SetSetProp(TObject& AObject, std::string_view APropName, std::string_view AValue);
RTL_API bool IsStoredProp(const TObject& AObject, const TPropInfo& AProp);
RTL_API bool IsStoredProp(const TObject& AObject, std::string_view APropName);

RTL_API String GetEnumName(const TEnumTypeInfo& AType, int AValue);
// The value of the name (case-insensitive), or -1.
RTL_API int GetEnumValue(const TEnumTypeInfo& AType, std::string_view AName) noexcept;
RTL_API String SetToString(const TEnumTypeInfo& AElementType, std::uint64_t ABits, bool ABrackets = false);
// Raises EPropertyConvertError naming an element the type does not have.
RTL_API std::uint64_t StringToSet(const TEnumTypeInfo& AElementType, std::string_view AValue);

}  // namespace sys::typinfo
