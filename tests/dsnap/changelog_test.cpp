// The change log of the client dataset's record store: each kind of change, what counts as a
// change, original values, undo, save points, reverting a record, merging, and the delta's rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "datasnap.dbclient.changelog.internal.hpp"

namespace {

using namespace datasnap::dbclient::engine;
using data::db::TUpdateStatus;
using Log = TChangeLog;

// A store with three records that were there before the log started, and helpers that change it
// with the log on.
struct TLogged {
  TLogged()
      : Store(TRecordLayout({{"ID", TColumnKind::Int32}, {"NAME", TColumnKind::String, 40}})),
        Changes(Store.Layout()) {
    for (int i = 1; i <= 3; ++i) FRec[i] = Add(i, "Row " + std::to_string(i));
  }

  std::uint32_t Add(int AId, const std::string& AName) {
    Buf.Reset(Store.Layout());
    Store.Layout().Put<std::int32_t>(Buf.Data(), 0, AId);
    Store.Layout().PutText(Buf.Data(), Buf.Side(), 1, AName);
    return Store.Add(Buf);
  }
  std::uint32_t Insert(int AId, const std::string& AName) {
    std::uint32_t r = Add(AId, AName);
    Changes.LogInsert(Store, r);
    return r;
  }
  void Modify(std::uint32_t ARec, const std::string& AName) {
    Changes.LogModify(Store, ARec);
    Store.Read(ARec, Buf);
    Store.Layout().PutText(Buf.Data(), Buf.Side(), 1, AName);
    Store.Write(ARec, Buf);
  }
  void Delete(std::uint32_t ARec) {
    Changes.LogDelete(Store, ARec);
    Store.Delete(ARec);
  }
  std::string Name(std::uint32_t ARec) const {
    return std::string(Store.Layout().GetText(Store.Row(ARec), 1));
  }
  std::string BeforeName(std::uint32_t ABefore) const {
    return std::string(Changes.Before().Layout().GetText(Changes.Before().Row(ABefore), 1));
  }
  // The live records' names, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> v;
    for (std::uint32_t id = 0; id < Store.Capacity(); ++id)
      if (Store.IsLive(id)) v.push_back(Name(id));
    std::sort(v.begin(), v.end());
    return v;
  }
  // The delta as text: "insert Name", "modify Old->New", "delete Old".
  std::vector<std::string> Delta() const {
    std::vector<std::string> v;
    for (const Log::TDeltaChange& c : Changes.DeltaChanges(Store)) {
      if (c.Kind == Log::ckInsert) v.push_back("insert " + Name(c.Current));
      if (c.Kind == Log::ckModify) v.push_back("modify " + BeforeName(c.Original) + "->" + Name(c.Current));
      if (c.Kind == Log::ckDelete) v.push_back("delete " + BeforeName(c.Original));
    }
    return v;
  }

  TRecordStore Store;
  TChangeLog Changes;
  TRecordBuffer Buf;
  std::uint32_t FRec[4] = {};
};

class ChangeLog : public ::testing::Test, public TLogged {};

