// system.hpp: the base unit of the runtime. Strings, the object model (TObject and metaclasses),
// named enumerations, sets, events (code-and-data pairs) and the exception hierarchy.
//
// A class takes part in the object model with one line in its body and one block in its .cpp:
//
//   class DBRTL_API TField : public TComponent {
//     KQ_CLASS(TField, TComponent)
//     ...
//   };
//
//   KQ_CLASS_IMPL(TField) { AClass.Prop<&TField::GetFieldName, &TField::SetFieldName>("FieldName"); }
//
// The block runs once, on the first call of StaticClass(), and describes the published members
// (see system.typinfo.hpp). Nothing is registered by static constructors.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#define RTL_API __attribute__((visibility("default")))

namespace sys {

using String = std::string;  // UTF-8 text
using Byte = std::uint8_t;
using TBytes = std::vector<Byte>;

// Makes room for AMore more elements of AVector (or characters of a string), growing it
// geometrically: reserve(size() + 1) alone reallocates on every call and makes a loop of them
// quadratic. Used where nothing may fail after a change was made.
template <class V>
void ReserveMore(V& AVector, std::size_t AMore = 1) {
  const std::size_t need = AVector.size() + AMore;
  if (need > AVector.capacity())
    AVector.reserve(need > 2 * AVector.capacity() ? need : 2 * AVector.capacity());
}

class TObject;
class TClassRec;
using TClass = const TClassRec*;

namespace typinfo {
struct TClassTypeData;
template <class T>
class TClassBuilder;
}  // namespace typinfo
namespace classes {
class TComponent;
}

// The metaclass: one per class, built on first use and alive as long as the module that defines it.
class RTL_API TClassRec {
 public:
  using TComponentFactory = classes::TComponent* (*)(classes::TComponent* AOwner);

  TClassRec(const char* AName, TClass AParent, TComponentFactory AFactory,
            const typinfo::TClassTypeData* ATypeData) noexcept;
  ~TClassRec();
  TClassRec(const TClassRec&) = delete;
  TClassRec& operator=(const TClassRec&) = delete;

  const char* ClassName() const noexcept { return FName; }
  TClass ClassParent() const noexcept { return FParent; }
  bool InheritsFrom(TClass AClass) const noexcept;
  // The virtual component constructor; null for classes that are not instantiable components.
  TComponentFactory ComponentFactory() const noexcept { return FFactory; }
  // Published members, inherited ones first; never null.
  const typinfo::TClassTypeData& TypeData() const noexcept { return *FTypeData; }

 private:
  const char* FName;
  TClass FParent;
  TComponentFactory FFactory;
  const typinfo::TClassTypeData* FTypeData;
};

#define KQ_CLASS(Self, Base)                                                                      \
 public:                                                                                          \
  using inherited = Base;                                                                         \
  static ::sys::TClass StaticClass();                                                             \
  ::sys::TClass ClassType() const override {                                                      \
    return StaticClass();                                                                         \
  }                                                                                               \
                                                                                                  \
 private:                                                                                         \
  friend class ::sys::typinfo::TClassBuilder<Self>;                                               \
  /* module-private: only StaticClass() calls it (the attribute is moot in unnamed namespaces) */ \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wattributes\"")               \
      __attribute__((visibility("hidden"))) static void                                           \
      KqDescribe(::sys::typinfo::TClassBuilder<Self>& AClass);                                    \
  _Pragma("GCC diagnostic pop")                                                                   \
                                                                                                  \
      public:

#define KQ_CLASS_IMPL(Self)                                                                           \
  ::sys::TClass Self::StaticClass() {                                                                 \
    static const ::sys::TClassRec rec(#Self, Self::inherited::StaticClass(),                          \
                                      ::sys::typinfo::TClassBuilder<Self>::Factory(),                 \
                                      ::sys::typinfo::TClassBuilder<Self>::Build(&Self::KqDescribe)); \
    return &rec;                                                                                      \
  }                                                                                                   \
  void Self::KqDescribe([[maybe_unused]] ::sys::typinfo::TClassBuilder<Self>& AClass)

