// Tests of the client dataset's engine: record store, maintained view and indexes, Filter expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "datasnap.dbclient.cursor.internal.hpp"
#include "datasnap.dbclient.expr.internal.hpp"

namespace {

using namespace datasnap::dbclient::engine;

// Turns a calendar date into the whole day number stored in Date cells. EncodeDateTime gives 36526
// for 1 January 2000, so the result is 36526 + 693594 = 730120. The cast loses nothing, because no
// time of day is passed.
std::int32_t NativeDate(int Y, int M, int D) {
  return static_cast<std::int32_t>(EncodeDateTime(Y, M, D)) + 693594;
}

// Column numbers for the layout below. They are used as indexes, so their order must match the
// order of the columns there.
enum Col { cId, cName, cAmount, cBorn, cActive, cNote, cStamp, cData };

// Has one column or more of each kind the tests need. "Long Note" contains a space, so expressions
// have to write it in brackets.
TRecordLayout PeopleLayout() {
  return TRecordLayout({{"ID", TColumnKind::Int32},
                        {"NAME", TColumnKind::String, 20},
                        {"AMOUNT", TColumnKind::Float},
                        {"BORN", TColumnKind::Date},
                        {"ACTIVE", TColumnKind::Boolean},
                        {"Long Note", TColumnKind::String, 200},
                        {"STAMP", TColumnKind::DateTime},
                        {"DATA", TColumnKind::Blob}});
}

// Plain values for one record. A null Name or Note and a Year of 0 leave their cells null; Amount
// and Active are stored in any case, so 0 and false are real values.
struct TPerson {
  int Id;
  const char* Name;  // null: a null cell
  double Amount;
  int Year, Month, Day;
  bool Active;
  const char* Note;
};

// Joins the three parts of the engine: Store holds the records by slot id, View holds their order
// and which of them are visible, and Buf is the buffer in which a record is built or edited. A
// change to a record has to be told to both Store and View; neither passes it on to the other
// here.
class Engine : public ::testing::Test {
 protected:
  Engine() : Store(PeopleLayout()), View(Store) {}

  // Builds the record in Buf, stores it and enters it in the view, returning its slot id. It
  // overwrites whatever Buf held. The record is always entered as visible, without asking a
  // filter, so the helper suits views that have none.
  std::uint32_t Add(const TPerson& P) {
    const TRecordLayout& L = Store.Layout();
    // Sets all cells to null, so a cell that is not put below stays null and nothing remains of
    // the last record.
    Buf.Reset(L);
    L.Put<std::int32_t>(Buf.Data(), cId, P.Id);
    if (P.Name) L.PutText(Buf.Data(), Buf.Side(), cName, P.Name);
    L.Put<double>(Buf.Data(), cAmount, P.Amount);
    if (P.Year) L.Put<std::int32_t>(Buf.Data(), cBorn, NativeDate(P.Year, P.Month, P.Day));
    L.Put<std::uint8_t>(Buf.Data(), cActive, P.Active);
    if (P.Note) L.PutText(Buf.Data(), Buf.Side(), cNote, P.Note);
    // STAMP counts milliseconds: the day number times 86400000, plus 51936 seconds times 1000 for
    // 14:25:36. All records get the same stamp.
    L.Put<double>(Buf.Data(), cStamp,
                  NativeDate(2024, 3, 9) * 86400000.0 + (14 * 3600 + 25 * 60 + 36) * 1000.0);
    View.Reserve();
    const std::uint32_t id = Store.Add(Buf);
    // npos means there is no record to insert before: the new one goes to the end of the natural
    // order, or to the place its key gives it when the view is sorted.
    View.Insert(id, static_cast<std::uint32_t>(TCursorView::npos), true);
    return id;
  }

  // Returns the values of the ID column in view order, not slot ids; the two differ as soon as a
  // slot is reused.
  std::vector<int> VisibleIds() const {
    std::vector<int> out;
    for (std::uint32_t id : View.Visible())
      out.push_back(Store.Layout().Get<std::int32_t>(Store.Slot(id), cId));
    return out;
  }