TEST_F(ChangeLog, EachKindOfChangeAndWhatItCounts) {
  struct Case {
    const char* Name;
    std::function<void(TLogged&)> Do;
    int ChangeCount;
    std::vector<std::string> Delta;
  } const cases[] = {
      {"insert", [](TLogged& t) { t.Insert(4, "New"); }, 1, {"insert New"}},
      {"modify", [](TLogged& t) { t.Modify(t.FRec[2], "Two"); }, 1, {"modify Row 2->Two"}},
      {"delete", [](TLogged& t) { t.Delete(t.FRec[3]); }, 1, {"delete Row 3"}},
      {"insert then modify",
       [](TLogged& t) {
         std::uint32_t r = t.Insert(4, "New");
         t.Modify(r, "Newer");
       },
       1,
       {"insert Newer"}},
      {"insert then delete", [](TLogged& t) { t.Delete(t.Insert(4, "New")); }, 0, {}},
      {"modify twice",
       [](TLogged& t) {
         t.Modify(t.FRec[1], "A");
         t.Modify(t.FRec[1], "B");
       },
       1,
       {"modify Row 1->B"}},
      {"modify then delete",
       [](TLogged& t) {
         t.Modify(t.FRec[1], "A");
         t.Delete(t.FRec[1]);
       },
       1,
       {"delete Row 1"}},
      {"delete, then an insert reuses the slot",
       [](TLogged& t) {
         t.Delete(t.FRec[2]);
         t.Insert(5, "Reuses");
       },
       2,
       {"delete Row 2", "insert Reuses"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogged t;
    c.Do(t);
    EXPECT_EQ(t.Changes.ChangeCount(), c.ChangeCount);
    EXPECT_EQ(t.Delta(), c.Delta);
  }
}

TEST_F(ChangeLog, StatusAndOriginalValues) {
  std::uint32_t added = Insert(4, "New");
  Modify(FRec[1], "A");
  Modify(FRec[1], "B");
  EXPECT_EQ(Changes.Status(Store, added), data::db::usInserted);
  EXPECT_EQ(Changes.Status(Store, FRec[1]), data::db::usModified);
  EXPECT_EQ(Changes.Status(Store, FRec[2]), data::db::usUnmodified);
  EXPECT_EQ(BeforeName(Changes.Original(Store, FRec[1])), "Row 1");
  EXPECT_EQ(Changes.Original(Store, added), Log::None);
  EXPECT_EQ(Changes.Original(Store, FRec[2]), Log::None);
  // A record that takes the slot of a deleted one is not taken for it.
  Delete(FRec[2]);
  std::uint32_t reused = Add(9, "Unlogged");
  EXPECT_EQ(Changes.Status(Store, reused), data::db::usUnmodified);
}

TEST_F(ChangeLog, UndoLastGoesBackOneChangeAtATime) {
  std::uint32_t added = Insert(4, "New");
  Modify(FRec[1], "A");
  Modify(FRec[1], "B");
  Delete(FRec[2]);
  const std::vector<std::vector<std::string>> steps = {
      {"B", "New", "Row 3"},          {"B", "New", "Row 2", "Row 3"},
      {"A", "New", "Row 2", "Row 3"}, {"New", "Row 1", "Row 2", "Row 3"},
      {"Row 1", "Row 2", "Row 3"},
  };
  EXPECT_EQ(Names(), steps[0]);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    std::optional<std::uint32_t> restored = Changes.UndoLast(Store);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(Names(), steps[i]);
    if (i == 1) {
      EXPECT_EQ(Name(*restored), "Row 2");  // the deleted record is back
    }
    if (i == 4) {
      EXPECT_EQ(*restored, Log::None);  // the insertion is gone
    }
  }
  EXPECT_FALSE(Changes.UndoLast(Store).has_value());
  EXPECT_EQ(Changes.ChangeCount(), 0);
  EXPECT_FALSE(Store.IsLive(added));
}

TEST_F(ChangeLog, AnUndeletedRecordKeepsItsEarlierChanges) {
  Modify(FRec[3], "Changed");
  Delete(FRec[3]);
  std::uint32_t back = *Changes.UndoLast(Store);
  EXPECT_EQ(Name(back), "Changed");
  EXPECT_EQ(Changes.Status(Store, back), data::db::usModified);
  EXPECT_EQ(Delta(), (std::vector<std::string>{"modify Row 3->Changed"}));
  Changes.UndoLast(Store);
  EXPECT_EQ(Name(back), "Row 3");
}

TEST_F(ChangeLog, SavePointsRollBackButNotForward) {
  Modify(FRec[1], "A");
  const std::size_t saved = Changes.Count();
  Insert(4, "New");
  Delete(FRec[2]);
  Changes.RollBack(Store, saved);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "Row 2", "Row 3"}));
  EXPECT_THROW(Changes.RollBack(Store, saved + 1), data::db::EDatabaseError);
  Changes.RollBack(Store, 0);  // CancelUpdates
  EXPECT_EQ(Names(), (std::vector<std::string>{"Row 1", "Row 2", "Row 3"}));
  EXPECT_EQ(Changes.Count(), 0u);
}

TEST_F(ChangeLog, RevertUndoesOneRecordOnly) {
  Modify(FRec[1], "A");
  Modify(FRec[2], "X");
  Modify(FRec[1], "B");
  std::uint32_t added = Insert(4, "New");
  EXPECT_EQ(Changes.Revert(Store, FRec[1]), FRec[1]);
  EXPECT_EQ(Names(), (std::vector<std::string>{"New", "Row 1", "Row 3", "X"}));
  EXPECT_EQ(Changes.Revert(Store, added), Log::None);
  EXPECT_EQ(Delta(), (std::vector<std::string>{"modify Row 2->X"}));
  EXPECT_EQ(Changes.ChangeCount(), 1);
}

