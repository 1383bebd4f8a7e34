// system.variants.hpp: Variant, the value type that holds any value a field or parameter can hold,
// with the framework's type codes, conversions and comparison.
//
// A Variant is 16 bytes. Scalars and strings of up to 13 bytes live inline, so the short texts of
// most fields cost no allocation; longer strings and byte arrays live in a shared immutable block,
// so copying a Variant never copies long text.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "system.hpp"

namespace sys::variants {

using TVarType = std::uint16_t;

// The framework's type codes. Strings are varUString; bytes are varArray | varByte.
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varBytes = varArray | varByte;

// A conversion that cannot be made; the message names both types.
KQ_EXCEPTION(RTL_API, EVariantTypeCastError, EVariantError)
// A value out of the range of the target type ("Variant overflow").
KQ_EXCEPTION(RTL_API, EVariantOverflowError, EVariantError)

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

namespace detail {
struct TVarBlock {
  std::atomic<long> Refs{1};
  String Text;
  TBytes Bytes;
};
}  // namespace detail

class RTL_API Variant {
 public:
  Variant() noexcept = default;
  Variant(bool AValue) noexcept {
    FV.W.Type = varBoolean;
    FV.W.Bool = AValue;
  }
  Variant(signed char AValue) noexcept {
    FV.W.Type = varShortInt;
    FV.W.Int64 = AValue;
  }
  Variant(short AValue) noexcept {
    FV.W.Type = varSmallint;
    FV.W.Int64 = AValue;
  }
  Variant(int AValue) noexcept {
    FV.W.Type = varInteger;
    FV.W.Int64 = AValue;
  }
  Variant(long AValue) noexcept {
    FV.W.Type = varInt64;
    FV.W.Int64 = AValue;
  }
  Variant(long long AValue) noexcept {
    FV.W.Type = varInt64;
    FV.W.Int64 = AValue;
  }
  Variant(unsigned char AValue) noexcept {
    FV.W.Type = varByte;
    FV.W.Int64 = AValue;
  }
  Variant(unsigned short AValue) noexcept {
    FV.W.Type = varWord;
    FV.W.Int64 = AValue;
  }
  Variant(unsigned AValue) noexcept {
    FV.W.Type = varLongWord;
    FV.W.Int64 = AValue;
  }
  Variant(unsigned long AValue) noexcept {
    FV.W.Type = varUInt64;
    FV.W.UInt64 = AValue;
  }
  Variant(unsigned long long AValue) noexcept {
    FV.W.Type = varUInt64;
    FV.W.UInt64 = AValue;
  }
  Variant(float AValue) noexcept {
    FV.W.Type = varSingle;
    FV.W.Single = AValue;
  }
  Variant(double AValue) noexcept {
    FV.W.Type = varDouble;
    FV.W.Double = AValue;
  }
  Variant(Currency AValue) noexcept {
    FV.W.Type = varCurrency;
    FV.W.Int64 = AValue.Raw();
  }
  Variant(TDateTime AValue) noexcept {
    FV.W.Type = varDate;
    FV.W.Double = AValue.Value;
  }
  Variant(std::string_view AValue) {
    if (AValue.size() <= kShortMax)
      SetShort(AValue);
    else
      SetLong(AValue);
  }
  Variant(const String& AValue) : Variant(std::string_view(AValue)) {}
  Variant(String&& AValue);
  Variant(const char* AValue) : Variant(std::string_view(AValue ? AValue : "")) {}
  Variant(const TBytes& AValue);
  Variant(TBytes&& AValue);
  Variant(char) = delete;            // a character is not a number: use a string
  Variant(std::nullptr_t) = delete;  // use Null() or Unassigned()
  template <class T, std::enable_if_t<!std::is_same_v<T, char>, int> = 0>
  Variant(T*) = delete;  // no pointers (they would become Booleans)
  Variant(char* AValue) : Variant(static_cast<const char*>(AValue)) {}

