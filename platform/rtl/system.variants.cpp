// Variant: storage, conversions between the types and comparison.
#include "system.variants.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "system.sysutils.float.internal.hpp"
#include "system.sysutils.hpp"

namespace sys::variants {

using namespace sys::sysutils;

namespace {

// Converts a Variant's stored value to other types, manages its heap blocks, and compares two
// variants. The As methods and VarAsType go through TVariantAccess, which picks the storage field
// by the type tag and rounds, parses or scales as needed. A pair of types with no conversion
// raises a cast error, while a value that does not fit its target raises an overflow. Comparison
// settles Null, Empty, bytes and strings first, then compares numbers as exactly as their types
// allow. Long text and byte arrays live in reference-counted blocks.
[[noreturn]] void CastError(TVarType AFrom, TVarType ATo) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(AFrom) + ") into type (" +
                              VarTypeAsText(ATo) + ")");
}

// For values of a convertible type that do not fit the target; CastError covers types or text that
// cannot be converted at all.
[[noreturn]] void Overflow() {
  throw EVariantOverflowError("Variant overflow");
}

// Round half to even into int64, as the framework's Round; out of range overflows.
std::int64_t RoundToInt64(double AValue) {
  // Under the default rounding mode nearbyint resolves ties to even: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(AValue);
  // Written as a negated range test so that NaN, which fails both comparisons, also overflows. The
  // upper bound is exclusive because 2^63 itself does not fit in int64.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) Overflow();
  return static_cast<std::int64_t>(r);
}

// Rounds a scaled amount to a whole number in integer arithmetic, ties to even. If Scale is 10000,
// raw 25000 gives q 2 and r 5000, a tie with q even, so 2; raw 35000 gives 3, which is odd, so 4.
std::int64_t RoundCurrency(std::int64_t ARaw) {
  std::int64_t q = ARaw / Currency::Scale, r = ARaw % Currency::Scale;
  std::int64_t ar = r < 0 ? -r : r;
  // The direction comes from ARaw and not from q, since q is 0 for amounts between -1 and 1 and
  // has lost the sign.
  if (2 * ar > Currency::Scale || (2 * ar == Currency::Scale && (q & 1))) q += ARaw < 0 ? -1 : 1;
  return q;
}