TEST_F(ChangeLog, MergingKeepsTheDataAndForgetsTheChanges) {
  Modify(FRec[1], "A");
  Delete(FRec[2]);
  Changes.Clear();
  EXPECT_EQ(Changes.ChangeCount(), 0);
  EXPECT_TRUE(Delta().empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "Row 3"}));
  EXPECT_EQ(Changes.Status(Store, FRec[1]), data::db::usUnmodified);
  EXPECT_EQ(Changes.Before().LiveCount(), 0u);
}

// A log long enough to span several chunks of entries, changed in the middle, at its end and
// across chunk boundaries, checked entry by entry against what was logged.
class LongChangeLog : public ChangeLog {
 protected:
  struct TExpected {
    Log::TKind Kind;
    TRecordKey Record;
    std::string BeforeName;  // modify and delete
  };

  TRecordKey KeyOf(std::uint32_t ARec) const { return {ARec, Store.Generation(ARec)}; }
  // Groups of five changes: three insertions, a modification of the group's first insertion and
  // a deletion of its second, whose slot the next insertion reuses.
  void Grow(int AGroups) {
    for (int g = 0; g < AGroups; ++g, ++FGroup) {
      std::uint32_t first = 0, second = 0;
      for (int k = 0; k < 3; ++k) {
        const std::string name = "G" + std::to_string(FGroup) + "/" + std::to_string(k);
        const std::uint32_t r = Insert(FGroup, name);
        Expected.push_back({Log::ckInsert, KeyOf(r), ""});
        if (k == 0) first = r;
        if (k == 1) second = r;
      }
      Expected.push_back({Log::ckModify, KeyOf(first), Name(first)});
      Modify(first, "M" + std::to_string(FGroup));
      Expected.push_back({Log::ckDelete, KeyOf(second), Name(second)});
      Delete(second);
    }
  }
  void Drop(TRecordKey AKey) {
    std::erase_if(Expected, [&](const TExpected& e) { return e.Record == AKey; });
  }
  // The first entry that differs from what was logged, or "".
  std::string Mismatch() const {
    if (Changes.Count() != Expected.size())
      return "count " + std::to_string(Changes.Count()) + " != " + std::to_string(Expected.size());
    for (std::size_t i = 0; i < Expected.size(); ++i) {
      const Log::TEntry e = Changes.Entry(i);
      const TExpected& x = Expected[i];
      const bool before = x.Kind != Log::ckInsert;
      if (e.Kind != x.Kind || !(e.Record == x.Record) || (e.Before != Log::None) != before ||
          (before && BeforeName(e.Before) != x.BeforeName))
        return "entry " + std::to_string(i);
    }
    return "";
  }

  std::vector<TExpected> Expected;
  int FGroup = 0;
};

TEST_F(LongChangeLog, EntriesSurviveChangesAcrossChunks) {
  Grow(2000);  // 10,000 entries
  ASSERT_EQ(Mismatch(), "");
  EXPECT_THROW(Changes.Entry(Expected.size()), std::out_of_range);

  // Reverting an inserted, modified record removes its two entries, on both sides of a chunk
  // boundary, from the middle.
  const TRecordKey reverted = Expected[4095].Record;
  ASSERT_EQ(Expected[4098].Record, reverted);
  EXPECT_EQ(Changes.Revert(Store, reverted.Id), Log::None);
  Drop(reverted);
  ASSERT_EQ(Mismatch(), "");

  // Back over a chunk boundary to the start of a group (an undone deletion would renumber its
  // record's insertion), then growing again into the chunks kept.
  Changes.RollBack(Store, 8188);
  Expected.resize(8188);
  ASSERT_EQ(Mismatch(), "");
  Grow(600);
  ASSERT_EQ(Mismatch(), "");

  // Forgetting records in the first, a middle and the last chunk.
  const std::vector<TRecordKey> forgotten = {Expected[3].Record, Expected[5003].Record,
                                             Expected.back().Record};
  Changes.Forget(forgotten);
  for (const TRecordKey& k : forgotten) Drop(k);
  ASSERT_EQ(Mismatch(), "");
  const std::size_t before = Changes.Before().LiveCount();
  EXPECT_EQ(before,
            static_cast<std::size_t>(std::count_if(Expected.begin(), Expected.end(), [](const TExpected& e) {
              return e.Kind != Log::ckInsert;
            })));

  while (!Expected.empty() && Changes.UndoLast(Store)) Expected.pop_back();
  EXPECT_EQ(Changes.Count(), 0u);
  EXPECT_EQ(Changes.Before().LiveCount(), 0u);
}

}  // namespace
