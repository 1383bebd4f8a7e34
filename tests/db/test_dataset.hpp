// test_dataset.hpp: a small TDataSet descendant for the tests of the data-access layer. Records are
// held one per heap block with a value slot per column; the view is a vector of record pointers,
// filtered through FilterRecord when Filtered is on.
#pragma once

#include <array>
#include <cstring>
#include <memory>

#include "data.db.hpp"

namespace dbtest {

using namespace data::db;
using sys::Byte;
using sys::String;

// Keeps a table in memory so that the dataset layer can run without a database. Edits and inserts
// work on one scratch record, FEdit, and only InternalPost copies it into a stored row, so
// cancelling has nothing to undo. FCur is the 0-based place in the view, or -1 when there is no
// row, while record numbers start at 1. Bookmarks hold a row's id, which stays the same when its
// position changes. Opening starts with an empty table, and closing drops the rows.
class TTestDataSet : public TDataSet {
  KQ_CLASS(TTestDataSet, TDataSet)
 public:
  explicit TTestDataSet(TComponent* AOwner) : TDataSet(AOwner) {}
  ~TTestDataSet() override = default;

  TParams* GetParams() const noexcept { return FParams.get(); }
  void SetParams(TParams* AValue) { FParams->Assign(AValue); }

  bool ReadOnlySet = false;
  int PostFailures = 0;  // InternalPost raises EDatabaseError this many times
  using TDataSet::FilterRecord;
  // Puts the dataset in the state a form reader leaves it in while reading its properties.
  void BeginLoading() { SetStateFlag(sys::classes::csLoading, true); }
  using TDataSet::SetOnFilterRecord;

  bool GetCanModify() const override { return !ReadOnlySet; }
  int GetRecordCount() const override { return static_cast<int>(FView.size()); }
  int GetRecNo() const override {
    // An insert into an empty view reports record 1, where browsing it would report -1.
    if (State() == dsInsert) return FCur < 0 ? 1 : FCur + 1;
    return FCur < 0 ? -1 : FCur + 1;
  }
  TBookmark GetBookmark() override {
    if (FCur < 0) return {};
    int id = FView[static_cast<std::size_t>(FCur)]->Id;
    TBookmark b(sizeof id);
    std::memcpy(b.data(), &id, sizeof id);
    return b;
  }
  bool BookmarkValid(const TBookmark& ABookmark) override { return Find(ABookmark) >= 0; }
  // The sign gives the order: rows at positions 1 and 4 compare as -3.
  int CompareBookmarks(const TBookmark& A, const TBookmark& B) override {
    if (A.empty() || B.empty()) return TDataSet::CompareBookmarks(A, B);
    return Find(A) - Find(B);
  }
  void SetFiltered(bool AValue) override {
    // The base call comes first because Rebuild reads the new Filtered value. A closed dataset
    // needs no rebuild, as opening does one.
    TDataSet::SetFiltered(AValue);
    if (Active()) {
      Rebuild();
      First();
    }
  }
  // Rebuilds the view (as a descendant does when its filter changes).
  void Refilter() {
    Rebuild();
    First();
  }
  // Record ids in view order.
  std::vector<int> ViewIds() const {
    std::vector<int> ids;
    for (auto* r : FView) ids.push_back(r->Id);
    return ids;
  }

 protected:
  // A column has a slot in each vector: fixed-width values of up to 16 bytes go in Fixed, the rest
  // in Var, and Null overrides both.
  struct TRec {
    int Id = 0;
    std::vector<std::array<Byte, 16>> Fixed;
    std::vector<String> Var;
    std::vector<bool> Null;
  };

