// Fuzz target: the client dataset's Filter expressions. Input: an options byte, then the
// expression. A malformed or ill-typed expression may only raise EFilterExpression; one that
// compiles evaluates on every sample row (nulls, long text, extreme numbers) without failing,
// gives the same answer twice, and reads only columns of the layout.
#include <limits>

#include "datasnap.dbclient.expr.internal.hpp"
#include "fuzz.hpp"

using namespace datasnap::dbclient::engine;

namespace {

// Compiles the input as a filter expression against one fixed column layout, then evaluates it on
// four prepared rows. The enumerators are column indexes, so they must keep the order of the list
// that builds Layout: cName is 2 because NAME is third there. Put uses them to fill the rows once,
// and the entry point then only reads the shared sample, taking the first input byte as options
// and the rest as the expression.
enum Col { cId, cBig, cName, cAmount, cBorn, cAt, cActive, cNote, cStamp, cData };

struct TSample {
  TSample()
      : Layout({{"ID", TColumnKind::Int32},
                {"BIG", TColumnKind::Int64},
                {"NAME", TColumnKind::String, 20},
                {"AMOUNT", TColumnKind::Float},
                {"BORN", TColumnKind::Date},
                {"AT", TColumnKind::Time},
                {"ACTIVE", TColumnKind::Boolean},
                {"Long Note", TColumnKind::String, 200},
                {"STAMP", TColumnKind::DateTime},
                {"DATA", TColumnKind::Blob}}) {
    Rows.resize(4);
    // Reset fits each buffer to Layout and leaves its columns null, so it has to come before Put;
    // the last row gets nothing more.
    for (TRecordBuffer& b : Rows) b.Reset(Layout);
    // A row of ordinary values.
    Put(Rows[0], 7, 1234567890123, "Smith", 120.5, 723000, 3600000, true, "a note longer than inline text",
        62000000000000.0);
    // Extremes.
    Put(Rows[1], std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int64_t>::max(), "",
        -std::numeric_limits<double>::max(), 1, 0, false, "\xC3\xA9t\xC3\xA9 *%_", 0.0);
    Put(Rows[2], std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int64_t>::min(),
        "  padded  ", std::numeric_limits<double>::denorm_min(), 3652059, 86399999, true, "x",
        315537897599999.0);
    // Rows[3] stays all null.
  }

  // Expects a buffer already Reset for Layout. Text and blob columns also take the buffer's side
  // storage, while the fixed-size values go into Data alone.
  void Put(TRecordBuffer& B, std::int32_t AId, std::int64_t ABig, const char* AName, double AAmount,
           std::int32_t ABorn, std::int32_t AAt, bool AActive, const char* ANote, double AStamp) {
    Layout.Put<std::int32_t>(B.Data(), cId, AId);
    Layout.Put<std::int64_t>(B.Data(), cBig, ABig);
    Layout.PutText(B.Data(), B.Side(), cName, AName);
    Layout.Put<double>(B.Data(), cAmount, AAmount);
    Layout.Put<std::int32_t>(B.Data(), cBorn, ABorn);
    Layout.Put<std::int32_t>(B.Data(), cAt, AAt);
    Layout.Put<std::uint8_t>(B.Data(), cActive, AActive);
    Layout.PutText(B.Data(), B.Side(), cNote, ANote);
    Layout.Put<double>(B.Data(), cStamp, AStamp);
    Layout.PutBlob(B.Data(), B.Side(), cData, sys::TBytes{1, 2, 3});
  }

  TRecordLayout Layout;
  std::vector<TRecordBuffer> Rows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  // Built on the first call and shared by later ones; being const, it gives each input the same
  // rows.
  static const TSample sample;
  fuzz::TInput in(AData, ASize);
  const std::uint8_t options = in.Byte();
  const std::string_view text = in.Rest();
  TFilterExprOptions opts;
  // Bit 0 sets this option and bit 1 the next, so a byte of 3 turns on both and 4 neither; higher
  // bits are ignored.
  opts.CaseInsensitive = options & 1;
  opts.NoPartialCompare = options & 2;
  std::unique_ptr<TFilterExpression> expr;
  if (!fuzz::Accepts<EFilterExpression>(
          [&] { expr = std::make_unique<TFilterExpression>(text, sample.Layout, opts); }))
    return 0;
  // Checked before a row is read: the layout has 10 columns, so 0 to 9 pass.
  for (std::uint32_t c : expr->Columns())
    fuzz::Check(c < sample.Layout.ColumnCount(), "expression reads a column outside the layout");
  for (const TRecordBuffer& row : sample.Rows) {
    // Two evaluations in a row expose an answer that depends on state left over from the one
    // before.
    bool first = false, second = false;
    fuzz::Accepts<>([&] { first = expr->Matches(row.Row()); });
    fuzz::Accepts<>([&] { second = expr->Matches(row.Row()); });
    fuzz::Check(first == second, "the same row matched differently");
  }
  return 0;
}