// These types are all read through the Int64 field. varUInt64 is left out because it uses the
// UInt64 field and may exceed int64.
bool IsIntegerType(TVarType T) noexcept {
  switch (T) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads the storage of a Variant for the conversions below.
struct TVariantAccess {
  // These readers do not look at the type tag; the caller must have checked VarType first, as the
  // fields share storage.
  static std::int64_t Int(const Variant& V) noexcept { return V.FV.W.Int64; }
  static std::uint64_t UInt(const Variant& V) noexcept { return V.FV.W.UInt64; }
  static bool Bool(const Variant& V) noexcept { return V.FV.W.Bool; }
  static float Single(const Variant& V) noexcept { return V.FV.W.Single; }
  static double Dbl(const Variant& V) noexcept { return V.FV.W.Double; }
  static const detail::TVarBlock& Block(const Variant& V) noexcept { return *V.FV.W.Block; }

  // V as a signed integer for a conversion to ATarget (named in errors).
  static std::int64_t ToInt64(const Variant& V, TVarType ATarget) {
    TVarType t = V.VarType();
    if (IsIntegerType(t)) return V.FV.W.Int64;
    switch (t) {
      case varEmpty:
        return 0;
      case varBoolean:
        // True counts as -1 in numeric conversions, not 1.
        return V.FV.W.Bool ? -1 : 0;
      case varUInt64:
        // Tested before the cast, which would turn larger values negative.
        if (V.FV.W.UInt64 > static_cast<std::uint64_t>(INT64_MAX)) Overflow();
        return static_cast<std::int64_t>(V.FV.W.UInt64);
      case varSingle:
        return RoundToInt64(V.FV.W.Single);
      case varDouble:
      case varDate:
        return RoundToInt64(V.FV.W.Double);
      case varCurrency:
        return RoundCurrency(V.FV.W.Int64);
      case varUString: {
        std::int64_t i;
        // The integer parse comes first because a double cannot hold every integer above 2^53:
        // 9007199254740993 would lose its last digit. Text such as "2.5" then takes the float
        // route and rounds to 2. Text that parses to an infinity or NaN is a cast error, not an
        // overflow.
        if (TryStrToInt64(V.StringView(), i)) return i;
        double d;
        if (TryStrToFloat(V.StringView(), d) && std::isfinite(d)) return RoundToInt64(d);
        break;
      }
      default:
        break;
    }
    // Null, byte arrays and unreadable text end here.
    CastError(t, ATarget);
  }

  // Narrow integer targets share this path: convert to int64 first, then refuse what lies outside
  // the target's limits instead of wrapping.
  static std::int64_t ToRange(const Variant& V, TVarType ATarget, std::int64_t AMin, std::int64_t AMax) {
    std::int64_t i = ToInt64(V, ATarget);
    if (i < AMin || i > AMax) Overflow();
    return i;
  }

  static std::uint64_t ToUInt64(const Variant& V) {
    if (V.VarType() == varUInt64) return V.FV.W.UInt64;
    if (V.VarType() == varUString) {
      // Values above Int64's range are read as unsigned before anything else is tried.
      std::string_view s = V.StringView();
      std::size_t b = s.find_first_not_of(' ');
      // Only text starting with a digit after any spaces is tried as unsigned; signed or prefixed
      // forms are left to ToInt64.
      if (b != std::string_view::npos && s[b] >= '0' && s[b] <= '9') {
        std::uint64_t u = 0;
        auto res = std::from_chars(s.data() + b, s.data() + s.size(), u);
        // The whole rest of the text must be digits, so "12.5" is not cut to 12 but falls through
        // to the general conversion.
        if (res.ec == std::errc() && res.ptr == s.data() + s.size()) return u;
      }
    }
    // Handled here because ToInt64 would refuse values from 2^63 up, such as 1e19, which fit in
    // uint64.
    if (V.VarType() == varDouble || V.VarType() == varSingle) {
      double d = V.VarType() == varDouble ? V.FV.W.Double : V.FV.W.Single;
      double r = std::nearbyint(d);
      // NaN fails this test as well. A value of -0.4 passes, since it rounds to negative zero,
      // which compares equal to 0.
      if (!(r >= 0 && r < 18446744073709551616.0)) Overflow();
      return static_cast<std::uint64_t>(r);
    }
    std::int64_t i = ToInt64(V, varUInt64);
    if (i < 0) Overflow();
    return static_cast<std::uint64_t>(i);
  }

  static double ToDouble(const Variant& V, TVarType ATarget) {
    TVarType t = V.VarType();
    if (IsIntegerType(t)) return static_cast<double>(V.FV.W.Int64);
    switch (t) {
      case varEmpty:
        return 0;
      case varBoolean:
        return V.FV.W.Bool ? -1 : 0;
      case varUInt64:
        return static_cast<double>(V.FV.W.UInt64);
      case varSingle:
        return V.FV.W.Single;
      case varDouble:
      case varDate:
        return V.FV.W.Double;
      case varCurrency:
        return Currency::FromRaw(V.FV.W.Int64).ToDouble();
      case varUString: {
        double d;
        if (TryStrToFloat(V.StringView(), d)) return d;
        // Date text is accepted only when a date is wanted, and only after the number parse fails,
        // so numeric text is taken as the date's raw value.
        if (ATarget == varDate) {
          TDateTime dt;
          if (TryStrToDateTime(V.StringView(), dt)) return dt.Value;
        }
        break;
      }
      default:
        break;
    }
    CastError(t, ATarget);
  }

  static Currency ToCurrency(const Variant& V) {
    TVarType t = V.VarType();
    if (t == varCurrency) return Currency::FromRaw(V.FV.W.Int64);
    if (t == varUString) {
      Currency c;
      if (TryStrToCurr(V.StringView(), c)) return c;
      CastError(t, varCurrency);
    }
    // Whole numbers are scaled in integer arithmetic, because going through double would lose
    // digits of large values. The builtin reports a product that does not fit.
    if (IsIntegerType(t) || t == varBoolean || t == varEmpty || t == varUInt64) {
      std::int64_t raw;
      if (t == varUInt64 && V.FV.W.UInt64 > static_cast<std::uint64_t>(INT64_MAX)) Overflow();
      if (__builtin_mul_overflow(ToInt64(V, varCurrency), Currency::Scale, &raw)) Overflow();
      return Currency::FromRaw(raw);
    }
    double d = ToDouble(V, varCurrency);
    // Rounds to the nearest unit that Currency can store; the range test below also rejects NaN.
    double scaled = std::nearbyint(d * Currency::Scale);
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) Overflow();
    return Currency::FromRaw(static_cast<std::int64_t>(scaled));
  }

  static bool ToBoolean(const Variant& V) {
    TVarType t = V.VarType();
    // Currency needs no scaling here: its raw value is zero exactly when the amount is.
    if (IsIntegerType(t) || t == varCurrency) return V.FV.W.Int64 != 0;
    switch (t) {
      case varEmpty:
        return false;
      case varBoolean:
        return V.FV.W.Bool;
      case varUInt64:
        return V.FV.W.UInt64 != 0;
      case varSingle:
        return V.FV.W.Single != 0;
      case varDouble:
      case varDate:
        return V.FV.W.Double != 0;
      case varUString: {
        bool b;
        if (TryStrToBool(V.StringView(), b)) return b;
        break;
      }
      default:
        break;
    }
    CastError(t, varBoolean);
  }

  static String ToString(const Variant& V) {
    TVarType t = V.VarType();
    if (IsIntegerType(t)) return IntToStr(V.FV.W.Int64);
    switch (t) {
      case varEmpty:
        return String();
      case varBoolean:
        return BoolToStr(V.FV.W.Bool, true);
      case varUInt64:
        return UIntToStr(V.FV.W.UInt64);
      case varSingle: {
        String out;
        // The digits are taken from the float itself. Widened to double, 0.1f becomes
        // 0.10000000149..., and the extra digits would show in the text.
        if (!sysutils::detail::AppendNonFinite(out, V.FV.W.Single))
          sysutils::detail::AppendShortest(out, sysutils::detail::ShortestDigits(V.FV.W.Single));
        return out;
      }
      case varDouble:
        return FloatToStr(V.FV.W.Double);
      case varCurrency:
        return CurrToStr(Currency::FromRaw(V.FV.W.Int64));
      case varDate:
        return DateTimeToStr(TDateTime(V.FV.W.Double));
      case varUString:
        return String(V.StringView());
      default:
        CastError(t, varUString);
    }
  }
};