  // Runs the expression over Order, which also holds records hidden by a filter, so the result
  // depends on the expression alone. A malformed expression raises from the constructor before a
  // record is looked at.
  std::vector<int> Matching(const char* AExpr, TFilterExprOptions AOptions = {}) {
    TFilterExpression e(AExpr, Store.Layout(), AOptions);
    std::vector<int> out;
    for (std::uint32_t id : View.Order())
      if (e.Matches(Store.Row(id))) out.push_back(Store.Layout().Get<std::int32_t>(Store.Slot(id), cId));
    return out;
  }

  // Five records chosen for their edges: 1 and 2 differ in letter case and share a beginning, 2
  // has a long note, 4 has a null name and birth date but a real amount of 0, and 5 has a first
  // letter outside ASCII and a note with spaces at both ends.
  void AddSample() {
    Add({1, "Smith", 120.5, 1980, 5, 17, true, nullptr});
    Add({2, "smithers", 80, 1975, 12, 1, false, "a note that is far longer than twelve bytes"});
    Add({3, "Jones", 500, 2001, 1, 31, true, "short"});
    Add({4, nullptr, 0, 0, 0, 0, false, nullptr});
    Add({5, "Ålund", 42.25, 1999, 2, 28, true, "  padded  "});
  }

  // Must stay declared before View, which is constructed from it.
  TRecordStore Store;
  TCursorView View;
  TRecordBuffer Buf;
};

// ---------------------------------------------------------------------------------------------
// Store

TEST_F(Engine, StoreKeepsValuesNullsLongTextAndBlobs) {
  AddSample();
  const TRecordLayout& L = Store.Layout();
  // With no key set, positions follow insertion, so position 1 is person 2 and position 3 is the
  // one with null cells.
  const std::uint32_t second = View.At(1);
  EXPECT_EQ(L.GetText(Store.Row(second), cName), "smithers");
  EXPECT_EQ(L.GetText(Store.Row(second), cNote), "a note that is far longer than twelve bytes");
  EXPECT_TRUE(TRecordLayout::IsNull(Store.Slot(View.At(3)), cName));
  EXPECT_TRUE(TRecordLayout::IsNull(Store.Slot(View.At(3)), cBorn));
  EXPECT_FALSE(TRecordLayout::IsNull(Store.Slot(View.At(3)), cAmount));

  // Edit through a buffer: long text grows, shrinks to inline, a blob appears; the stored row
  // does not change until it is written.
  Store.Read(second, Buf);
  L.PutText(Buf.Data(), Buf.Side(), cNote, std::string(300, 'x'));
  L.PutText(Buf.Data(), Buf.Side(), cName, "a name longer than inline");
  L.PutBlob(Buf.Data(), Buf.Side(), cData, sys::TBytes{1, 2, 3});
  EXPECT_EQ(L.GetText(Store.Row(second), cNote), "a note that is far longer than twelve bytes");
  Store.Write(second, Buf);
  EXPECT_EQ(L.GetText(Store.Row(second), cNote), std::string(300, 'x'));
  EXPECT_EQ(L.GetText(Store.Row(second), cName), "a name longer than inline");
  // A long text copied from another cell of the same buffer, whose arena grows while it is copied.
  Store.Read(second, Buf);
  // Even rounds write the note onto itself and odd rounds copy it to the name. The text passed in
  // points into the buffer that PutText is extending, so it must stay readable if that storage
  // moves. The name comes out with all 300 characters, although its column is declared with 20.
  for (int i = 0; i < 8; ++i)
    L.PutText(Buf.Data(), Buf.Side(), i % 2 ? cName : cNote,
              L.GetText(TRowRef{Buf.Data(), &Buf.Side()}, cNote));
  EXPECT_EQ(L.GetText(TRowRef{Buf.Data(), &Buf.Side()}, cName), std::string(300, 'x'));
  // The loop changed only Buf, so the stored row still has the blob written before it.
  ASSERT_NE(L.GetBlob(Store.Row(second), cData), nullptr);
  EXPECT_EQ(*L.GetBlob(Store.Row(second), cData), (sys::TBytes{1, 2, 3}));

  Store.Read(second, Buf);
  L.PutText(Buf.Data(), Buf.Side(), cNote, "tiny");
  // Clearing makes the cell null, which GetBlob reports as a null pointer after the write.
  L.Clear(Buf.Data(), Buf.Side(), cData);
  Store.Write(second, Buf);
  EXPECT_EQ(L.GetText(Store.Row(second), cNote), "tiny");
  EXPECT_EQ(L.GetBlob(Store.Row(second), cData), nullptr);
  // Neighbours are untouched by the rewrites.
  EXPECT_EQ(L.GetText(Store.Row(View.At(2)), cNote), "short");
  EXPECT_EQ(L.GetText(Store.Row(View.At(4)), cName), "Ålund");
}

TEST_F(Engine, DeletedSlotIsReusedClean) {
  AddSample();
  // Person 2 is the one with a long note, so a leftover would show in the reused slot.
  const std::uint32_t victim = View.At(1);
  // The view gives up the record first, while its slot is still live; after Delete the store may
  // hand the same id to another record.
  View.Remove(victim, 1);
  Store.Delete(victim);
  EXPECT_EQ(Store.LiveCount(), 4u);
  EXPECT_FALSE(Store.IsLive(victim));
  const std::uint32_t again = Add({6, "Newcomer", 1, 0, 0, 0, false, nullptr});
  EXPECT_EQ(again, victim);
  EXPECT_TRUE(TRecordLayout::IsNull(Store.Slot(again), cNote));  // nothing left of the old record
  // The new record has the old slot id but takes the last place: natural order follows insertion,
  // not slot numbers.
  EXPECT_EQ(VisibleIds(), (std::vector<int>{1, 3, 4, 5, 6}));
}

TEST_F(Engine, ArenaCompactionKeepsEveryLongText) {
  const TRecordLayout& L = Store.Layout();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back(Add({i, "n", 0, 0, 0, 0, false, "first long text value"}));
  // Every rewrite with a longer value abandons the old space until the arena compacts.
  for (int round = 0; round < 4; ++round)
    for (std::uint32_t id : ids) {
      Store.Read(id, Buf);
      // Round 0 writes 200 times 'a' and round 3 writes 350 times 'd', each followed by the slot
      // id. The letter would expose a text from an earlier round, and the id a text that belongs
      // to another record.
      L.PutText(Buf.Data(), Buf.Side(), cNote,
                std::string(200 + 50 * round, char('a' + round)) + std::to_string(id));
      Store.Write(id, Buf);
    }
  for (std::uint32_t id : ids)
    ASSERT_EQ(L.GetText(Store.Row(id), cNote), std::string(350, 'd') + std::to_string(id));
  // Allows each record its fixed part and 800 bytes of text, about twice the last note of 350
  // characters and an id, plus 2097152 bytes for the whole store.
  EXPECT_LT(Store.MemoryUsed(), 2000u * (L.RecordSize() + 2 * 400) + (1u << 21));
}

// ---------------------------------------------------------------------------------------------
// Order, indexes and the maintained view

TEST_F(Engine, IndexKeysSortDescendingCaseInsensitiveAndNullsFirst) {
  AddSample();
  // A part is a column, then descending, then ignoring case. With ACTIVE ascending and AMOUNT
  // descending, the inactive records come first as 2 (80) and 4 (0), then the active ones as 3
  // (500), 1 (120.5) and 5 (42.25). A null sorts lowest, so person 4 leads by name and comes last
  // when the name is descending.
  struct TCase {
    std::vector<TIndexPart> Parts;
    std::vector<int> Expected;
  };
  const TCase cases[] = {
      {{{cName, false, false}}, {4, 3, 1, 2, 5}},  // bytes: 'J' < 'S' < 's' < 'Å'
      {{{cName, false, true}}, {4, 3, 1, 2, 5}},   // smith < smithers; Å after z
      {{{cName, true, false}}, {5, 2, 1, 3, 4}},
      {{{cActive, false, false}, {cAmount, true, false}}, {2, 4, 3, 1, 5}},
      {{{cBorn, false, false}}, {4, 2, 1, 5, 3}},
  };
  for (const TCase& c : cases) {
    View.SetKey(TIndexKey(c.Parts));
    EXPECT_EQ(VisibleIds(), c.Expected);
  }
  // Without a key the view returns to insertion order, so sorting must not have lost it.
  View.SetKey(std::nullopt);
  EXPECT_EQ(VisibleIds(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(Engine, CaseInsensitiveIndexPutsEqualNamesTogether) {
  Add({1, "beta", 0, 0, 0, 0, false, nullptr});
  Add({2, "Alpha", 0, 0, 0, 0, false, nullptr});
  Add({3, "BETA", 0, 0, 0, 0, false, nullptr});
  Add({4, "alpha", 0, 0, 0, 0, false, nullptr});
  View.SetKey(TIndexKey({{cName, false, true}}));
  EXPECT_EQ(VisibleIds(), (std::vector<int>{2, 4, 1, 3}));  // equal keys keep insertion order
  View.SetKey(TIndexKey({{cName, false, false}}));
  // By bytes capitals come before small letters, which splits the pairs: Alpha, BETA, alpha, beta.
  EXPECT_EQ(VisibleIds(), (std::vector<int>{2, 3, 4, 1}));
}

// Random posts, edits and deletes on a sorted, filtered view must leave it exactly as a fresh
// sort and filter of the records would.
TEST_F(Engine, MaintainedViewEqualsRebuiltView) {
  const TRecordLayout& L = Store.Layout();
  View.SetKey(TIndexKey({{cAmount, true, false}, {cName, false, true}}));
  View.SetFilter([&](TRowRef r) { return L.Get<double>(r.Data, cAmount) < 60; });
  // A fixed seed repeats the same steps in every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Same condition as the filter. Insert and EndUpdate take the visibility from their caller, so
  // the test has to work it out itself, and both conditions must be changed together.
  auto pass = [&](TRowRef r) { return L.Get<double>(r.Data, cAmount) < 60; };
  int next = 0;
  for (int step = 0; step < 3000; ++step) {
    // 0 and 1 add, 2 edits and 3 deletes, so the store tends to grow. An empty view always adds,
    // because the other branches take a remainder by View.Count().
    const int op = rng() % 4;
    if (op < 2 || View.Count() == 0) {
      Buf.Reset(L);
      L.Put<std::int32_t>(Buf.Data(), cId, next++);
      // Only 100 amounts, and names that are equal when case is ignored, so many records share a
      // key.
      L.Put<double>(Buf.Data(), cAmount, double(rng() % 100));
      L.PutText(Buf.Data(), Buf.Side(), cName, rng() % 2 ? "x" : "X");
      View.Reserve();
      const bool visible = pass(Buf.Row());
      const std::uint32_t id = Store.Add(Buf);
      const std::size_t pos = View.Insert(id, static_cast<std::uint32_t>(TCursorView::npos), visible);
      ASSERT_EQ(pos == TCursorView::npos, !visible);
      if (visible) {
        ASSERT_EQ(View.At(pos), id);
      }
    } else if (op == 2) {
      // Positions count visible records only, so a record that has become hidden is not edited or
      // deleted by a later step.
      const std::size_t pos = rng() % View.Count();
      const std::uint32_t id = View.At(pos);
      Store.Read(id, Buf);
      L.Put<double>(Buf.Data(), cAmount, double(rng() % 100));
      const bool visible = pass(Buf.Row());
      // Called while the store still holds the old amount, with EndUpdate after the new one is
      // written. The record's place depends on its stored values, so the view has to hear of the
      // change on both sides of the write.
      View.BeginUpdate(id, pos);
      Store.Write(id, Buf);
      // An edit can move the record or hide it, so the old position no longer counts; the new one
      // is checked only if the record is still visible.
      const std::size_t now = View.EndUpdate(id, pos, visible);
      if (visible) {
        ASSERT_EQ(View.At(now), id);
      }
    } else {
      const std::size_t pos = rng() % View.Count();
      const std::uint32_t id = View.At(pos);
      View.Remove(id, pos);
      Store.Delete(id);
    }
  }
  // Copies, because setting the key below rebuilds the lists inside the view.
  const std::vector<std::uint32_t> maintained = View.Visible();
  const std::vector<std::uint32_t> order = View.Order();
  View.SetKey(TIndexKey({{cAmount, true, false}, {cName, false, true}}));  // rebuild from scratch
  const TIndexKey& key = *View.Key();
  // Order covers hidden records too, so it must be as long as the store has live records.
  ASSERT_EQ(View.Order().size(), Store.LiveCount());
  // Same records in the same key order (ties may differ only among equal keys).
  ASSERT_EQ(maintained.size(), View.Count());
  for (std::size_t i = 0; i < maintained.size(); ++i)
    ASSERT_EQ(key.Compare(L, Store.Row(maintained[i]), Store.Row(View.At(i))), 0) << i;
  // Checks each neighbouring pair of the maintained order, which includes the hidden records that
  // the comparison above leaves out.
  for (std::size_t i = 1; i < order.size(); ++i)
    ASSERT_LE(key.Compare(L, Store.Row(order[i - 1]), Store.Row(order[i])), 0);
  // IndexOf must undo At for each position, also when other records have an equal key.
  for (std::size_t i = 0; i < View.Count(); ++i) ASSERT_EQ(View.IndexOf(View.At(i)), i);
}

TEST_F(Engine, InsertBeforeKeepsNaturalPositionUnderFilter) {
  AddSample();
  const TRecordLayout& L = Store.Layout();
  View.SetFilter([&](TRowRef r) { return L.Get<std::uint8_t>(r.Data, cActive) != 0; });
  EXPECT_EQ(VisibleIds(), (std::vector<int>{1, 3, 5}));
  Buf.Reset(L);
  L.Put<std::int32_t>(Buf.Data(), cId, 9);
  View.Reserve();
  const std::uint32_t id = Store.Add(Buf);
  // Position 1 is person 3, since 2 is hidden. The new record goes directly before 3 and so after
  // the hidden 2. It has no ACTIVE value; the true passed here is what makes it visible.
  EXPECT_EQ(View.Insert(id, View.At(1), true), 1u);
  EXPECT_EQ(VisibleIds(), (std::vector<int>{1, 9, 3, 5}));
  // Without the filter the place in the natural order shows: 9 stands between 2 and 3.
  View.SetFilter(nullptr);
  EXPECT_EQ(VisibleIds(), (std::vector<int>{1, 2, 9, 3, 4, 5}));
}

TEST_F(Engine, FailingFilterLeavesViewAsItWas) {
  AddSample();
  // Hides all five records, so the count of 0 below differs from what a view without a filter
  // would show.
  View.SetFilter([](TRowRef) { return false; });
  EXPECT_EQ(View.Count(), 0u);
  EXPECT_THROW(View.SetFilter([](TRowRef) -> bool { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(View.Count(), 0u);  // the previous filter is still in force
  // Runs the filter in force again. Had the throwing one been kept, this call would raise.
  View.Refilter();
  EXPECT_EQ(View.Count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Filter expressions

TEST_F(Engine, ExpressionsSelectTheRightRecords) {
  AddSample();
  // The first option ignores case, the second takes '*' as an ordinary character: 'smi*' finds 1
  // and 2 with the first, and 'Smi*' finds nothing with the second.
  struct TCase {
    const char* Expr;
    std::vector<int> Ids;
    TFilterExprOptions Options = {};
  };
  // Some results need a closer look. A division by zero matches no record, so "AMOUNT / 0 > 1 or
  // ID = 1" leaves only 1. Substring counts from 1 and in characters, not bytes: the second of
  // 'Ålund' is 'l'. Dates subtract to days, and from the birth of 2 to its stamp are more than
  // 17000, from that of 1 about 16000. Person 4 has no name, so "NAME not like '%s'" leaves it out
  // as well.
  const TCase cases[] = {
      {"ID = 3", {3}},
      {"id <> 3", {1, 2, 4, 5}},
      {"AMOUNT > 80", {1, 3}},
      {"AMOUNT >= 80 and AMOUNT <= 120.5", {1, 2}},
      {"AMOUNT < 1 or ID = 5", {4, 5}},
      {"not (ID < 3)", {3, 4, 5}},
      {"NAME = 'Smith'", {1}},
      {"NAME = 'smith'", {1}, {true, false}},
      {"NAME > 'S'", {1, 2, 5}},
      {"NAME is null", {4}},
      {"NAME is not null and not ACTIVE", {2}},
      {"ACTIVE", {1, 3, 5}},
      {"ACTIVE = false", {2, 4}},
      {"NAME = 'Smi*'", {1}},
      {"NAME = 'smi*'", {1, 2}, {true, false}},
      {"NAME <> 'Smi*'", {2, 3, 5}},
      {"NAME = 'Smi*'", {}, {false, true}},
      {"NAME like 'Sm%'", {1}},
      {"NAME like '%o%'", {3}},
      {"NAME like '_lund'", {5}},
      {"NAME like 'SM%'", {1, 2}, {true, false}},
      {"NAME not like '%s'", {1, 5}},
      {"ID in (1, 3, 9)", {1, 3}},
      {"ID not in (1, 3)", {2, 4, 5}},
      {"NAME in ('jones', 'SMITH')", {1, 3}, {true, false}},
      {"AMOUNT * 2 = 241", {1}},
      {"AMOUNT / 4 > 100 or ID - 1 = 0", {1, 3}},
      {"ID + 1 * 2 = 5", {3}},
      {"(ID + 1) * 2 = 6", {2}},
      {"-ID = -2", {2}},
      {"AMOUNT / 0 > 1 or ID = 1", {1}},
      {"upper(NAME) = 'SMITHERS'", {2}},
      {"lower(NAME) = 'jones'", {3}},
      {"upper(NAME) = 'ÅLUND'", {5}},
      {"trim([Long Note]) = 'padded'", {5}},
      {"trimleft([Long Note]) = 'padded  '", {5}},
      {"trimright([Long Note]) = '  padded'", {5}},
      {"substring(NAME, 2, 3) = 'mit'", {1, 2}},
      {"substring(NAME, 5) = 'hers'", {2}},
      {"substring(NAME, 2, 1) = 'l'", {5}},
      {"NAME + '!' = 'Jones!'", {3}},
      {"year(BORN) = 1980", {1}},
      {"month(BORN) = 12 or day(BORN) = 31", {2, 3}},
      {"BORN > '1999-02-27'", {3, 5}},
      {"BORN = '02/28/1999'", {5}},
      {"BORN < '1980-01-01' or BORN is null", {2, 4}},
      {"BORN + 1 = '1980-05-18'", {1}},
      {"hour(STAMP) = 14 and minute(STAMP) = 25 and second(STAMP) = 36 and ID = 1", {1}},
      {"date(STAMP) = '2024-03-09' and time(STAMP) = '14:25:36' and ID < 3", {1, 2}},
      {"STAMP < getdate() and ID = 2", {2}},
      {"STAMP = '2024-03-09 14:25:36' and ID = 1", {1}},
      {"STAMP - BORN > 17000 and ID < 3", {2}},
      {"BORN - 1 < '1975-12-01'", {2}},
      {"[ID] = 2 OR [Long Note] = 'short'", {2, 3}},
      {"ID = '4'", {4}},
      {"NAME = 'O''Brien'", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Matching(c.Expr, c.Options), c.Ids) << c.Expr;
}

// A comparison with a null is neither true nor false, and a record is selected only when the whole
// expression is true. Person 4, whose name is null, shows the difference in each line.
TEST_F(Engine, NullsAreUnknownInComparisonsAndLogic) {
  AddSample();
  EXPECT_EQ(Matching("NAME <> 'x'"), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(Matching("not (NAME = 'x')"), (std::vector<int>{1, 2, 3, 5}));
  // Unknown or true is true, so the null name does not keep person 4 out.
  EXPECT_EQ(Matching("NAME = 'x' or ID = 4"), (std::vector<int>{4}));
  // For person 4 this is unknown and true, which stays unknown, also after the not.
  EXPECT_EQ(Matching("not (NAME = 'x' and ID = 4)"), (std::vector<int>{1, 2, 3, 5}));
  // For person 4 ID = 5 is false, and unknown and false is false, so the not makes it true and 4
  // is selected.
  EXPECT_EQ(Matching("not (NAME = 'x' and ID = 5)"), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(Engine, MalformedExpressionsRaiseWithPositionAndWhatWasExpected) {
  // Positions count from 1. Where the text ends too early they point just behind it: "(ID = 1 or
  // ID = 2" has 17 characters and reports 18. A type mismatch points to the operator, as in "NAME
  // = 1" with '=' at 6. An unknown field is reported by name, without a position.
  const struct {
    const char* Expr;
    const char* Message;
  } cases[] = {
      {"(ID = 1 or ID = 2", "Incorrectly formed filter expression: expected ')' at position 18"},
      {"ID = ", "Incorrectly formed filter expression: expected an operand at position 6"},
      {"ID = 1 ID = 2", "Incorrectly formed filter expression: expected an operator at position 8"},
      {"NAME = 'abc", "Incorrectly formed filter expression: unterminated string at position 8"},
      {"[NAME = 'a'", "Incorrectly formed filter expression: expected ']' at position 12"},
      {"ID = 1 # 2", "Incorrectly formed filter expression: unexpected character '#' at position 8"},
      {"ID + 1", "Incorrectly formed filter expression: expected a condition at position 4"},
      {"NAME = 1", "Incorrectly formed filter expression: type mismatch at position 6"},
      {"NAME + 1 = 'a'", "Incorrectly formed filter expression: type mismatch at position 6"},
      {"BORN = 5", "Incorrectly formed filter expression: type mismatch at position 6"},
      {"BORN * 2 = BORN", "Incorrectly formed filter expression: type mismatch at position 6"},
      {"BORN = 'yesterday'", "Incorrectly formed filter expression: invalid date 'yesterday' at position 8"},
      {"BORN = '2023-02-29'",
       "Incorrectly formed filter expression: invalid date '2023-02-29' at position 8"},
      {"ID is 1", "Incorrectly formed filter expression: expected 'null' at position 7"},
      {"ID in 1, 2", "Incorrectly formed filter expression: expected '(' at position 7"},
      {"frobnicate(NAME) = 1",
       "Incorrectly formed filter expression: unknown function 'frobnicate' at position 1"},
      {"upper(NAME, 1) = 'A'",
       "Incorrectly formed filter expression: wrong number of arguments to upper at position 1"},
      {"ID = 1 and", "Incorrectly formed filter expression: expected an operand at position 11"},
      {"ID = 12abc", "Incorrectly formed filter expression: invalid number at position 6"},
      {"", "Incorrectly formed filter expression: expected an operand at position 1"},
      {"SALARY > 10", "Field 'SALARY' not found"},
      {"[First Name] = 'x'", "Field 'First Name' not found"},
  };
  const TRecordLayout layout = PeopleLayout();
  for (const auto& c : cases) {
    try {
      // Needs only the layout, no records: all these errors are raised while the text is parsed.
      TFilterExpression e(c.Expr, layout);
      ADD_FAILURE() << "no error for " << c.Expr;
    } catch (const EFilterExpression& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Expr;
    }
  }
}

TEST_F(Engine, ResolverDecidesWhichFieldsAnExpressionMayUse) {
  const TRecordLayout layout = PeopleLayout();
  // Returns a column number or kFieldNotUsable. The special value gives a known but unusable field
  // its own message, apart from the "not found" of a name that the layout lacks.
  const TExprResolver resolve = [&](std::string_view AName) {
    if (sys::SameName(AName, "TOTAL")) return kFieldNotUsable;  // a calculated field
    return layout.FindColumn(AName);
  };
  try {
    TFilterExpression e("TOTAL > 1", layout, {}, resolve);
    ADD_FAILURE();
  } catch (const EFilterExpression& e) {
    EXPECT_EQ(e.Message(), "Field 'TOTAL' cannot be used in a filter expression");
  }
  TFilterExpression ok("AMOUNT > 1 and ID = 2", layout, {}, resolve);
  // Lists the columns in the order the expression names them, not in layout order, where ID comes
  // first.
  EXPECT_EQ(ok.Columns(), (std::vector<std::uint32_t>{cAmount, cId}));
}

TEST(DateTime, EncodeAndDecodeAgree) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDateTime(2000, 1, 1), 36526.0);
  // The whole part gives the day and the fraction counts forward from its midnight, also below
  // zero: -1 is 29 December and .25 is 6:00. Plain addition would give -0.75.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);  // the framework's negative-time convention
  // A leap day in its last millisecond: any rounding upwards on the way through the floating-point
  // value would carry into 1 March.
  const TDateParts p = DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 58, 999));
  EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, p.MSec}),
            (std::vector<int>{2024, 2, 29, 23, 59, 58, 999}));
  const TDateParts q = DecodeDateTime(-1.25);
  EXPECT_EQ((std::vector<int>{q.Year, q.Month, q.Day, q.Hour}), (std::vector<int>{1899, 12, 29, 6}));
}

}  // namespace