  void InternalOpen() override {
    // Defined columns come first, then one per internally calculated field: 3 definitions and 2
    // such fields give 5. Col relies on this order.
    FCols = FieldDefs()->Count();
    for (TField* f : *Fields())
      if (f->FieldKind() == fkInternalCalc) ++FCols;
    FRecords.clear();
    Rebuild();
    FCur = FView.empty() ? -1 : 0;
  }
  void InternalClose() override {
    FView.clear();
    FRecords.clear();
    FCur = -1;
  }
  void InternalGotoRecNo(int ARecNo) override { FCur = ARecNo - 1; }
  bool InternalGotoBookmark(const TBookmark& ABookmark) override {
    int i = Find(ABookmark);
    if (i < 0) return false;
    FCur = i;
    return true;
  }
  TRecordBuffer GetRecordBuffer() override {
    // While editing or inserting, field access goes to the scratch record, leaving the stored row
    // as it was.
    if (State() == dsEdit || State() == dsInsert) return Buf(&FEdit);
    return FCur < 0 ? nullptr : Buf(FView[static_cast<std::size_t>(FCur)]);
  }
  TRecordBuffer GetRecordBufferAt(int ARecNo) override {
    return Buf(FView[static_cast<std::size_t>(ARecNo - 1)]);
  }
  // The stored row is untouched until the post, so it serves as the old values; an insert has
  // none.
  TRecordBuffer GetOldRecordBuffer() override {
    if (State() == dsInsert || FCur < 0) return nullptr;
    return Buf(FView[static_cast<std::size_t>(FCur)]);
  }
  void InternalEdit() override { FEdit = *FView[static_cast<std::size_t>(FCur)]; }
  void InternalInsert(bool AAppend) override {
    FEdit = TRec();
    FEdit.Fixed.resize(FCols);
    FEdit.Var.resize(FCols);
    FEdit.Null.assign(FCols, true);
    // Appending, or having no current row, targets the end; otherwise the new row takes the
    // current row's place and pushes it down.
    FInsertAt = AAppend || FCur < 0 ? static_cast<int>(FView.size()) : FCur;
  }
  void InternalPost() override {
    TDataSet::InternalPost();
    // Refusal comes before any row changes. With PostFailures at 2, two posts fail and the third
    // is stored.
    if (PostFailures > 0) {
      --PostFailures;
      DatabaseError("store refused the record", this);
    }
    if (State() == dsInsert) {
      auto rec = std::make_unique<TRec>(FEdit);
      rec->Id = ++FNextId;
      // Taken before the move, which leaves rec empty.
      TRec* p = rec.get();
      FRecords.push_back(std::move(rec));
      FView.insert(FView.begin() + FInsertAt, p);
      FCur = FInsertAt;
    } else {
      TRec* p = FView[static_cast<std::size_t>(FCur)];
      int id = p->Id;
      *p = FEdit;
      p->Id = id;
    }
  }
  void InternalCancel() override {}
  void InternalDelete() override {
    FView.erase(FView.begin() + FCur);
    // Deleting the last of three rows moves FCur from 2 to 1; deleting the only row gives -1.
    if (FCur >= static_cast<int>(FView.size())) FCur = static_cast<int>(FView.size()) - 1;
  }

  bool GetFieldData(const TField* AField, TRecordBuffer ABuffer, void* ADest) const override {
    const TRec* r = Rec(ABuffer);
    std::size_t c = Col(AField);
    if (r->Null[c]) return false;
    // A null ADest only asks whether the column has a value.
    if (ADest) std::memcpy(ADest, r->Fixed[c].data(), static_cast<std::size_t>(AField->DataSize()));
    return true;
  }
  bool GetFieldBytes(const TField* AField, TRecordBuffer ABuffer, std::string_view& AValue) const override {
    const TRec* r = Rec(ABuffer);
    std::size_t c = Col(AField);
    if (r->Null[c]) return false;
    // This is a view into the record's own string, valid only until that slot changes.
    AValue = r->Var[c];
    return true;
  }
  void SetFieldData(TField* AField, TRecordBuffer ABuffer, const void* ASource) override {
    TRec* r = Rec(ABuffer);
    std::size_t c = Col(AField);
    r->Null[c] = ASource == nullptr;
    r->Var[c].clear();
    if (ASource && AField->IsFixedWidth())
      std::memcpy(r->Fixed[c].data(), ASource, static_cast<std::size_t>(AField->DataSize()));
  }
  void SetFieldBytes(TField* AField, TRecordBuffer ABuffer, std::string_view AValue) override {
    TRec* r = Rec(ABuffer);
    std::size_t c = Col(AField);
    r->Null[c] = false;
    r->Var[c].assign(AValue);
  }

 private:
  static TRecordBuffer Buf(TRec* ARec) { return reinterpret_cast<TRecordBuffer>(ARec); }
  static TRec* Rec(TRecordBuffer ABuffer) { return reinterpret_cast<TRec*>(ABuffer); }
  std::size_t Col(const TField* AField) const {
    if (AField->FieldNo() > 0) return static_cast<std::size_t>(AField->FieldNo() - 1);
    // Fields without a number are internally calculated ones, placed after the definitions: with 3
    // definitions, the second gets slot 4.
    std::size_t c = static_cast<std::size_t>(FieldDefs()->Count());
    for (TField* f : *Fields()) {
      if (f == AField) return c;
      if (f->FieldKind() == fkInternalCalc) ++c;
    }
    return c;
  }
  int Find(const TBookmark& ABookmark) const {
    // An empty bookmark fails this size check and counts as not found.
    if (ABookmark.size() != sizeof(int)) return -1;
    int id;
    std::memcpy(&id, ABookmark.data(), sizeof id);
    for (std::size_t i = 0; i < FView.size(); ++i)
      if (FView[i]->Id == id) return static_cast<int>(i);
    return -1;
  }
  // Rows come back in the order they were first posted, and the position returns to the first.
  void Rebuild() {
    FView.clear();
    for (auto& r : FRecords)
      if (!GetFiltered() || FilterRecord(Buf(r.get()))) FView.push_back(r.get());
    FCur = FView.empty() ? -1 : 0;
  }

  sys::TOwned<TParams> FParams{new TParams(this)};
  std::size_t FCols = 0;
  std::vector<std::unique_ptr<TRec>> FRecords;
  std::vector<TRec*> FView;
  TRec FEdit;
  int FCur = -1;
  int FInsertAt = 0;
  // Not reset on close, so ids keep rising after a reopen.
  int FNextId = 0;
};

}  // namespace dbtest