using A = TVariantAccess;

// The block is held by a unique_ptr until filled: a failing copy must not leak it.
void Variant::SetLong(std::string_view AValue) {
  auto block = std::make_unique<detail::TVarBlock>();
  block->Text.assign(AValue);
  // The type tag is set last, once the block is in place, so a failed copy never leaves the
  // variant marked as owning one. Previous contents are not released here.
  FV.W.Block = block.release();
  FV.W.Type = varUString;
}

Variant::Variant(String&& AValue) {
  // Text of up to kShortMax takes no block here, so a string variant may have none; that is why
  // the conversions read text through StringView and not Block.
  if (AValue.size() <= kShortMax) {
    SetShort(AValue);
    return;
  }
  FV.W.Block = new detail::TVarBlock;
  FV.W.Block->Text = std::move(AValue);
  FV.W.Type = varUString;
}

Variant::Variant(TBytes&& AValue) {
  FV.W.Block = new detail::TVarBlock;
  FV.W.Block->Bytes = std::move(AValue);
  FV.W.Type = varBytes;
}

Variant::Variant(const TBytes& AValue) {
  auto block = std::make_unique<detail::TVarBlock>();
  block->Bytes = AValue;
  FV.W.Block = block.release();
  FV.W.Type = varBytes;
}

void Variant::Release() noexcept {
  // Must be called only when the variant holds a block. fetch_sub returns the count before the
  // decrement, so 1 means this was the last reference. The acquire-release order makes other
  // threads' earlier use of the block visible before it is deleted.
  if (FV.W.Block->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete FV.W.Block;
}

bool Variant::AsBoolean() const {
  return A::ToBoolean(*this);
}
int Variant::AsInteger() const {
  return static_cast<int>(A::ToRange(*this, varInteger, INT32_MIN, INT32_MAX));
}
std::int64_t Variant::AsInt64() const {
  return A::ToInt64(*this, varInt64);
}
std::uint64_t Variant::AsUInt64() const {
  return A::ToUInt64(*this);
}
double Variant::ConvertToDouble() const {
  return A::ToDouble(*this, varDouble);
}
Currency Variant::AsCurrency() const {
  return A::ToCurrency(*this);
}
TDateTime Variant::AsDateTime() const {
  return TDateTime(A::ToDouble(*this, varDate));
}
String Variant::AsString() const {
  return A::ToString(*this);
}

TBytes Variant::AsBytes() const {
  // Returns a copy, so changes to the result do not touch the block, which other variants may
  // share.
  if (FV.W.Type == varBytes) return FV.W.Block->Bytes;
  if (FV.W.Type == varEmpty) return TBytes();
  CastError(FV.W.Type, varBytes);
}

bool VarIsOrdinal(const Variant& V) noexcept {
  return IsIntegerType(V.VarType()) || V.VarType() == varUInt64 || V.VarType() == varBoolean;
}

bool VarIsFloat(const Variant& V) noexcept {
  // Currency counts as a float here although it is stored as a scaled integer; dates count as
  // neither float nor ordinal.
  return V.VarType() == varSingle || V.VarType() == varDouble || V.VarType() == varCurrency;
}

bool VarIsNumeric(const Variant& V) noexcept {
  return VarIsOrdinal(V) || VarIsFloat(V);
}
bool VarIsStr(const Variant& V) noexcept {
  return V.VarType() == varUString;
}

String VarTypeAsText(TVarType AType) {
  // Indexed directly by type code, so the order is fixed and "$000F" fills the place of code 15.
  static const char* const names[] = {"Empty",    "Null",     "Smallint", "Integer",  "Single",   "Double",
                                      "Currency", "Date",     "OleStr",   "Dispatch", "Error",    "Boolean",
                                      "Variant",  "Unknown",  "Decimal",  "$000F",    "ShortInt", "Byte",
                                      "Word",     "Cardinal", "Int64",    "UInt64"};
  TVarType base = AType & varTypeMask;
  String name;
  // Codes past the table get a name of their own or four hex digits, so an unknown type still
  // yields readable error text.
  if (base < sizeof names / sizeof names[0])
    name = names[base];
  else if (base == 0x100)
    name = "String";
  else if (base == varUString)
    name = "UnicodeString";
  else
    name = "$" + IntToHex(static_cast<int>(base), 4);
  if (AType & varArray) name = "Array " + name;
  return name;
}

String VarToStr(const Variant& V) {
  // AsString raises for Null, so it is turned into an empty string first.
  return V.IsNull() ? String() : V.AsString();
}

String VarToStrDef(const Variant& V, const String& ADefault) {
  // Only Null takes the default; an Empty variant still converts to an empty string.
  return V.IsNull() ? ADefault : V.AsString();
}

TDateTime VarToDateTime(const Variant& V) {
  return V.AsDateTime();
}

Variant VarAsType(const Variant& V, TVarType AVarType) {
  // Covers Null to Null and types the switch below does not list, as long as no conversion is
  // needed.
  if (V.VarType() == AVarType) return V;
  switch (AVarType) {
    case varEmpty:
      return Variant();
    case varNull:
      return Null();
    case varSmallint:
      // The cast after the range check also selects the Variant constructor for the narrow type,
      // and with it the resulting type tag.
      return Variant(static_cast<short>(A::ToRange(V, AVarType, INT16_MIN, INT16_MAX)));
    case varInteger:
      return Variant(static_cast<int>(A::ToRange(V, AVarType, INT32_MIN, INT32_MAX)));
    case varShortInt:
      return Variant(static_cast<signed char>(A::ToRange(V, AVarType, INT8_MIN, INT8_MAX)));
    case varByte:
      return Variant(static_cast<unsigned char>(A::ToRange(V, AVarType, 0, UINT8_MAX)));
    case varWord:
      return Variant(static_cast<unsigned short>(A::ToRange(V, AVarType, 0, UINT16_MAX)));
    case varLongWord:
      return Variant(static_cast<unsigned>(A::ToRange(V, AVarType, 0, UINT32_MAX)));
    case varInt64:
      return Variant(static_cast<long long>(A::ToInt64(V, AVarType)));
    case varUInt64:
      if (V.IsNull()) CastError(varNull, varUInt64);
      return Variant(static_cast<unsigned long long>(A::ToUInt64(V)));
    case varSingle: {
      double d = A::ToDouble(V, AVarType);
      // A finite double beyond the largest float is refused, while infinities and NaN pass because
      // a float can hold them.
      if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) Overflow();
      return Variant(static_cast<float>(d));
    }
    case varDouble:
      return Variant(A::ToDouble(V, AVarType));
    case varCurrency:
      return Variant(A::ToCurrency(V));
    case varDate:
      return Variant(TDateTime(A::ToDouble(V, AVarType)));
    case varBoolean:
      return Variant(A::ToBoolean(V));
    case varUString:
      return Variant(A::ToString(V));
    case varBytes:
      return Variant(V.AsBytes());
    default:
      CastError(V.VarType(), AVarType);
  }
}