// The root of every class. Objects are not copyable; components are destroyed through Free().
class RTL_API TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();

  // Builds the class record on first use, which allocates; a failed build is tried again next time.
  static TClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  String ClassName() const { return ClassType()->ClassName(); }
  TClass ClassParent() const noexcept { return ClassType()->ClassParent(); }
  bool InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }
  template <class T>
  bool Is() const {
    return InheritsFrom(T::StaticClass());
  }

  // Runs while the object is still whole (every override reachable), before the C++ destructors.
  virtual void BeforeDestruction() {}
  // Two-phase destruction: BeforeDestruction(), then delete. The object is gone afterwards.
  void Free();

  // Published methods of the class: the code of the handler with that name, or null.
  const void* MethodAddress(std::string_view AName) const noexcept;
  // The name of the published method whose code is ACode, or an empty string.
  String MethodName(const void* ACode) const;
};

// Frees AObject (null is allowed) and clears the reference first, as the framework does.
template <class T>
void FreeAndNil(T*& AObject) {
  T* obj = AObject;
  AObject = nullptr;
  if (obj) obj->Free();
}

struct TFreeDeleter {
  void operator()(TObject* AObject) const {
    if (AObject) AObject->Free();
  }
};
// An object held without an owner component.
template <class T>
using TOwned = std::unique_ptr<T, TFreeDeleter>;

// ---------------------------------------------------------------------------------------------
// Enumerations with names. KQ_ENUM(TFieldKind, fkData, fkCalculated) declares a plain enum whose
// values keep the framework's names and whose names are known to the type-information API.

class RTL_API TEnumTypeInfo {
 public:
  // ANames is the comma-separated list as the enum declaration spells it.
  TEnumTypeInfo(const char* ATypeName, const char* ANames);
  const String& Name() const noexcept { return FName; }
  int Count() const noexcept { return static_cast<int>(FNames.size()); }
  // The name of value AValue, or an empty string when it is out of range.
  const String& NameOf(int AValue) const noexcept;
  // The value of the name (compared case-insensitively), or -1.
  int ValueOf(std::string_view AName) const noexcept;

 private:
  String FName;
  std::vector<String> FNames;
};

#define KQ_ENUM(Name, ...)                                       \
  enum Name : int { __VA_ARGS__ };                               \
  inline const ::sys::TEnumTypeInfo& KqEnumTypeInfo(Name*) {     \
    static const ::sys::TEnumTypeInfo info(#Name, #__VA_ARGS__); \
    return info;                                                 \
  }

RTL_API const TEnumTypeInfo& KqEnumTypeInfo(bool*);  // Boolean = (False, True)

template <class E>
const TEnumTypeInfo& EnumTypeInfo() {
  return KqEnumTypeInfo(static_cast<E*>(nullptr));
}

// A set of a named enumeration with at most 64 values, as the framework's `set of`.
template <class E>
class TSet {
 public:
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> AItems) noexcept {
    for (E item : AItems) Include(item);
  }
  static constexpr TSet FromBits(std::uint64_t ABits) noexcept {
    TSet s;
    s.FBits = ABits;
    return s;
  }
  constexpr std::uint64_t Bits() const noexcept { return FBits; }
  constexpr bool Contains(E AItem) const noexcept { return (FBits >> Bit(AItem)) & 1u; }
  constexpr TSet& Include(E AItem) noexcept {
    FBits |= std::uint64_t{1} << Bit(AItem);
    return *this;
  }
  constexpr TSet& Exclude(E AItem) noexcept {
    FBits &= ~(std::uint64_t{1} << Bit(AItem));
    return *this;
  }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr TSet operator+(TSet AOther) const noexcept { return FromBits(FBits | AOther.FBits); }
  constexpr TSet operator-(TSet AOther) const noexcept { return FromBits(FBits & ~AOther.FBits); }
  constexpr TSet operator*(TSet AOther) const noexcept { return FromBits(FBits & AOther.FBits); }
  constexpr bool operator==(const TSet&) const noexcept = default;

 private:
  static constexpr unsigned Bit(E AItem) noexcept { return static_cast<unsigned>(AItem) & 63u; }
  std::uint64_t FBits = 0;
};

