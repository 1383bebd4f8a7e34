// datasnap.dbclient.expr.internal.hpp: the Filter expression language of the client dataset.
//
// An expression is parsed once into a typed tree and evaluated per record straight from the slot
// layout, without building values on the heap. Types are settled while compiling (a string literal
// compared with a date or number becomes one), so a malformed or ill-typed expression fails at once
// with its position, and evaluation never fails. Null follows SQL: a comparison with null is
// unknown, `not unknown` is unknown, and only a true condition accepts a record.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "datasnap.dbclient.store.internal.hpp"

namespace datasnap::dbclient::engine {

// A malformed expression or an unusable field; the dataset raises it as a database error with
// the same message.
using sys::Exception;
KQ_EXCEPTION(DSNAP_API, EFilterExpression, Exception)

struct TFilterExprOptions {
  bool CaseInsensitive = false;   // foCaseInsensitive
  bool NoPartialCompare = false;  // foNoPartialCompare: a trailing '*' is an ordinary character
};

// Maps a field name to its column: the column, kFieldNotFound or kFieldNotUsable.
using TExprResolver = std::function<int(std::string_view AName)>;
inline constexpr int kFieldNotFound = -1;
inline constexpr int kFieldNotUsable = -2;

namespace expr {
struct TNode;
}

class DSNAP_API TFilterExpression {
 public:
  // Compiles AText against the columns of ALayout (named through AResolve when given). Raises
  // EFilterExpression: "Incorrectly formed filter expression: expected ')' at position 12",
  // "Field 'X' not found", "Field 'X' cannot be used in a filter expression".
  TFilterExpression(std::string_view AText, const TRecordLayout& ALayout, TFilterExprOptions AOptions = {},
                    const TExprResolver& AResolve = {});
  ~TFilterExpression();
  TFilterExpression(const TFilterExpression&) = delete;
  TFilterExpression& operator=(const TFilterExpression&) = delete;

  // True when the condition holds for the row (unknown counts as false).
  bool Matches(TRowRef ARow) const;
  // Columns the expression reads.
  const std::vector<std::uint32_t>& Columns() const noexcept { return FColumns; }

 private:
  std::unique_ptr<expr::TNode> FRoot;
  const TRecordLayout* FLayout;
  std::vector<std::uint32_t> FColumns;
};

// TDateTime (days since 1899-12-30, time as the fraction) from and to calendar parts.
DSNAP_API double EncodeDateTime(int AYear, int AMonth, int ADay, int AHour = 0, int AMin = 0, int ASec = 0,
                                int AMSec = 0) noexcept;
struct TDateParts {
  int Year, Month, Day, Hour, Min, Sec, MSec;
};
DSNAP_API TDateParts DecodeDateTime(double ADateTime) noexcept;

}  // namespace datasnap::dbclient::engine