  Variant(const Variant& AOther) noexcept {
    Move(FV, AOther.FV);
    if (HasBlock()) FV.W.Block->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  Variant(Variant&& AOther) noexcept {
    Move(FV, AOther.FV);
    AOther.FV.W.Type = varEmpty;
  }
  Variant& operator=(const Variant& AOther) noexcept {
    Variant tmp(AOther);
    Swap(tmp);
    return *this;
  }
  Variant& operator=(Variant&& AOther) noexcept {
    if (this != &AOther) {
      if (HasBlock()) Release();
      Move(FV, AOther.FV);
      AOther.FV.W.Type = varEmpty;
    }
    return *this;
  }
  ~Variant() {
    if (HasBlock()) Release();
  }
  void Swap(Variant& AOther) noexcept {
    TStore t;
    Move(t, FV);
    Move(FV, AOther.FV);
    Move(AOther.FV, t);
  }

  static Variant MakeNull() noexcept {
    Variant v;
    v.FV.W.Type = varNull;
    return v;
  }

  TVarType VarType() const noexcept { return FV.W.Type == kInlineString ? varUString : FV.W.Type; }
  bool IsNull() const noexcept { return FV.W.Type == varNull; }
  bool IsEmpty() const noexcept { return FV.W.Type == varEmpty; }
  // Null or Empty.
  bool IsNullOrEmpty() const noexcept { return FV.W.Type <= varNull; }
  void Clear() noexcept { *this = Variant(); }

  // Conversions as the framework makes them. Empty gives 0, '', False or no bytes; Null and other
  // impossible conversions raise EVariantTypeCastError "Could not convert variant of type (X) into
  // type (Y)"; a value out of range raises EVariantOverflowError. Booleans are -1 and 0 as numbers;
  // floats round to integers half to even; strings are read with the sysutils rules.
  bool AsBoolean() const;
  int AsInteger() const;
  std::int64_t AsInt64() const;
  std::uint64_t AsUInt64() const;
  double AsDouble() const { return FV.W.Type == varDouble ? FV.W.Double : ConvertToDouble(); }
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  String AsString() const;
  TBytes AsBytes() const;

  // The text of a string variant without copying it; empty for other types.
  std::string_view StringView() const noexcept {
    if (FV.W.Type == kInlineString) return std::string_view(FV.S.Chars, FV.S.Length);
    return FV.W.Type == varUString ? std::string_view(FV.W.Block->Text) : std::string_view();
  }

 private:
  static constexpr std::size_t kShortMax = 13;
  // The stored code of an inline string (VarType gives varUString); varUString itself marks a
  // string in a block.
  static constexpr TVarType kInlineString = 0x4000 | varUString;

  // The storage: the type code first in both views, so either view can read it whatever was
  // stored last.
  struct TWide {
    TVarType Type;
    union {
      bool Bool;
      std::int64_t Int64;  // every signed and small unsigned integer, and the raw Currency
      std::uint64_t UInt64 = 0;
      float Single;
      double Double;  // also varDate
      detail::TVarBlock* Block;
    };
  };
  struct TShort {
    TVarType Type;  // kInlineString
    unsigned char Length;
    char Chars[kShortMax];
  };
  union TStore {
    TWide W{};
    TShort S;
  };

  // Copies the storage so that no load is wider than the store that wrote its bytes (such a load
  // stalls until the store retires, and copies are on the hot path of every field read): scalars
  // go as type code and 8-byte value, the two views stored; an inline string is read as two 8-byte
  // halves and stored whole, so that a later read of any of its bytes is served from that store.
  static void Move(TStore& ADest, const TStore& ASource) noexcept {
    if (ASource.W.Type == kInlineString) {
      std::uint64_t lo, hi;
      std::memcpy(&lo, reinterpret_cast<const char*>(&ASource), 8);
      std::memcpy(&hi, reinterpret_cast<const char*>(&ASource) + 8, 8);
      StoreShort(ADest, lo, hi);
    } else {
      ADest.W.Type = ASource.W.Type;
      ADest.W.UInt64 = ASource.W.UInt64;
    }
  }
  static void StoreShort(TStore& ADest, std::uint64_t ALo, std::uint64_t AHi) noexcept {
    // Kept in general registers first, so that the compiler cannot fold the two 8-byte loads
    // into one 16-byte load.
    asm("" : "+r"(ALo), "+r"(AHi));
    typedef std::uint64_t TPair __attribute__((vector_size(16)));
    const TPair whole = {ALo, AHi};
    std::memcpy(reinterpret_cast<char*>(&ADest), &whole, 16);
  }
  static std::uint64_t Load8(const char* AFrom) noexcept {
    std::uint64_t v;
    std::memcpy(&v, AFrom, 8);
    return v;
  }
  static std::uint64_t Load4(const char* AFrom) noexcept {
    std::uint32_t v;
    std::memcpy(&v, AFrom, 4);
    return v;
  }
  // Builds the inline string in two registers (little-endian: type code, length, then the bytes;
  // zeros after them) and stores it whole. The bytes are read with loads that stay inside AValue.
  void SetShort(std::string_view AValue) noexcept {
    static_assert(kShortMax == 13 && sizeof(TShort) == 16 && std::endian::native == std::endian::little);
    const std::size_t n = AValue.size();
    const char* p = AValue.data();
    std::uint64_t a = 0, b = 0;  // bytes 0..7 and 8..12
    if (n > 8) {
      a = Load8(p);
      b = Load8(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
      a = Load4(p) | Load4(p + n - 4) << (8 * (n - 4));
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) |
          std::uint64_t(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2)) |
          std::uint64_t(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
    }
    StoreShort(FV, kInlineString | std::uint64_t(n) << 16 | a << 24, a >> 40 | b << 24);
  }
  void SetLong(std::string_view AValue);
  double ConvertToDouble() const;
  bool HasBlock() const noexcept { return FV.W.Type == varUString || FV.W.Type == varBytes; }
  void Release() noexcept;
  friend struct TVariantAccess;  // the conversions read the storage

  TStore FV;
};
static_assert(sizeof(Variant) == 16);

inline Variant Null() noexcept {
  return Variant::MakeNull();
}
inline Variant Unassigned() noexcept {
  return Variant();
}

inline TVarType VarType(const Variant& V) noexcept {
  return V.VarType();
}
inline bool VarIsNull(const Variant& V) noexcept {
  return V.IsNull();
}
inline bool VarIsEmpty(const Variant& V) noexcept {
  return V.IsEmpty();
}
inline bool VarIsClear(const Variant& V) noexcept {
  return V.IsEmpty();
}
RTL_API bool VarIsOrdinal(const Variant& V) noexcept;  // integers and Boolean
RTL_API bool VarIsFloat(const Variant& V) noexcept;    // Single, Double, Currency
RTL_API bool VarIsNumeric(const Variant& V) noexcept;  // ordinal or float
RTL_API bool VarIsStr(const Variant& V) noexcept;
// The framework's name of a type code: "Integer", "UnicodeString", "Array Byte", ...
RTL_API String VarTypeAsText(TVarType AType);

// The text of V; '' for Null.
RTL_API String VarToStr(const Variant& V);
// The text of V, or ADefault for Null.
RTL_API String VarToStrDef(const Variant& V, const String& ADefault);
RTL_API TDateTime VarToDateTime(const Variant& V);
// V converted to AVarType (one of the codes above), with the conversions of the As... accessors.
RTL_API Variant VarAsType(const Variant& V, TVarType AVarType);

// Numbers (integers, floats, currency, dates and Booleans) compare by value across types, strings
// byte-wise (code point order), a string with a number as numbers. Null equals only Null, Empty only
// Empty or a zero/empty value; otherwise vrNotEqual. Byte arrays compare lexicographically.
// A string that is not a number compared with a number raises EVariantTypeCastError.
RTL_API TVariantRelationship VarCompareValue(const Variant& A, const Variant& B);
// Equal values: VarCompareValue gives vrEqual.
RTL_API bool VarSameValue(const Variant& A, const Variant& B);

inline bool operator==(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == vrEqual;
}
inline bool operator<(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == vrLessThan;
}
inline bool operator>(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == vrGreaterThan;
}
inline bool operator<=(const Variant& A, const Variant& B) {
  TVariantRelationship r = VarCompareValue(A, B);
  return r == vrLessThan || r == vrEqual;
}
inline bool operator>=(const Variant& A, const Variant& B) {
  TVariantRelationship r = VarCompareValue(A, B);
  return r == vrGreaterThan || r == vrEqual;
}

}  // namespace sys::variants