// ---------------------------------------------------------------------------------------------
// Events. A TMethod is the framework's code-and-data pair. TEvent<void(A...)> wraps one with a
// typed call; its Code is a thunk made once per member function, so binding the same member
// function always gives the same Code (which is how form files name handlers).

struct TMethod {
  void* Code = nullptr;
  void* Data = nullptr;
  bool operator==(const TMethod&) const noexcept = default;
};

namespace detail {
template <auto M, class P = decltype(M)>
struct TMethodThunk;
template <auto M, class T, class R, class... A>
struct TMethodThunk<M, R (T::*)(A...)> {
  using Signature = R(A...);
  static R Call(void* AData, A... AArgs) { return (static_cast<T*>(AData)->*M)(std::forward<A>(AArgs)...); }
};
}  // namespace detail

template <class Sig>
class TEvent;

// Exported, so that a package can export the type information of an event type it declares.
template <class R, class... A>
class RTL_API TEvent<R(A...)> {
 public:
  using Signature = R(A...);
  using TThunk = R (*)(void*, A...);

  constexpr TEvent() noexcept = default;
  constexpr TEvent(std::nullptr_t) noexcept {}
  explicit constexpr TEvent(const TMethod& AMethod) noexcept : FMethod(AMethod) {}

  // Binds member function M of AObject: TEvent<...>::Bind<&TForm1::Button1Click>(form).
  template <auto M, class T>
  static TEvent Bind(T* AObject) noexcept {
    static_assert(std::is_same_v<typename detail::TMethodThunk<M>::Signature, Signature>,
                  "handler signature does not match the event");
    TThunk thunk = &detail::TMethodThunk<M>::Call;
    return TEvent(TMethod{reinterpret_cast<void*>(thunk), static_cast<void*>(AObject)});
  }

  constexpr bool Assigned() const noexcept { return FMethod.Code != nullptr; }
  explicit constexpr operator bool() const noexcept { return Assigned(); }
  constexpr const TMethod& Method() const noexcept { return FMethod; }
  bool operator==(const TEvent&) const noexcept = default;

  R operator()(A... AArgs) const {
    return reinterpret_cast<TThunk>(FMethod.Code)(FMethod.Data, std::forward<A>(AArgs)...);
  }

 private:
  TMethod FMethod;
};

// The code pointer a published method of T has as a handler: the same as Bind<M>() gives.
template <auto M>
void* MethodCode() noexcept {
  return reinterpret_cast<void*>(&detail::TMethodThunk<M>::Call);
}

using TNotifyEvent = TEvent<void(TObject* Sender)>;

// ---------------------------------------------------------------------------------------------
// Exceptions. Every exception of the framework derives from Exception and carries its Message.

class RTL_API Exception : public std::exception {
 public:
  explicit Exception(String AMessage) : FMessage(std::move(AMessage)) {}
  ~Exception() override;
  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String AMessage) { FMessage = std::move(AMessage); }
  const char* what() const noexcept override { return FMessage.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  String FMessage;
};

#define KQ_EXCEPTION(Api, Name, Base)                                 \
  class Api Name : public Base {                                      \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  };