namespace {

TVariantRelationship Order(int ACmp) noexcept {
  return ACmp < 0 ? vrLessThan : ACmp > 0 ? vrGreaterThan : vrEqual;
}

template <class T>
TVariantRelationship Order(T AA, T AB) noexcept {
  // Yields equal when neither side is less, which would include NaN; CompareNumbers filters NaN
  // out before calling this.
  return AA < AB ? vrLessThan : AB < AA ? vrGreaterThan : vrEqual;
}

// An integer-valued variant as a 128-bit number (exact for every integer type and Boolean).
bool ExactInteger(const Variant& V, __int128& AValue) noexcept {
  TVarType t = V.VarType();
  if (IsIntegerType(t)) {
    // Signed and unsigned 64-bit values both fit in 128 bits, so -1 compares below the largest
    // UInt64 instead of being converted to it.
    AValue = A::Int(V);
  } else if (t == varUInt64) {
    AValue = A::UInt(V);
  } else if (t == varBoolean) {
    AValue = A::Bool(V) ? -1 : 0;
  } else {
    return false;
  }
  return true;
}

TVariantRelationship CompareNumbers(const Variant& AA, const Variant& AB) {
  // Two Booleans are compared as bool, so False is less than True; as the numbers 0 and -1 the
  // order would be reversed.
  if (AA.VarType() == varBoolean && AB.VarType() == varBoolean) return Order(A::Bool(AA), A::Bool(AB));
  __int128 ia = 0, ib = 0;
  bool intA = ExactInteger(AA, ia), intB = ExactInteger(AB, ib);
  if (intA && intB) return Order(ia, ib);
  bool curA = AA.VarType() == varCurrency, curB = AB.VarType() == varCurrency;
  // With at least one Currency and no floating-point side, both are brought to Currency's scale.
  // The product is formed in 128 bits, so even the largest integer cannot overflow.
  if ((curA || intA) && (curB || intB)) {
    __int128 ra = curA ? static_cast<__int128>(A::Int(AA)) : ia * Currency::Scale;
    __int128 rb = curB ? static_cast<__int128>(A::Int(AB)) : ib * Currency::Scale;
    return Order(ra, rb);
  }
  double da = A::ToDouble(AA, varDouble), db = A::ToDouble(AB, varDouble);
  // NaN has no order, so it is unequal to everything, itself included.
  if (da != da || db != db) return vrNotEqual;
  return Order(da, db);
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& AA, const Variant& AB) {
  TVarType ta = AA.VarType(), tb = AB.VarType();
  // Null is tested before Empty, so it equals only another Null and never the zero that Empty
  // stands for.
  if (ta == varNull || tb == varNull) return ta == tb ? vrEqual : vrNotEqual;
  if (ta == varEmpty || tb == varEmpty) {
    if (ta == tb) return vrEqual;
    // Empty stands for the zero of the other side's kind.
    const Variant& other = ta == varEmpty ? AB : AA;
    Variant zero = other.VarType() == varUString ? Variant("")
                   : other.VarType() == varBytes ? Variant(TBytes())
                                                 : Variant(0);
    // The substitute is not Empty, so the recursion goes one level deep. Each operand keeps its
    // side so that less and greater are not swapped.
    return ta == varEmpty ? VarCompareValue(zero, AB) : VarCompareValue(AA, zero);
  }
  if (ta == varBytes || tb == varBytes) {
    if (ta != tb) return vrNotEqual;
    const TBytes& ba = A::Block(AA).Bytes;
    const TBytes& bb = A::Block(AB).Bytes;
    std::size_t n = std::min(ba.size(), bb.size());
    // An empty array may have a null data pointer, which must not be passed to memcmp.
    int c = n ? std::memcmp(ba.data(), bb.data(), n) : 0;
    // When the common part matches, the shorter array sorts first: {1,2} is less than {1,2,0}.
    return c != 0 ? Order(c) : Order(ba.size(), bb.size());
  }
  if (ta == varUString && tb == varUString) return Order(CompareStr(AA.StringView(), AB.StringView()));
  if (ta == varUString || tb == varUString) {
    const Variant& s = ta == varUString ? AA : AB;
    double d;
    // Text against another type is compared as a number, so "10" is greater than 9. Text that is
    // not a number raises instead of counting as unequal.
    if (!TryStrToFloat(s.StringView(), d)) CastError(varUString, varDouble);
    return ta == varUString ? CompareNumbers(Variant(d), AB) : CompareNumbers(AA, Variant(d));
  }
  return CompareNumbers(AA, AB);
}

bool VarSameValue(const Variant& AA, const Variant& AB) {
  // Can raise like the comparison it calls, for example for "abc" against 1.
  return VarCompareValue(AA, AB) == vrEqual;
}

}  // namespace sys::variants
