// datasnap.dbclient.expr.cpp: lexer, parser, type checking and evaluation of Filter expressions.
#include <chrono>
#include <cmath>
#include <ctime>

#include "datasnap.dbclient.expr.internal.hpp"
#include "datasnap.dbclient.text.internal.hpp"
#include "datasnap.dspacket.text.internal.hpp"

namespace datasnap::dbclient::engine {

// ---------------------------------------------------------------------------------------------
// Dates

namespace {

using dspacket::text::DaysFromCivil;
// Day number of the TDateTime zero date in DaysFromCivil's own count; subtracting it turns a civil
// day into days since 1899-12-30.
constexpr std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);
// Expressions compute dates in the stored domain: milliseconds since 0001-01-01 00:00 (a date's
// day number times a day; a time alone is its milliseconds since midnight), exact in a double.
constexpr double kMSecsPerDay = 86400000.0;
// In this count 0001-01-01 is day 1, so the smallest valid date is stored as 86400000 and a time
// alone stays below one day.
constexpr std::int64_t kDateDelta = 693594;  // day number of 1899-12-30

// Builds a stored value from a civil date plus milliseconds into the day. The sum stays in 64-bit
// integers until the final cast: 1900-01-01 06:00 is day 2 after the epoch, so (2 + 693594) *
// 86400000 + 21600000 = 59926716000000.
double NativeMs(std::int64_t AYear, int AMonth, int ADay, std::int64_t AMs) noexcept {
  return static_cast<double>(
      (DaysFromCivil(AYear, static_cast<unsigned>(AMonth), static_cast<unsigned>(ADay)) - kEpoch +
       kDateDelta) *
          86400000 +
      AMs);
}

// Checks a literal's date before NativeMs casts its parts to unsigned. The month must be tested
// before the table lookup, which indexes with m - 1. February gains a day in 2000 but not in 1900.
bool ValidDate(int y, int m, int d) noexcept {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

// Gives a TDateTime: whole days since 1899-12-30 with the time as a fraction of a day. The parts
// are not range-checked here.
double EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec) noexcept {
  const double days = static_cast<double>(
      DaysFromCivil(AYear, static_cast<unsigned>(AMonth), static_cast<unsigned>(ADay)) - kEpoch);
  const double time = (((AHour * 60.0 + AMin) * 60.0 + ASec) * 1000.0 + AMSec) / 86400000.0;
  // Before the epoch the fraction still counts forward through the day, so it is subtracted:
  // 1899-12-29 06:00 is day -1 with time 0.25, giving -1.25. DecodeDateTime reverses this by
  // taking the absolute fraction.
  return days >= 0 ? days + time : days - time;
}

TDateParts DecodeDateTime(double ADateTime) noexcept {
  // As the framework: the date is the truncated value, the time the absolute fraction.
  const double whole = std::trunc(ADateTime);
  // Rounds rather than truncates, so a fraction that is slightly low in binary still lands on its
  // intended millisecond.
  std::int64_t ms = std::llround(std::fabs(ADateTime - whole) * 86400000.0);
  std::int64_t z = static_cast<std::int64_t>(whole) + kEpoch;
  // Rounding can reach a full day, which would decode as hour 24. The carry moves away from zero,
  // as the number itself does when rounded: 1.99999999999 becomes day 2 at 00:00 and
  // -1.99999999999 becomes day -2 at 00:00.
  if (ms >= 86400000) {
    ms -= 86400000;
    z += ADateTime >= 0 ? 1 : -1;
  }
  std::int64_t y;
  unsigned m, d;
  dspacket::text::CivilFromDays(z, y, m, d);
  TDateParts p{};
  p.Year = static_cast<int>(y);
  p.Month = static_cast<int>(m);
  p.Day = static_cast<int>(d);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Min = static_cast<int>(ms / 60000 % 60);
  p.Sec = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  return p;
}

namespace expr {

TDateParts DecodeNative(double AMs) noexcept {
  // Rounds to whole milliseconds first, so that the division and remainder below work on exact
  // integers.
  const std::int64_t total = std::llround(AMs);
  const std::int64_t days = total / 86400000 - kDateDelta;
  return DecodeDateTime(static_cast<double>(days) + static_cast<double>(total % 86400000) / kMSecsPerDay);
}

// Static type of a node, fixed while parsing. Date covers date, time and date-time values alike,
// since all of them are computed in milliseconds.
enum class TType : std::uint8_t { Bool, Int, Float, Str, Date };

bool IsNumeric(TType t) noexcept {
  return t == TType::Int || t == TType::Float;
}

// What a node needs to read a row. It is passed into each evaluation, so the tree itself is not
// tied to a row.
struct TCtx {
  TRowRef Row;
  const TRecordLayout* L;
};

// Every node answers in the accessor of its type (numeric nodes also in Num); each returns false
// for null. Computed strings live in the node's own buffer, valid until its next evaluation.
struct TNode {
  // Decides which accessor a parent may call. The parser checks types while building, so
  // evaluation does not report mismatches.
  TType Type;
  // 1-based position in the filter text, used in error messages.
  std::size_t Pos;
  TNode(TType AType, std::size_t APos) : Type(AType), Pos(APos) {}
  virtual ~TNode() = default;
  // The defaults answer "unknown". A node overrides just the accessors its types need, and asking
  // for another one looks like null instead of raising an error.
  virtual bool Bool(const TCtx&, bool&) const { return false; }
  virtual bool Int(const TCtx&, std::int64_t&) const { return false; }
  virtual bool Num(const TCtx&, double&) const { return false; }
  virtual bool Str(const TCtx&, std::string_view&) const { return false; }
  // The parser casts a node to TConst with static_cast when this is true, so a different class
  // must not return true here.
  virtual bool IsConst() const noexcept { return false; }
};
using PNode = std::unique_ptr<TNode>;

// ----- constants and fields

struct TConst final : TNode {
  bool B = false;
  std::int64_t I = 0;
  // Value of Float constants and, in stored milliseconds, of Date constants. The parser also fills
  // it for Int constants, but Num reads those from I.
  double F = 0;
  sys::String S;
  using TNode::TNode;
  bool Bool(const TCtx&, bool& v) const override { return v = B, true; }
  bool Int(const TCtx&, std::int64_t& v) const override { return v = I, true; }
  bool Num(const TCtx&, double& v) const override {
    v = Type == TType::Int ? static_cast<double>(I) : F;
    return true;
  }
  // The view points into S, so it lasts as long as the node and S is unchanged.
  bool Str(const TCtx&, std::string_view& v) const override { return v = S, true; }
  bool IsConst() const noexcept override { return true; }
};

// Reads a column of the current row. Each accessor tests for null before touching the slot and
// reports null as unknown.
struct TField final : TNode {
  std::uint32_t Col;
  TColumnKind Kind;
  TField(TType t, std::size_t p, std::uint32_t c, TColumnKind k) : TNode(t, p), Col(c), Kind(k) {}
  bool Null(const TCtx& c) const noexcept { return TRecordLayout::IsNull(c.Row.Data, Col); }
  bool Bool(const TCtx& c, bool& v) const override {
    if (Null(c)) return false;
    v = c.L->Get<std::uint8_t>(c.Row.Data, Col) != 0;
    return true;
  }
  bool Int(const TCtx& c, std::int64_t& v) const override {
    if (Null(c)) return false;
    // The slot width follows Kind. MakeField gives type Int to Int32 and Int64 columns and no
    // others, so the second branch is the 32-bit case.
    v = Kind == TColumnKind::Int64 ? c.L->Get<std::int64_t>(c.Row.Data, Col)
                                   : c.L->Get<std::int32_t>(c.Row.Data, Col);
    return true;
  }
  bool Num(const TCtx& c, double& v) const override {
    if (Null(c)) return false;
    // Brings the date kinds to the common millisecond domain. Time slots already hold
    // milliseconds, Date slots hold day numbers and must be scaled, and DateTime is read unchanged
    // as a double.
    switch (Kind) {
      case TColumnKind::Int32:
      case TColumnKind::Time:
        v = c.L->Get<std::int32_t>(c.Row.Data, Col);
        break;
      case TColumnKind::Date:
        // The factor is a double, so the product is not computed in 32 bits, where even day 25
        // would overflow.
        v = c.L->Get<std::int32_t>(c.Row.Data, Col) * kMSecsPerDay;
        break;
      case TColumnKind::Int64:
        v = static_cast<double>(c.L->Get<std::int64_t>(c.Row.Data, Col));
        break;
      default:
        v = c.L->Get<double>(c.Row.Data, Col);
        break;
    }
    return true;
  }
  bool Str(const TCtx& c, std::string_view& v) const override {
    if (Null(c)) return false;
    // Blob bytes are viewed as text without copying. The pointer is used without a test, so this
    // relies on the null check above and on a non-null column having its blob.
    if (Kind == TColumnKind::Blob) {
      const sys::TBytes* b = c.L->GetBlob(c.Row, Col);
      v = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    } else {
      v = c.L->GetText(c.Row, Col);
    }
    return true;
  }
};

// ----- logic

struct TNot final : TNode {
  PNode A;
  TNot(std::size_t p, PNode a) : TNode(TType::Bool, p), A(std::move(a)) {}
  // Unknown stays unknown under negation, so "not (F = 1)" does not match a row where F is null.
  bool Bool(const TCtx& c, bool& v) const override {
    if (!A->Bool(c, v)) return false;
    v = !v;
    return true;
  }
};

// Three-valued AND and OR in one node. A side that equals IsAnd leaves the outcome to the other
// side; a side that differs from it settles the result alone.
struct TAndOr final : TNode {
  PNode A, B;
  bool IsAnd;
  TAndOr(std::size_t p, PNode a, PNode b, bool isAnd)
      : TNode(TType::Bool, p), A(std::move(a)), B(std::move(b)), IsAnd(isAnd) {}
  bool Bool(const TCtx& c, bool& v) const override {
    bool a = false, b = false;
    const bool ak = A->Bool(c, a);
    if (ak && a != IsAnd) return v = a, true;  // false and ..., true or ...
    // The right side is evaluated even when the left is unknown, because it may still decide: null
    // and false is false, null or true is true, while null and true stays unknown.
    const bool bk = B->Bool(c, b);
    if (bk && b != IsAnd) return v = b, true;
    if (!ak || !bk) return false;
    // Both sides are known and equal to IsAnd here: true and true gives true, false or false gives
    // false.
    return v = IsAnd, true;
  }
};

// Turns "unknown" into a known answer by calling the accessor of the operand's type and keeping
// just its success flag. Computed operands count too: "A / 0 is null" is true, since division by
// zero is unknown.
struct TIsNull final : TNode {
  PNode A;
  bool Negate;
  TIsNull(std::size_t p, PNode a, bool neg) : TNode(TType::Bool, p), A(std::move(a)), Negate(neg) {}
  bool Bool(const TCtx& c, bool& v) const override {
    bool known;
    switch (A->Type) {
      case TType::Bool: {
        bool x;
        known = A->Bool(c, x);
        break;
      }
      case TType::Str: {
        std::string_view x;
        known = A->Str(c, x);
        break;
      }
      default: {
        double x;
        known = A->Num(c, x);
        break;
      }
    }
    // For "is null" Negate is false, so an unknown operand gives true; for "is not null" the same
    // test gives the opposite.
    v = known == Negate;
    return true;
  }
};

// ----- comparison

enum class TCmp : std::uint8_t { Eq, Ne, Lt, Gt, Le, Ge };

// Maps a three-way result, negative, zero or positive, to the operator, so text, numbers, booleans
// and dates share one set of rules.
bool Holds(TCmp op, int c) noexcept {
  switch (op) {
    case TCmp::Eq:
      return c == 0;
    case TCmp::Ne:
      return c != 0;
    case TCmp::Lt:
      return c < 0;
    case TCmp::Gt:
      return c > 0;
    case TCmp::Le:
      return c <= 0;
    case TCmp::Ge:
      return c >= 0;
  }
  return false;
}

template <class T>
int Three(T a, T b) noexcept {
  // Needs just operator<. For bool, false sorts below true.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// General comparison of two expressions. Looking at A's type is enough for text and booleans,
// because Comparable has made sure that B has the same type or that both are numeric. A null on
// either side makes the result unknown, so "F <> 1" skips null rows.
struct TCompare final : TNode {
  PNode A, B;
  TCmp Op;
  bool CaseInsensitive;
  TCompare(std::size_t p, PNode a, PNode b, TCmp op, bool ci)
      : TNode(TType::Bool, p), A(std::move(a)), B(std::move(b)), Op(op), CaseInsensitive(ci) {}
  bool Bool(const TCtx& c, bool& v) const override {
    int r;
    if (A->Type == TType::Str) {
      std::string_view a, b;
      if (!A->Str(c, a) || !B->Str(c, b)) return false;
      r = CaseInsensitive ? CompareTextCI(a, b) : CompareText(a, b);
    } else if (A->Type == TType::Bool) {
      bool a, b;
      if (!A->Bool(c, a) || !B->Bool(c, b)) return false;
      r = Three(a, b);
    } else if (A->Type == TType::Int && B->Type == TType::Int) {
      std::int64_t a, b;
      if (!A->Int(c, a) || !B->Int(c, b)) return false;
      r = Three(a, b);
    } else {
      double a, b;
      if (!A->Num(c, a) || !B->Num(c, b)) return false;
      r = Three(a, b);
    }
    v = Holds(Op, r);
    return true;
  }
};

// A column against a constant: the common case, read straight from the slot in one call.
template <class T>
struct TCompareColumn final : TNode {
  std::uint32_t Col;
  // T has to match the slot type that Get<T> reads. MakeCompare pairs Int32 columns with
  // std::int32_t, Int64 with std::int64_t, and Float and DateTime with double.
  T K;
  TCmp Op;
  TCompareColumn(std::size_t p, std::uint32_t col, T k, TCmp op)
      : TNode(TType::Bool, p), Col(col), K(k), Op(op) {}
  bool Bool(const TCtx& c, bool& v) const override {
    // Same answer as TCompare for a null column: unknown, whatever the operator.
    if (TRecordLayout::IsNull(c.Row.Data, Col)) return false;
    v = Holds(Op, Three(c.L->Get<T>(c.Row.Data, Col), K));
    return true;
  }
};

// The text counterpart of TCompareColumn, used for String columns. K is the node's own copy, so it
// does not depend on the filter text after parsing.
struct TCompareText final : TNode {
  std::uint32_t Col;
  sys::String K;
  TCmp Op;
  bool CaseInsensitive;
  TCompareText(std::size_t p, std::uint32_t col, sys::String k, TCmp op, bool ci)
      : TNode(TType::Bool, p), Col(col), K(std::move(k)), Op(op), CaseInsensitive(ci) {}
  bool Bool(const TCtx& c, bool& v) const override {
    if (TRecordLayout::IsNull(c.Row.Data, Col)) return false;
    const std::string_view a = c.L->GetText(c.Row, Col);
    v = Holds(Op, CaseInsensitive ? CompareTextCI(a, K) : CompareText(a, K));
    return true;
  }
};

// `Name = 'abc*'`: the framework's partial compare, a prefix match.
struct TPrefix final : TNode {
  PNode A;
  sys::String Prefix;  // folded when case-insensitive
  bool Negate, CaseInsensitive;
  // Mutable because evaluation is const yet needs room for folded text. Several nodes keep such
  // buffers, so one expression must not be evaluated by two threads at once.
  mutable sys::String Buf;
  TPrefix(std::size_t p, PNode a, sys::String prefix, bool neg, bool ci)
      : TNode(TType::Bool, p), A(std::move(a)), Prefix(std::move(prefix)), Negate(neg), CaseInsensitive(ci) {}
  bool Bool(const TCtx& c, bool& v) const override {
    std::string_view a;
    if (!A->Str(c, a)) return false;
    if (CaseInsensitive) {
      Buf.clear();
      // Folds just the head of a long value. Case folding can change the byte length of UTF-8
      // text, hence the margin: a 3-byte prefix folds at most 14 bytes of the value.
      FoldCase(a.substr(0, std::min(a.size(), Prefix.size() * 2 + 8)), Buf);
      a = Buf;
    }
    // A value shorter than the prefix yields a shorter piece and so does not match. An empty
    // prefix, from the literal '*', matches every non-null value.
    v = (a.substr(0, Prefix.size()) == Prefix) != Negate;
    return true;
  }
};

// LIKE with % (any run) and _ (one code point), matched on code points.
bool LikeMatch(std::string_view s, std::string_view p) {
  // Greedy matching that goes back to the latest % only. starP is the pattern position after that
  // %, and starS is the text position up to which it has absorbed text; npos means no % has been
  // met.
  std::size_t si = 0, pi = 0, starP = std::string_view::npos, starS = 0;
  auto step = [](std::string_view t, std::size_t i) {
    std::size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // The UTF-8 lead byte gives the length of the sequence. The min below keeps a sequence cut off
    // at the end of the text from stepping past it.
    if (c >= 0xC0) n = c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : 2);
    return std::min(t.size(), i + n);
  };
  while (si < s.size()) {
    // Wildcards are tested before literal characters, so % and _ in a pattern have no literal
    // form. The % first absorbs nothing.
    if (pi < p.size() && p[pi] == '%') {
      starP = ++pi;
      starS = si;
    } else if (pi < p.size() && p[pi] == '_') {
      si = step(s, si);
      pi = step(p, pi);
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++si;
      ++pi;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the latest % absorbs one more code point and the rest is tried again. For
      // 'abxbc' like 'a%bc', the b matches but x fails against c; the % then takes b, then x, and
      // the final bc matches.
      pi = starP;
      si = starS = step(s, starS);
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  // Once the text is used up, just trailing % signs may remain: 'ab' matches 'ab%' but not 'abc'.
  return pi == p.size();
}

struct TLike final : TNode {
  PNode A, Pattern;
  bool Negate, CaseInsensitive;
  // Two buffers, because the folded text and the folded pattern are both in use during the match.
  mutable sys::String BufA, BufP;
  TLike(std::size_t p, PNode a, PNode pat, bool neg, bool ci)
      : TNode(TType::Bool, p), A(std::move(a)), Pattern(std::move(pat)), Negate(neg), CaseInsensitive(ci) {}
  bool Bool(const TCtx& c, bool& v) const override {
    std::string_view a, p;
    // A null text or a null pattern gives unknown, for "not like" as well.
    if (!A->Str(c, a) || !Pattern->Str(c, p)) return false;
    if (CaseInsensitive) {
      BufA.clear();
      FoldCase(a, BufA);
      a = BufA;
      if (!Pattern->IsConst()) {  // constant patterns are folded when compiling
        BufP.clear();
        FoldCase(p, BufP);
        p = BufP;
      }
    }
    v = LikeMatch(a, p) != Negate;
    return true;
  }
};

// Membership as a series of equality tests with SQL null rules. The parser requires at least one
// item, so Items is not empty.
struct TIn final : TNode {
  PNode A;
  std::vector<PNode> Items;
  bool Negate, CaseInsensitive;
  TIn(std::size_t p, PNode a, std::vector<PNode> items, bool neg, bool ci)
      : TNode(TType::Bool, p), A(std::move(a)), Items(std::move(items)), Negate(neg), CaseInsensitive(ci) {}
  bool Bool(const TCtx& c, bool& v) const override {
    // Remembers an item that could not be compared. A later hit still wins: "1 in (F, 1)" is true
    // with F null, but "5 in (F, 1)" is unknown, and so is its "not in" form.
    bool unknown = false;
    for (const PNode& item : Items) {
      // Goes through TCompare directly, so a trailing * in a list item is compared literally and
      // is not a prefix match. Both operands must be released before eq goes out of scope, or its
      // destructor would delete nodes that A and Items still own.
      TCompare eq(Pos, nullptr, nullptr, TCmp::Eq, CaseInsensitive);
      bool r;
      bool known;
      // Compare without owning: borrow the operands for the duration of the call.
      eq.A.reset(A.get());
      eq.B.reset(item.get());
      known = eq.Bool(c, r);
      (void)eq.A.release();
      (void)eq.B.release();
      if (!known) {
        unknown = true;
      } else if (r) {
        return v = !Negate, true;
      }
    }
    if (unknown) return false;
    return v = Negate, true;
  }
};

// ----- arithmetic

enum class TArith : std::uint8_t { Add, Sub, Mul, Div };

// MakeArith has already checked the operand types and chosen Type. The accessors below rely on
// that and do not check again.
struct TArithmetic final : TNode {
  PNode A, B;
  TArith Op;
  mutable sys::String Buf;
  TArithmetic(TType t, std::size_t p, PNode a, PNode b, TArith op)
      : TNode(t, p), A(std::move(a)), B(std::move(b)), Op(op) {}
  bool Int(const TCtx& c, std::int64_t& v) const override {
    std::int64_t a, b;
    if (!A->Int(c, a) || !B->Int(c, b)) return false;
    bool overflow = false;
    switch (Op) {
      case TArith::Add:
        overflow = __builtin_add_overflow(a, b, &v);
        break;
      case TArith::Sub:
        overflow = __builtin_sub_overflow(a, b, &v);
        break;
      // Multiplication is what remains: "/" gives a Float node, which is not asked for an Int.
      default:
        overflow = __builtin_mul_overflow(a, b, &v);
        break;
    }
    return !overflow;  // an overflowing result is unknown rather than wrong
  }
  bool Num(const TCtx& c, double& v) const override {
    // Integer nodes compute through Int even when a double is wanted, so an overflow is unknown in
    // both accessors.
    if (Type == TType::Int) {
      std::int64_t i;
      if (!Int(c, i)) return false;
      v = static_cast<double>(i);
      return true;
    }
    double a, b;
    if (!A->Num(c, a) || !B->Num(c, b)) return false;
    // Dates: a number added or subtracted counts days; date - date is a number of days.
    if (A->Type == TType::Date || B->Type == TType::Date) {
      // Scales the plain number from days to milliseconds: adding 1 to a date adds 86400000, and
      // adding 0.5 adds twelve hours.
      if (A->Type != TType::Date) a *= kMSecsPerDay;
      if (B->Type != TType::Date) b *= kMSecsPerDay;
      // MakeArith lets just + and - through for dates, so anything but Add is a subtraction.
      v = Op == TArith::Add ? a + b : a - b;
      // The result is not a date when two dates were subtracted. A gap of 172800000 ms is then
      // returned as 2 days.
      if (Type != TType::Date) v /= kMSecsPerDay;
      return std::isfinite(v);
    }
    switch (Op) {
      case TArith::Add:
        v = a + b;
        break;
      case TArith::Sub:
        v = a - b;
        break;
      case TArith::Mul:
        v = a * b;
        break;
      case TArith::Div:
        if (b == 0) return false;  // division by zero is unknown, as in SQL
        v = a / b;
        break;
    }
    // A result too large for a double becomes infinity and is reported as unknown, in line with
    // integer overflow.
    return std::isfinite(v);
  }
  bool Str(const TCtx& c, std::string_view& v) const override {
    std::string_view a, b;
    if (!A->Str(c, a) || !B->Str(c, b)) return false;
    // The operands' views may point into the buffers of the child nodes. Each node has its own
    // Buf, so nested concatenations do not overwrite one another.
    Buf.assign(a);
    Buf.append(b);
    v = Buf;
    return true;
  }
};

struct TNegate final : TNode {
  PNode A;
  // The type is read in the base initializer, which runs before the member initializer moves a
  // away; afterwards a would be null.
  TNegate(std::size_t p, PNode a) : TNode(a->Type, p), A(std::move(a)) {}
  bool Int(const TCtx& c, std::int64_t& v) const override {
    std::int64_t a;
    // INT64_MIN has no positive counterpart in 64 bits, so its negation is unknown instead of
    // overflowing.
    if (!A->Int(c, a) || a == INT64_MIN) return false;
    v = -a;
    return true;
  }
  bool Num(const TCtx& c, double& v) const override {
    if (!A->Num(c, v)) return false;
    v = -v;
    return true;
  }
};

// ----- functions

enum class TFunc : std::uint8_t {
  Upper,
  Lower,
  Trim,
  TrimLeft,
  TrimRight,
  Substring,
  // The functions from here on become TDateFunc nodes; those above become TTextFunc nodes.
  Year,
  Month,
  Day,
  Hour,
  Minute,
  Second,
  GetDate,
  Date,
  Time
};

// Text functions. Upper and Lower write to Buf, while the trims and Substring return a view into
// their argument's text and so stay valid just as long as that text does. ParseFunction has
// checked the number and types of Args.
struct TTextFunc final : TNode {
  TFunc F;
  std::vector<PNode> Args;
  mutable sys::String Buf;
  TTextFunc(std::size_t p, TFunc f, std::vector<PNode> args)
      : TNode(TType::Str, p), F(f), Args(std::move(args)) {}
  bool Str(const TCtx& c, std::string_view& v) const override {
    std::string_view a;
    if (!Args[0]->Str(c, a)) return false;
    // Strips spaces and control characters. The unsigned cast matters: as signed chars, UTF-8
    // bytes from 0x80 up would be negative and would be trimmed too.
    auto space = [](char ch) { return static_cast<unsigned char>(ch) <= ' '; };
    switch (F) {
      case TFunc::Upper:
        Buf.clear();
        UpperCase(a, Buf);
        v = Buf;
        return true;
      case TFunc::Lower:
        Buf.clear();
        LowerCase(a, Buf);
        v = Buf;
        return true;
      case TFunc::Trim:
      case TFunc::TrimLeft:
      case TFunc::TrimRight:
        if (F != TFunc::TrimRight)
          while (!a.empty() && space(a.front())) a.remove_prefix(1);
        if (F != TFunc::TrimLeft)
          while (!a.empty() && space(a.back())) a.remove_suffix(1);
        v = a;
        return true;
      default: {  // Substring(s, start[, length]): 1-based, in code points
        // INT64_MAX stands for "no length given" and is kept out of the arithmetic below.
        std::int64_t start, len = INT64_MAX;
        if (!Args[1]->Int(c, start)) return false;
        if (Args.size() > 2 && !Args[2]->Int(c, len)) return false;
        // Positions before the text use up part of the length: Substring(s, -1, 4) covers
        // positions -1 to 2, so len becomes 4 - 1 - 1 = 2 and start becomes 1.
        if (start < 1) {
          len = len == INT64_MAX ? len : len + start - 1;
          start = 1;
        }
        // An empty range is a known empty string, not null.
        if (len <= 0) {
          v = {};
          return true;
        }
        // Converts a code point count to a byte offset. In 'héllo', start 3 skips two code points,
        // which are three bytes. The offset must not exceed the size of a, as remove_prefix
        // requires.
        const std::size_t from = CodePointOffset(a, static_cast<std::size_t>(start - 1));
        a.remove_prefix(from);
        // Measured in the text that is left after the prefix is gone, so len counts from start.
        if (len != INT64_MAX) a = a.substr(0, CodePointOffset(a, static_cast<std::size_t>(len)));
        v = a;
        return true;
      }
    }
  }
};

// Current local time as a stored value.
double Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Taken from the same instant as the seconds above, so the two parts belong together.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // tm counts years from 1900 and months from 0, hence the corrections.
  return NativeMs(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + static_cast<std::int64_t>(ms));
}

// Date functions. Year to Second have type Int, while Date, Time and GetDate have type Date and
// answer through Num.
struct TDateFunc final : TNode {
  TFunc F;
  PNode A;  // none for GetDate
  TDateFunc(TType t, std::size_t p, TFunc f, PNode a) : TNode(t, p), F(f), A(std::move(a)) {}
  bool Int(const TCtx& c, std::int64_t& v) const override {
    double d;
    if (!A->Num(c, d)) return false;
    const TDateParts p = DecodeNative(d);
    switch (F) {
      case TFunc::Year:
        v = p.Year;
        break;
      case TFunc::Month:
        v = p.Month;
        break;
      case TFunc::Day:
        v = p.Day;
        break;
      case TFunc::Hour:
        v = p.Hour;
        break;
      case TFunc::Minute:
        v = p.Min;
        break;
      // Just the six part functions have type Int, so Second is the one left.
      default:
        v = p.Sec;
        break;
    }
    return true;
  }
  bool Num(const TCtx& c, double& v) const override {
    if (Type == TType::Int) {
      std::int64_t i;
      if (!Int(c, i)) return false;
      v = static_cast<double>(i);
      return true;
    }
    // Must come before A is used, as A is null for GetDate. The clock is read at each evaluation,
    // so rows of one pass can see different times.
    if (F == TFunc::GetDate) return v = Now(), true;
    double d;
    if (!A->Num(c, d)) return false;
    // Floor finds the start of the day, and what remains is the time. A time alone is less than
    // one day, so Date gives 0 for it and Time returns it unchanged.
    const double day = std::floor(d / kMSecsPerDay) * kMSecsPerDay;
    v = F == TFunc::Date ? day : d - day;
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Lexer and parser

enum class TTok : std::uint8_t { End, Ident, Name, Str, Int, Float, Op };

// Name is a bracketed field name and Ident a bare word. They are kept apart so that [and] or
// [year] is a column, not a keyword or function.
struct TToken {
  TTok Kind = TTok::End;
  std::size_t Pos = 0;  // 1-based
  sys::String Text;     // identifier, name, string value, number text, operator
};

// Recursive descent with one token of lookahead, building typed nodes as it goes. From loosest to
// tightest the levels are or, and, not, comparison, + and -, * and /, sign, operand. It keeps
// references to its arguments and must not outlive them.
class TParser {
 public:
  TParser(std::string_view AText, const TRecordLayout& ALayout, TFilterExprOptions AOptions,
          const TExprResolver& AResolve, std::vector<std::uint32_t>& AColumns)
      : FText(AText), FLayout(ALayout), FOpt(AOptions), FResolve(AResolve), FColumns(AColumns) {
    // Loads the first token; the parse methods expect FTok to be the next unread token.
    Advance();
  }

  PNode ParseCondition() {
    PNode root = ParseOr();
    // Anything left after a complete condition is an error: in "A = 1 B" it is reported at B.
    if (FTok.Kind != TTok::End) Fail("expected an operator", FTok.Pos);
    // A filter must yield true or false, so "1 + 2" is rejected although it parses.
    if (root->Type != TType::Bool) Fail("expected a condition", root->Pos);
    return root;
  }

 private:
  // Callers depend on [[noreturn]]: ParsePrimary has no break after it in its cases, and MakeArith
  // would otherwise go on with an unset result type.
  [[noreturn]] static void Fail(const sys::String& AWhat, std::size_t APos) {
    throw EFilterExpression("Incorrectly formed filter expression: " + AWhat + " at position " +
                            std::to_string(APos));
  }

  bool IsKeyword(std::string_view AWord) const {
    return FTok.Kind == TTok::Ident && sys::SameName(FTok.Text, AWord);
  }
  bool IsOp(std::string_view AOp) const { return FTok.Kind == TTok::Op && FTok.Text == AOp; }
  void Expect(std::string_view AOp) {
    if (!IsOp(AOp)) Fail("expected '" + sys::String(AOp) + "'", FTok.Pos);
    Advance();
  }

  // Reads the next token into FTok and leaves FAt just behind it. At the end of the text it gives
  // an End token whose position is one past the last character.
  void Advance() {
    std::size_t i = FAt;
    while (i < FText.size() && static_cast<unsigned char>(FText[i]) <= ' ') ++i;
    FTok = TToken{};
    FTok.Pos = i + 1;
    if (i >= FText.size()) {
      FAt = i;
      return;
    }
    const char ch = FText[i];
    // Bytes from 0x80 up count as letters, so UTF-8 names can be written without brackets.
    auto identChar = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
             static_cast<unsigned char>(c) >= 0x80;
    };
    if (ch == '\'') {
      FTok.Kind = TTok::Str;
      ++i;
      for (;;) {
        if (i >= FText.size()) Fail("unterminated string", FTok.Pos);
        // A doubled quote stands for one quote: 'O''Neil' gives O'Neil. A single quote ends the
        // literal.
        if (FText[i] == '\'') {
          if (i + 1 < FText.size() && FText[i + 1] == '\'') {
            FTok.Text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        FTok.Text.push_back(FText[i++]);
      }
    } else if (ch == '[') {
      FTok.Kind = TTok::Name;
      // A bracketed name runs to the first ']' and may hold spaces or operators, but not ']'
      // itself.
      const std::size_t close = FText.find(']', i + 1);
      if (close == std::string_view::npos) Fail("expected ']'", FText.size() + 1);
      FTok.Text.assign(FText.substr(i + 1, close - i - 1));
      if (FTok.Text.empty()) Fail("expected a field name", i + 2);
      i = close + 1;
    } else if ((ch >= '0' && ch <= '9') ||
               (ch == '.' && i + 1 < FText.size() && FText[i + 1] >= '0' && FText[i + 1] <= '9')) {
      FTok.Kind = TTok::Int;
      while (i < FText.size() && FText[i] >= '0' && FText[i] <= '9') FTok.Text.push_back(FText[i++]);
      // Digits after the point are optional, so "5." is a Float, as is ".5".
      if (i < FText.size() && FText[i] == '.') {
        FTok.Kind = TTok::Float;
        FTok.Text.push_back(FText[i++]);
        while (i < FText.size() && FText[i] >= '0' && FText[i] <= '9') FTok.Text.push_back(FText[i++]);
      }
      if (i < FText.size() && (FText[i] == 'e' || FText[i] == 'E')) {
        // Looks ahead with j and takes the exponent only if a digit follows. In "1e" the e stays
        // unread and the check below rejects the number.
        std::size_t j = i + 1;
        if (j < FText.size() && (FText[j] == '+' || FText[j] == '-')) ++j;
        if (j < FText.size() && FText[j] >= '0' && FText[j] <= '9') {
          FTok.Kind = TTok::Float;
          FTok.Text.append(FText.substr(i, j - i));
          i = j;
          while (i < FText.size() && FText[i] >= '0' && FText[i] <= '9') FTok.Text.push_back(FText[i++]);
        }
      }
      // Stops "12abc" from being read as a number followed by a name.
      if (i < FText.size() && identChar(FText[i])) Fail("invalid number", FTok.Pos);
    } else if (identChar(ch)) {
      FTok.Kind = TTok::Ident;
      while (i < FText.size() && identChar(FText[i])) FTok.Text.push_back(FText[i++]);
    } else {
      FTok.Kind = TTok::Op;
      // Tried before single characters, or "<=" would be read as "<" and "=". "!=" is stored as
      // "<>", so the parser knows one spelling.
      static constexpr std::string_view kTwo[] = {"<>", "<=", ">=", "!="};
      for (std::string_view two : kTwo)
        if (FText.substr(i, 2) == two) {
          FTok.Text.assign(two == "!=" ? "<>" : two);
          i += 2;
          FAt = i;
          return;
        }
      if (std::string_view("=<>+-*/(),").find(ch) == std::string_view::npos)
        Fail("unexpected character '" + sys::String(1, ch) + "'", FTok.Pos);
      FTok.Text.assign(1, ch);
      ++i;
    }
    FAt = i;
  }

  PNode ParseOr() {
    PNode left = ParseAnd();
    while (IsKeyword("or")) {
      const std::size_t pos = FTok.Pos;
      Advance();
      PNode right = ParseAnd();
      // Types are checked only once an operator is present. Without one, the value passes through
      // with its own type, which is how function arguments and parentheses can hold numbers, text
      // or dates.
      CheckBool(*left, pos);
      CheckBool(*right, pos);
      left = std::make_unique<TAndOr>(pos, std::move(left), std::move(right), false);
    }
    return left;
  }

  PNode ParseAnd() {
    PNode left = ParseNot();
    while (IsKeyword("and")) {
      const std::size_t pos = FTok.Pos;
      Advance();
      PNode right = ParseNot();
      CheckBool(*left, pos);
      CheckBool(*right, pos);
      left = std::make_unique<TAndOr>(pos, std::move(left), std::move(right), true);
    }
    return left;
  }

  PNode ParseNot() {
    if (IsKeyword("not")) {
      const std::size_t pos = FTok.Pos;
      Advance();
      // The operand may itself start with "not", and it includes a whole comparison: "not A = 1"
      // means not (A = 1).
      PNode a = ParseNot();
      CheckBool(*a, pos);
      return std::make_unique<TNot>(pos, std::move(a));
    }
    return ParseComparison();
  }

  static void CheckBool(const TNode& ANode, std::size_t APos) {
    if (ANode.Type != TType::Bool) Fail("expected a condition", ANode.Pos ? ANode.Pos : APos);
  }

  // Parses at most one comparison. In "A = B = C" the second "=" is left over and is reported as
  // an error. Without any comparison the value is returned as it is, so a boolean column can be a
  // condition.
  PNode ParseComparison() {
    PNode left = ParseAdditive();
    const std::size_t pos = FTok.Pos;
    static constexpr std::pair<std::string_view, TCmp> kOps[] = {{"=", TCmp::Eq},  {"<>", TCmp::Ne},
                                                                 {"<", TCmp::Lt},  {">", TCmp::Gt},
                                                                 {"<=", TCmp::Le}, {">=", TCmp::Ge}};
    for (const auto& [text, op] : kOps)
      if (IsOp(text)) {
        Advance();
        PNode right = ParseAdditive();
        return MakeCompare(std::move(left), std::move(right), op, pos);
      }
    if (IsKeyword("is")) {
      Advance();
      bool negate = false;
      if (IsKeyword("not")) {
        negate = true;
        Advance();
      }
      if (!IsKeyword("null")) Fail("expected 'null'", FTok.Pos);
      Advance();
      return std::make_unique<TIsNull>(pos, std::move(left), negate);
    }
    bool negate = false;
    if (IsKeyword("not")) {
      negate = true;
      Advance();
      // After an operand, "not" can just introduce "not like" or "not in".
      if (!IsKeyword("like") && !IsKeyword("in")) Fail("expected 'like' or 'in'", FTok.Pos);
    }
    if (IsKeyword("like")) {
      Advance();
      PNode pattern = ParseAdditive();
      if (left->Type != TType::Str || pattern->Type != TType::Str) Fail("type mismatch", pos);
      // Folding once here saves doing it per row. TLike::Bool skips constant patterns for this
      // reason, so both places must change together.
      if (FOpt.CaseInsensitive && pattern->IsConst()) {
        auto& k = static_cast<TConst&>(*pattern);
        sys::String folded;
        FoldCase(k.S, folded);
        k.S = std::move(folded);
      }
      return std::make_unique<TLike>(pos, std::move(left), std::move(pattern), negate, FOpt.CaseInsensitive);
    }
    if (IsKeyword("in")) {
      Advance();
      Expect("(");
      std::vector<PNode> items;
      for (;;) {
        PNode item = ParseAdditive();
        // Takes the type from the left side, so text literals work as dates: D in ('2020-01-01',
        // '2020-02-01').
        items.push_back(Coerce(std::move(item), left->Type, pos));
        Comparable(*left, *items.back(), pos);
        if (IsOp(",")) {
          Advance();
          continue;
        }
        Expect(")");
        break;
      }
      return std::make_unique<TIn>(pos, std::move(left), std::move(items), negate, FOpt.CaseInsensitive);
    }
    return left;
  }

  // A string literal standing for a date or number takes that type; anything else stays.
  PNode Coerce(PNode ANode, TType ATarget, std::size_t APos) {
    // Text aimed at a boolean is left alone too, so Comparable then reports the mismatch.
    if (!ANode->IsConst() || ANode->Type != TType::Str || ATarget == TType::Str || ATarget == TType::Bool)
      return ANode;
    auto& k = static_cast<TConst&>(*ANode);
    auto out = std::make_unique<TConst>(ATarget, k.Pos);
    if (ATarget == TType::Date) {
      if (!ParseDate(k.S, out->F)) Fail("invalid date '" + k.S + "'", k.Pos);
      return out;
    }
    const char* b = k.S.c_str();
    char* e = nullptr;
    // strtoll and strtod set errno on a range error but do not clear it, so it is reset first.
    errno = 0;
    if (ATarget == TType::Int) {
      out->I = std::strtoll(b, &e, 10);
      out->F = static_cast<double>(out->I);
    } else {
      out->F = std::strtod(b, &e);
    }
    // The whole text must be a number in range. The empty string needs its own test, since the end
    // pointer is then at the terminator and looks like success.
    if (k.S.empty() || *e != '\0' || errno) Fail("type mismatch", APos);
    return out;
  }

  // Operands need the same type, except that Int and Float may be mixed.
  static void Comparable(const TNode& A, const TNode& B, std::size_t APos) {
    const bool ok = (A.Type == B.Type) || (IsNumeric(A.Type) && IsNumeric(B.Type));
    if (!ok) Fail("type mismatch", APos);
  }

  // Builds the cheapest node that gives the right answer: a prefix match, a direct column test, or
  // the general TCompare.
  PNode MakeCompare(PNode A, PNode B, TCmp AOp, std::size_t APos) {
    // Either side may be the literal, so both '2020-01-01' = D and D = '2020-01-01' work. The
    // second call sees A with its converted type.
    A = Coerce(std::move(A), B->Type, APos);
    B = Coerce(std::move(B), A->Type, APos);
    Comparable(*A, *B, APos);
    // The framework's partial compare: `field = 'abc*'` matches every value starting with abc.
    if (!FOpt.NoPartialCompare && A->Type == TType::Str && B->IsConst() &&
        (AOp == TCmp::Eq || AOp == TCmp::Ne)) {
      auto& k = static_cast<TConst&>(*B);
      // Must come before the column shortcuts, or TCompareText would compare the * literally. It
      // applies to a literal on the right and a star at its end.
      if (!k.S.empty() && k.S.back() == '*') {
        sys::String prefix = k.S.substr(0, k.S.size() - 1);
        if (FOpt.CaseInsensitive) {
          sys::String folded;
          FoldCase(prefix, folded);
          prefix = std::move(folded);
        }
        return std::make_unique<TPrefix>(APos, std::move(A), std::move(prefix), AOp == TCmp::Ne,
                                         FOpt.CaseInsensitive);
      }
    }
    // The shortcut needs the column on the left and the constant on the right; "5 = F" takes the
    // general path.
    if (auto* f = dynamic_cast<TField*>(A.get()); f && B->IsConst()) {
      const auto& k = static_cast<const TConst&>(*B);
      switch (f->Kind) {
        case TColumnKind::Int32:
          // A constant outside 32 bits would change value in the cast. Such a comparison goes to
          // TCompare, which works in 64 bits, so an Int32 column is less than 3000000000 in every
          // non-null row.
          if (B->Type == TType::Int && k.I >= INT32_MIN && k.I <= INT32_MAX)
            return std::make_unique<TCompareColumn<std::int32_t>>(APos, f->Col,
                                                                  static_cast<std::int32_t>(k.I), AOp);
          break;
        case TColumnKind::Int64:
          if (B->Type == TType::Int)
            return std::make_unique<TCompareColumn<std::int64_t>>(APos, f->Col, k.I, AOp);
          break;
        case TColumnKind::Float:
        case TColumnKind::DateTime:
          return std::make_unique<TCompareColumn<double>>(APos, f->Col,
                                                          B->Type == TType::Int ? double(k.I) : k.F, AOp);
        case TColumnKind::String:
          return std::make_unique<TCompareText>(APos, f->Col, k.S, AOp, FOpt.CaseInsensitive);
        // Date columns, for one, need TField::Num to scale their day numbers to milliseconds, so
        // they stay with TCompare.
        default:
          break;
      }
    }
    return std::make_unique<TCompare>(APos, std::move(A), std::move(B), AOp, FOpt.CaseInsensitive);
  }

  PNode ParseAdditive() {
    PNode left = ParseMultiplicative();
    while (IsOp("+") || IsOp("-")) {
      const std::size_t pos = FTok.Pos;
      const TArith op = IsOp("+") ? TArith::Add : TArith::Sub;
      Advance();
      PNode right = ParseMultiplicative();
      // The tree so far becomes the left operand, so 10 - 3 - 2 is (10 - 3) - 2 = 5.
      left = MakeArith(std::move(left), std::move(right), op, pos);
    }
    return left;
  }

  PNode ParseMultiplicative() {
    PNode left = ParseUnary();
    while (IsOp("*") || IsOp("/")) {
      const std::size_t pos = FTok.Pos;
      const TArith op = IsOp("*") ? TArith::Mul : TArith::Div;
      Advance();
      PNode right = ParseUnary();
      left = MakeArith(std::move(left), std::move(right), op, pos);
    }
    return left;
  }

  // Picks the result type and rejects combinations that have no meaning. Text literals are not
  // converted here, so a date plus '1' is a type mismatch.
  PNode MakeArith(PNode A, PNode B, TArith AOp, std::size_t APos) {
    const TType a = A->Type, b = B->Type;
    TType result;
    if (a == TType::Str && b == TType::Str && AOp == TArith::Add) {
      result = TType::Str;
    } else if (a == TType::Date || b == TType::Date) {
      if (!(a == TType::Date || IsNumeric(a)) || !(b == TType::Date || IsNumeric(b)))
        Fail("type mismatch", APos);
      // date ± number is a date; date - date is a number of days; nothing else applies to dates.
      if (AOp == TArith::Add && !(a == TType::Date && b == TType::Date))
        result = TType::Date;
      else if (AOp == TArith::Sub && a == TType::Date)
        result = b == TType::Date ? TType::Float : TType::Date;
      else
        Fail("type mismatch", APos);
    } else if (!IsNumeric(a) || !IsNumeric(b)) {
      Fail("type mismatch", APos);
    } else if (a == TType::Int && b == TType::Int && AOp != TArith::Div) {
      result = TType::Int;
    } else {
      // Division gives a Float even for two integers: 7 / 2 is 3.5.
      result = TType::Float;
    }
    return std::make_unique<TArithmetic>(result, APos, std::move(A), std::move(B), AOp);
  }

  PNode ParseUnary() {
    if (IsOp("-")) {
      const std::size_t pos = FTok.Pos;
      Advance();
      PNode a = ParseUnary();
      if (a->Type != TType::Int && a->Type != TType::Float) Fail("type mismatch", pos);
      if (auto* k = dynamic_cast<TConst*>(a.get())) {
        if (k->I == INT64_MIN) Fail("invalid number", pos);
        k->I = -k->I;
        k->F = -k->F;
        k->Pos = pos;
        return a;
      }
      return std::make_unique<TNegate>(pos, std::move(a));
    }
    if (IsOp("+")) {
      Advance();
      return ParseUnary();
    }
    return ParsePrimary();
  }

  // Parses a literal, field, function call or parenthesized expression and moves past it.
  PNode ParsePrimary() {
    // A copy, because Advance overwrites FTok while the text and position are still needed.
    const TToken tok = FTok;
    switch (tok.Kind) {
      case TTok::End:
        Fail("expected an operand", tok.Pos);
      case TTok::Str: {
        Advance();
        auto k = std::make_unique<TConst>(TType::Str, tok.Pos);
        k->S = tok.Text;
        return k;
      }
      case TTok::Int: {
        Advance();
        auto k = std::make_unique<TConst>(TType::Int, tok.Pos);
        errno = 0;
        k->I = std::strtoll(tok.Text.c_str(), nullptr, 10);
        // An integer too large for 64 bits becomes a Float. This happens before any sign is
        // applied, so -9223372036854775808 is a Float as well.
        if (errno) {
          k->Type = TType::Float;
          k->F = std::strtod(tok.Text.c_str(), nullptr);
        } else {
          k->F = static_cast<double>(k->I);
        }
        return k;
      }
      case TTok::Float: {
        Advance();
        auto k = std::make_unique<TConst>(TType::Float, tok.Pos);
        k->F = std::strtod(tok.Text.c_str(), nullptr);
        // strtod returns infinity for something like 1e999, which is refused here.
        if (!std::isfinite(k->F)) Fail("invalid number", tok.Pos);
        return k;
      }
      case TTok::Name:
        Advance();
        return MakeField(tok.Text, tok.Pos);
      case TTok::Op:
        if (tok.Text == "(") {
          Advance();
          // Parentheses restart at the loosest level and keep the inner type, so they can hold a
          // condition or a value, as in (A + 1) * 2.
          PNode inner = ParseOr();
          Expect(")");
          return inner;
        }
        Fail("expected an operand", tok.Pos);
      case TTok::Ident:
        break;
    }
    // These words cannot be operands, so "F = null" is an error and "F is null" must be used. A
    // column with such a name needs brackets.
    static constexpr std::string_view kReserved[] = {"and", "or", "not", "is", "null", "like", "in"};
    for (std::string_view word : kReserved)
      if (sys::SameName(tok.Text, word)) Fail("expected an operand", tok.Pos);
    Advance();
    if (sys::SameName(tok.Text, "true") || sys::SameName(tok.Text, "false")) {
      auto k = std::make_unique<TConst>(TType::Bool, tok.Pos);
      k->B = sys::SameName(tok.Text, "true");
      return k;
    }
    // The parenthesis tells a function from a column of the same name: Year(D) is a call, Year
    // alone a field.
    if (IsOp("(")) return ParseFunction(tok);
    return MakeField(tok.Text, tok.Pos);
  }

  // Entered with "(" as the current token. AName refers to the caller's copy, so it survives the
  // calls to Advance.
  PNode ParseFunction(const TToken& AName) {
    static constexpr std::pair<std::string_view, TFunc> kFuncs[] = {
        {"upper", TFunc::Upper},       {"lower", TFunc::Lower},         {"trim", TFunc::Trim},
        {"trimleft", TFunc::TrimLeft}, {"trimright", TFunc::TrimRight}, {"substring", TFunc::Substring},
        {"year", TFunc::Year},         {"month", TFunc::Month},         {"day", TFunc::Day},
        {"hour", TFunc::Hour},         {"minute", TFunc::Minute},       {"second", TFunc::Second},
        {"getdate", TFunc::GetDate},   {"date", TFunc::Date},           {"time", TFunc::Time}};
    const TFunc* found = nullptr;
    for (const auto& [name, f] : kFuncs)
      if (sys::SameName(AName.Text, name)) found = &f;
    if (!found) Fail("unknown function '" + AName.Text + "'", AName.Pos);
    // found points into the static table, since the loop binds by reference, and so remains valid
    // after the loop.
    const TFunc f = *found;
    Advance();  // (
    std::vector<PNode> args;
    if (!IsOp(")")) {
      for (;;) {
        args.push_back(ParseOr());
        if (!IsOp(",")) break;
        Advance();
      }
    }
    Expect(")");
    // Has to run before args[0] is read, as the list may be empty.
    auto arity = [&](std::size_t lo, std::size_t hi) {
      if (args.size() < lo || args.size() > hi) Fail("wrong number of arguments to " + AName.Text, AName.Pos);
    };
    switch (f) {
      case TFunc::Upper:
      case TFunc::Lower:
      case TFunc::Trim:
      case TFunc::TrimLeft:
      case TFunc::TrimRight:
      case TFunc::Substring:
        if (f == TFunc::Substring)
          arity(2, 3);
        else
          arity(1, 1);
        if (args[0]->Type != TType::Str) Fail("type mismatch", args[0]->Pos);
        for (std::size_t i = 1; i < args.size(); ++i) {
          const std::size_t pos = args[i]->Pos;  // read before the move below
          args[i] = Coerce(std::move(args[i]), TType::Int, pos);
          if (args[i]->Type != TType::Int) Fail("type mismatch", args[i]->Pos);
        }
        return std::make_unique<TTextFunc>(AName.Pos, f, std::move(args));
      case TFunc::GetDate:
        arity(0, 0);
        return std::make_unique<TDateFunc>(TType::Date, AName.Pos, f, nullptr);
      default: {
        arity(1, 1);
        // Accepts a literal too, as in Year('2020-05-01').
        PNode a = Coerce(std::move(args[0]), TType::Date, AName.Pos);
        if (a->Type != TType::Date) Fail("type mismatch", a->Pos);
        // Date and Time keep the type Date, so their results can be compared with literals:
        // Time(D) > '12:00'.
        const bool part = f != TFunc::Date && f != TFunc::Time;
        return std::make_unique<TDateFunc>(part ? TType::Int : TType::Date, AName.Pos, f, std::move(a));
      }
    }
  }

  PNode MakeField(const sys::String& AName, std::size_t APos) {
    // When a resolver is supplied, it replaces the layout's own lookup entirely.
    const int col = FResolve ? FResolve(AName) : FLayout.FindColumn(AName);
    if (col == kFieldNotFound) throw EFilterExpression("Field '" + AName + "' not found");
    // Covers the resolver's other negative results and indexes beyond the layout. It follows the
    // not-found test so that the two cases get different messages.
    if (col < 0 || static_cast<std::size_t>(col) >= FLayout.ColumnCount())
      throw EFilterExpression("Field '" + AName + "' cannot be used in a filter expression");
    const auto c = static_cast<std::uint32_t>(col);
    const TColumnKind kind = FLayout.Column(c).Kind;
    TType t;
    switch (kind) {
      case TColumnKind::Boolean:
        t = TType::Bool;
        break;
      case TColumnKind::Int32:
      case TColumnKind::Int64:
        t = TType::Int;
        break;
      case TColumnKind::Float:
        t = TType::Float;
        break;
      case TColumnKind::Date:
      case TColumnKind::Time:
      case TColumnKind::DateTime:
        t = TType::Date;
        break;
      // Every other kind, Blob included, is treated as text.
      default:
        t = TType::Str;
        break;
    }
    // Adds an entry per mention, so "A > 1 and A < 5" lists the column twice.
    FColumns.push_back(c);
    return std::make_unique<TField>(t, APos, c, kind);
  }

  // Date literals: yyyy-mm-dd or mm/dd/yyyy, optionally followed by hh:nn[:ss[.zzz]]; or a time alone.
  static bool ParseDate(std::string_view S, double& AOut) {
    // Reads up to maxDigits digits, moves i past them and fails if there are none.
    auto num = [&](std::size_t& i, int maxDigits, int& v) {
      const std::size_t start = i;
      v = 0;
      while (i < S.size() && S[i] >= '0' && S[i] <= '9' && static_cast<int>(i - start) < maxDigits)
        v = v * 10 + (S[i++] - '0');
      return i > start;
    };
    std::size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    int y = 1899, m = 12, d = 30, hh = 0, nn = 0, ss = 0, zzz = 0;
    bool haveDate = false;
    int a;
    const std::size_t startA = i;
    // The first number may be a year, a month or an hour; the character after it decides which.
    // Years are taken as written, so 1/2/99 is the year 99.
    if (!num(i, 4, a)) return false;
    if (i < S.size() && S[i] == '-') {
      y = a;
      ++i;
      if (!num(i, 2, m) || i >= S.size() || S[i] != '-') return false;
      ++i;
      if (!num(i, 2, d)) return false;
      haveDate = true;
    } else if (i < S.size() && S[i] == '/') {
      m = a;
      ++i;
      if (!num(i, 2, d) || i >= S.size() || S[i] != '/') return false;
      ++i;
      if (!num(i, 4, y)) return false;
      haveDate = true;
    } else {
      // Goes back so that the hour is read again under its two-digit limit: '12:30' is first read
      // as 12, then parsed from the start as a time.
      i = startA;  // a time alone
    }
    if (haveDate && !ValidDate(y, m, d)) return false;
    while (i < S.size() && S[i] == ' ') ++i;
    if (i < S.size()) {
      // A time needs at least hours and minutes, so '12' alone is not accepted.
      if (!num(i, 2, hh) || i >= S.size() || S[i] != ':') return false;
      ++i;
      if (!num(i, 2, nn)) return false;
      if (i < S.size() && S[i] == ':') {
        ++i;
        if (!num(i, 2, ss)) return false;
        if (i < S.size() && S[i] == '.') {
          ++i;
          if (!num(i, 3, zzz)) return false;
        }
      }
      while (i < S.size() && S[i] == ' ') ++i;
      // Checks the ranges and refuses trailing text.
      if (i != S.size() || hh > 23 || nn > 59 || ss > 59) return false;
    } else if (!haveDate) {
      // Nothing but blanks followed the first number's place, and there was no date.
      return false;
    }
    const std::int64_t ms = ((hh * 60 + nn) * 60 + ss) * 1000 + zzz;
    // A time alone is kept as milliseconds since midnight, with no date added: '12:30' is 750
    // minutes, or 45000000.
    AOut = haveDate ? NativeMs(y, m, d, ms) : static_cast<double>(ms);
    return true;
  }

  // A view of the caller's text. The nodes copy what they need, so the text may go away after
  // parsing.
  std::string_view FText;
  const TRecordLayout& FLayout;
  TFilterExprOptions FOpt;
  const TExprResolver& FResolve;
  std::vector<std::uint32_t>& FColumns;
  // Offset of the first character not yet read.
  std::size_t FAt = 0;
  TToken FTok;
};

}  // namespace expr

TFilterExpression::TFilterExpression(std::string_view AText, const TRecordLayout& ALayout,
                                     TFilterExprOptions AOptions, const TExprResolver& AResolve)
    : FLayout(&ALayout) {
  // The parser, and with it the reference to the resolver, lives just for this constructor. It
  // fills FColumns as fields are found, and errors leave as EFilterExpression.
  expr::TParser parser(AText, ALayout, AOptions, AResolve, FColumns);
  FRoot = parser.ParseCondition();
}

// Defined here because TNode is a complete type in this file, which deleting the tree needs.
TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Matches(TRowRef ARow) const {
  bool v = false;
  // Unknown counts as no match, so a null that leaves the condition undecided excludes the row.
  return FRoot->Bool(expr::TCtx{ARow, FLayout}, v) && v;
}

}  // namespace datasnap::dbclient::engine