KQ_EXCEPTION(RTL_API, EAbort, Exception)
KQ_EXCEPTION(RTL_API, EConvertError, Exception)
KQ_EXCEPTION(RTL_API, EInvalidCast, Exception)
KQ_EXCEPTION(RTL_API, EInvalidOperation, Exception)
KQ_EXCEPTION(RTL_API, EVariantError, Exception)
KQ_EXCEPTION(RTL_API, EMathError, Exception)
KQ_EXCEPTION(RTL_API, EOverflow, EMathError)
KQ_EXCEPTION(RTL_API, EOutOfMemory, Exception)
KQ_EXCEPTION(RTL_API, EListError, Exception)
KQ_EXCEPTION(RTL_API, EStringListError, EListError)
KQ_EXCEPTION(RTL_API, EComponentError, Exception)
KQ_EXCEPTION(RTL_API, EStreamError, Exception)
KQ_EXCEPTION(RTL_API, EFileStreamError, EStreamError)
KQ_EXCEPTION(RTL_API, EFOpenError, EFileStreamError)
KQ_EXCEPTION(RTL_API, EFCreateError, EFileStreamError)
KQ_EXCEPTION(RTL_API, EFilerError, EStreamError)
KQ_EXCEPTION(RTL_API, EReadError, EFilerError)
KQ_EXCEPTION(RTL_API, EWriteError, EFilerError)
KQ_EXCEPTION(RTL_API, EClassNotFound, EFilerError)
KQ_EXCEPTION(RTL_API, EParserError, Exception)
KQ_EXCEPTION(RTL_API, EPropertyError, Exception)
KQ_EXCEPTION(RTL_API, EPropertyConvertError, Exception)
KQ_EXCEPTION(RTL_API, EPackageError, Exception)

// Raises the silent exception, as the framework's Abort.
[[noreturn]] RTL_API void Abort();

// Case-insensitive comparison of identifiers (names of classes, components, properties, fields).
// Identifiers in this framework are ASCII; other bytes compare exactly.
RTL_API bool SameName(std::string_view A, std::string_view B) noexcept;
RTL_API std::size_t NameHash(std::string_view AName) noexcept;

// Hash and equality of unordered containers keyed by names, looked up by any string view.
struct TNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view AName) const noexcept { return NameHash(AName); }
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept { return SameName(A, B); }
};

}  // namespace sys

// ---------------------------------------------------------------------------------------------
// Money and time, the framework's basic value types.

namespace sys {

KQ_EXCEPTION(RTL_API, EZeroDivide, EMathError)

// A fixed-point amount: a 64-bit integer counting ten-thousandths, as the framework's Currency.
// Arithmetic is exact; overflow raises EOverflow rather than wrapping.
class RTL_API Currency {
 public:
  static constexpr std::int64_t Scale = 10000;

  constexpr Currency() noexcept = default;
  // Rounds to the nearest ten-thousandth (ties to even, as the FPU does); out of range raises EOverflow.
  explicit Currency(double AValue);
  static constexpr Currency FromRaw(std::int64_t ARaw) noexcept {
    Currency c;
    c.FRaw = ARaw;
    return c;
  }
  // A whole amount; out of range raises EOverflow.
  static Currency FromInt(std::int64_t AValue);

  constexpr std::int64_t Raw() const noexcept { return FRaw; }
  constexpr double ToDouble() const noexcept { return static_cast<double>(FRaw) / Scale; }

  Currency operator+(Currency AOther) const;
  Currency operator-(Currency AOther) const;
  Currency operator*(Currency AOther) const;  // rounded to ten-thousandths
  Currency operator/(Currency AOther) const;  // rounded; division by zero raises EZeroDivide
  Currency operator-() const;
  Currency& operator+=(Currency AOther) { return *this = *this + AOther; }
  Currency& operator-=(Currency AOther) { return *this = *this - AOther; }
  constexpr auto operator<=>(const Currency&) const noexcept = default;

 private:
  std::int64_t FRaw = 0;
};

// Days since 1899-12-30 with the time of day as the fraction. A distinct type, so that a date never
// passes for a plain number by accident (Variant and fields keep the two apart); it reads as a double.
// For dates before 1899-12-30 the fraction still counts forward into the day: -1.25 is 1899-12-29 06:00.
struct TDateTime {
  double Value = 0;
  constexpr TDateTime() noexcept = default;
  constexpr explicit TDateTime(double AValue) noexcept : Value(AValue) {}
  constexpr operator double() const noexcept { return Value; }
};

}  // namespace sys
