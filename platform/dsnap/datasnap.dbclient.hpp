// datasnap.dbclient.hpp: the in-memory client dataset (TCustomClientDataSet, TClientDataSet) and
// the index definitions it sorts by.
//
// Records live in the dataset's own store (see datasnap.dbclient.store.internal.hpp); the visible
// records are a maintained view in index order with the filter applied, so RecordCount, RecNo and
// moving by position cost O(1) and a post or delete patches the view instead of rebuilding it.
//
// Columns the dataset fills itself: an ftAutoInc value left null gets, when the record is
// inserted, one more than the highest the column has held (loaded, given or posted); packets carry
// the next one as PARAMS AUTOINCVALUE. An internal-calc field (fkInternalCalc) has a column like a
// data field: OnCalcFields fills it in dsInternalCalc when its record is posted (or loaded from a
// packet without the column), and showing the record does not calculate it again.
#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "data.db.hpp"
#include "datasnap.dspacket.hpp"

#define DSNAP_API __attribute__((visibility("default")))

namespace datasnap::provider {
class TCustomProvider;
}

namespace datasnap::dbclient {

namespace engine {
class TRecordStore;
class TCursorView;
class TRecordBuffer;
class TFilterExpression;
class TIndexKey;
class TChangeLog;
struct TRecordKey;
struct TRowRef;
}  // namespace engine

using data::db::TBookmark;
using data::db::TDataSet;
using data::db::TField;
using data::db::TFieldType;
using data::db::TFilterOptions;
using data::db::TFilterRecordEvent;
using data::db::TLocateOptions;
using data::db::TRecordBuffer;
using data::db::TUpdateStatus;
using TUpdateStatusSet = sys::TSet<TUpdateStatus>;
using datasnap::dspacket::TDataPacket;
using sys::String;
using sys::classes::TComponent;
using sys::variants::Variant;

// The framework's texts of the client dataset.
extern DSNAP_API const char* const SRefreshError;          // "Must apply updates before refreshing data"
extern DSNAP_API const char* const SInvalidPropertyValue;  // "Invalid property value"

KQ_ENUM(TIndexOption, ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained)
using TIndexOptions = sys::TSet<TIndexOption>;

// One index of a client dataset: the fields it sorts by (';'-separated), with all of them or the
// ones listed in DescFields / CaseInsFields descending or case-insensitive.
class DSNAP_API TIndexDef : public sys::classes::TCollectionItem {
  KQ_CLASS(TIndexDef, sys::classes::TCollectionItem)
 public:
  explicit TIndexDef(sys::classes::TCollection* ACollection = nullptr);

  const String& GetName() const noexcept { return FName; }
  void SetName(const String& AValue);
  const String& GetFields() const noexcept { return FFields; }
  void SetFields(const String& AValue);
  const String& GetDescFields() const noexcept { return FDescFields; }
  void SetDescFields(const String& AValue);
  const String& GetCaseInsFields() const noexcept { return FCaseInsFields; }
  void SetCaseInsFields(const String& AValue);
  TIndexOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TIndexOptions AValue);

  void Assign(const sys::classes::TPersistent* ASource) override;

 protected:
  String GetDisplayName() const override;

 private:
  void Changed();
  String FName, FFields, FDescFields, FCaseInsFields;
  TIndexOptions FOptions;
};

class DSNAP_API TIndexDefs : public sys::classes::TOwnedCollection {
  KQ_CLASS(TIndexDefs, sys::classes::TOwnedCollection)
 public:
  explicit TIndexDefs(sys::classes::TPersistent* AOwner);
  TIndexDef* Items(int AIndex) const { return ItemsAs<TIndexDef>(AIndex); }
  TIndexDef* operator[](int AIndex) const { return Items(AIndex); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TOwnedCollection::Add()); }
  void Add(const String& AName, const String& AFields, TIndexOptions AOptions);
  // The definition of that name (case-insensitive), or null.
  TIndexDef* FindIndex(std::string_view AName) const noexcept;
  // Raises SIndexNotFound ("Index 'X' not found").
  TIndexDef* Find(std::string_view AName) const;
};

// What OnReconcileError decides for a change the provider could not apply. raSkip keeps it in the
// log as it is; raAbort stops reconciling (this change and the rest stay in the log as they are).
// raMerge merges it with the source's current record (CurValue): the fields the change did not
// touch take the current values, which also become the record's original values, so that the
// change, still in the log, applies over the record as the source has it now; without a current
// record, or for an insertion, it acts as raSkip. raCorrect writes the values the handler set
// through NewValue into the record and keeps the change in the log for the next ApplyUpdates.
// raCancel reverts the record to its original values. raRefresh drops the change and makes the
// record what the source has now (removing it when the source has none).
KQ_ENUM(TReconcileAction, raSkip, raAbort, raMerge, raCorrect, raCancel, raRefresh)

// A change the provider could not apply, as OnReconcileError sees it.
class DSNAP_API EReconcileError : public data::db::EDatabaseError {
 public:
  explicit EReconcileError(String AMessage, int AErrorCode = 0)
      : EDatabaseError(std::move(AMessage)), FErrorCode(AErrorCode) {}
  const char* ClassName() const noexcept override { return "EReconcileError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// The events around a call to the provider: OwnerData goes to the provider's event of the same
// name and what the provider leaves in it comes back to the After event.
using TRemoteEvent = sys::TEvent<void(sys::TObject* Sender, Variant& OwnerData)>;

class TCustomClientDataSet;
using TReconcileErrorEvent = sys::TEvent<void(TCustomClientDataSet* DataSet, EReconcileError* E,
                                              data::db::TUpdateKind UpdateKind, TReconcileAction& Action)>;

class DSNAP_API TCustomClientDataSet : public TDataSet {
  KQ_CLASS(TCustomClientDataSet, TDataSet)
 public:
  explicit TCustomClientDataSet(TComponent* AOwner);
  ~TCustomClientDataSet() override;

  // Makes an empty store from FieldDefs (from the fields when there are no definitions) and
  // opens the dataset. Raises SDataSetOpen when active, SNoDataProvider with neither.
  void CreateDataSet();
  // Removes every record (the dataset stays open).
  void EmptyDataSet();

  // ';'-separated fields to sort by, ascending and case-sensitive; clears IndexName.
  const String& GetIndexFieldNames() const noexcept { return FIndexFieldNames; }
  void SetIndexFieldNames(const String& AValue);
  // An index of IndexDefs; clears IndexFieldNames. An unknown name raises SIndexNotFound.
  const String& GetIndexName() const noexcept { return FIndexName; }
  void SetIndexName(const String& AValue);
  TIndexDefs* GetIndexDefs() const noexcept { return FIndexDefs.get(); }
  TIndexDefs* IndexDefs() const noexcept { return FIndexDefs.get(); }
  void SetIndexDefs(TIndexDefs* AValue);
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool AValue);
  // While on, every post and delete is recorded in the change log (see ChangeCount, GetDelta).
  bool GetLogChanges() const noexcept { return FLogChanges; }
  void SetLogChanges(bool AValue) noexcept { FLogChanges = AValue; }

  // ---- the change log
  // Changed records: an insertion modified later counts once, one deleted again not at all.
  int ChangeCount() const;
  int GetChangeCount() const { return ChangeCount(); }
  // Makes the changes part of the data: the log is emptied, the records stay as they are.
  void MergeChangeLog();
  // Undoes every change in the log.
  void CancelUpdates();
  // Undoes the last change; with AFollowChange the cursor goes to the record it restored. False
  // when there was nothing to undo. A record whose deletion is undone comes back under a new id,
  // where it was in the natural order.
  bool UndoLastChange(bool AFollowChange);
  // Undoes every change of the current record (an inserted record goes away).
  void RevertRecord();
  // The number of changes in the log; assigning a smaller earlier value undoes the changes made
  // since. A value beyond the log (rolling forward after a roll-back) raises.
  std::int64_t GetSavePoint() const;
  void SetSavePoint(std::int64_t AValue);
  // The current record's state in the log (usInserted while inserting, usDeleted for a deleted
  // record a StatusFilter shows).
  TUpdateStatus UpdateStatus();
  // Shows only the records whose UpdateStatus is in the set (empty: all, as usual), on top of
  // Filter; the dataset cannot be modified while it is set. With usDeleted the deleted records
  // the change log holds are shown too, with their values when they were deleted, in the
  // record order (without an index: where they were); UpdateStatus answers usDeleted for them
  // and RevertRecord brings one back. Applies at once and goes to the first record.
  TUpdateStatusSet GetStatusFilter() const noexcept { return FStatusFilter; }
  void SetStatusFilter(TUpdateStatusSet AValue);
  // The changed records in the provider's delta format: an inserted row (rsInserted), a modified
  // record as its original row (rsOriginal) followed by its current one (rsModified), a deleted
  // original record (rsDeleted); every data field, in order.
  TDataPacket GetDelta();

  // ---- files and packets
  // The records as a data packet, the change log with them (rows in the order of the data, the
  // original row before a modified one, deleted records last; one modified before it was deleted
  // as its original row and the values it was deleted with, modified and then deleted).
  TDataPacket GetDataPacket();
  // Replaces the dataset's contents with APacket's and opens it: the fields are made from the
  // packet unless there are persistent fields, which must match its columns. The packet's change
  // log becomes the dataset's (one change per changed record; two for one modified and then
  // deleted). The log, not the row states, tells which rows it makes. No automatic save to FileName.
  void LoadFromPacket(TDataPacket APacket);
  // AFileName empty: FileName. The format follows the extension unless given (".xml": XML).
  void SaveToFile(const String& AFileName = {},
                  std::optional<dspacket::TDataPacketFormat> AFormat = std::nullopt);
  // Detects the format. A file that does not load raises and leaves the dataset as it was.
  void LoadFromFile(const String& AFileName = {});
  void SaveToStream(sys::classes::TStream& AStream, dspacket::TDataPacketFormat AFormat = dspacket::dfBinary);
  // Reads the rest of the stream.
  void LoadFromStream(sys::classes::TStream& AStream);
  // The contents as an XML packet (UTF-8) and back.
  String GetXMLData();
  void SetXMLData(const String& AValue);
  // With a FileName, Open without a provider loads that file and Close saves to it when the
  // data changed since it was loaded or saved.
  const String& GetFileName() const noexcept { return FFileName; }
  void SetFileName(const String& AValue) { FFileName = AValue; }

  // ---- the provider
  // The provider Open fetches from and ApplyUpdates resolves through, among Owner's components.
  const String& GetProviderName() const noexcept { return FProviderName; }
  void SetProviderName(const String& AValue);
  // A provider of another owner, used in place of ProviderName until the dataset is closed.
  // Changing it while open ends the fetching: the records not fetched yet stay unfetched.
  void SetProvider(provider::TCustomProvider* AProvider);
  // Sends the delta to the provider; the changes it applied leave the log, those that failed
  // stay and go through OnReconcileError. Returns the provider's error count. AMaxErrors: as
  // the provider's ApplyUpdates (-1: any number; beyond it nothing is applied). While the
  // handler runs, the dataset is on the failed record (when it is still there and visible) and
  // a field's OldValue, NewValue and CurValue show the change's original value, the value it
  // wrote and the source's current value (see TReconcileAction).
  int ApplyUpdates(int AMaxErrors);
  // Takes a provider's answer to the delta GetDelta gives now, as ApplyUpdates takes it: the
  // changes it applied leave the log and each failed one goes through OnReconcileError. True
  // when the apply was not aborted and every failed change was dealt with (an action other than
  // raSkip and raAbort).
  bool Reconcile(const TDataPacket& AResults);
  // Sent with every fetch from the provider (Open, Refresh), which gives them to its dataset or
  // keeps them for its handlers; output parameters come back into them. Written to form files.
  data::db::TParams* GetParams() const noexcept { return FParams.get(); }
  data::db::TParams* Params() const noexcept { return FParams.get(); }
  void SetParams(data::db::TParams* AValue);
  // How many records a fetch from the provider asks for: -1 (the default) all of them, 0 none
  // (Open gives the fields and no records), n > 0 n records a packet. Open fetches the first
  // packet; further ones come with GetNextPacket or, with FetchOnDemand, when needed. Another
  // negative value raises SInvalidPropertyValue.
  int GetPacketRecords() const noexcept { return FPacketRecords; }
  void SetPacketRecords(int AValue);
  // While records are left at the provider, moving past the last fetched record (Next, MoveBy,
  // First on no visible record) fetches packets until a record after the current one shows
  // (with an index, fetched records may sort before it: the move goes on from the current
  // record), and Last, or a Locate or Lookup that finds nothing among the fetched records,
  // fetches all that are left. RecordCount counts the records fetched. Nothing is fetched on
  // demand with PacketRecords 0.
  bool GetFetchOnDemand() const noexcept { return FFetchOnDemand; }
  void SetFetchOnDemand(bool AValue) noexcept { FFetchOnDemand = AValue; }
  // Fetches the next PacketRecords records (-1: all that are left) and adds them to the data;
  // the cursor stays on its record. Answers the number of records the provider sent. Once it
  // sent fewer than asked for, everything has been fetched: the answer is 0 and the provider is
  // not asked again (until Close and Open, or Refresh, start from the first record).
  int GetNextPacket();
  // Replaces Params with the provider's parameters (its dataset's, values included). Raises
  // SNoDataProvider without a provider.
  void FetchParams();
  // The client dataset takes parameters like a query: a provider serving it hands them over.
  data::db::TParams* PSGetParams() override { return FParams.get(); }
  void PSSetParams(const data::db::TParams& AParams) override;
  const TReconcileErrorEvent& GetOnReconcileError() const noexcept { return FOnReconcileError; }
  void SetOnReconcileError(const TReconcileErrorEvent& AValue) { FOnReconcileError = AValue; }
  const TRemoteEvent& GetBeforeGetRecords() const noexcept { return FBeforeGetRecords; }
  void SetBeforeGetRecords(const TRemoteEvent& AValue) { FBeforeGetRecords = AValue; }
  const TRemoteEvent& GetAfterGetRecords() const noexcept { return FAfterGetRecords; }
  void SetAfterGetRecords(const TRemoteEvent& AValue) { FAfterGetRecords = AValue; }
  const TRemoteEvent& GetBeforeGetParams() const noexcept { return FBeforeGetParams; }
  void SetBeforeGetParams(const TRemoteEvent& AValue) { FBeforeGetParams = AValue; }
  const TRemoteEvent& GetAfterGetParams() const noexcept { return FAfterGetParams; }
  void SetAfterGetParams(const TRemoteEvent& AValue) { FAfterGetParams = AValue; }
  const TRemoteEvent& GetBeforeApplyUpdates() const noexcept { return FBeforeApplyUpdates; }
  void SetBeforeApplyUpdates(const TRemoteEvent& AValue) { FBeforeApplyUpdates = AValue; }
  const TRemoteEvent& GetAfterApplyUpdates() const noexcept { return FAfterApplyUpdates; }
  void SetAfterApplyUpdates(const TRemoteEvent& AValue) { FAfterApplyUpdates = AValue; }
  // Whether FieldDefs and IndexDefs are written to form files.
  bool GetStoreDefs() const noexcept { return FStoreDefs; }
  void SetStoreDefs(bool AValue) noexcept { FStoreDefs = AValue; }

  bool GetCanModify() const override { return !FReadOnly && FStatusFilter.Empty(); }

  // With the leading fields of the current index as keys, a binary search; otherwise a scan of
  // the store. Falls back to TDataSet's search for keys it cannot compare natively.
  bool Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
              TLocateOptions AOptions) override;
  using TDataSet::Locate;
  Variant Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                 const String& AResultFields) override;
  using TDataSet::Lookup;

  TBookmark GetBookmark() override;
  bool BookmarkValid(const TBookmark& ABookmark) override;
  int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) override;

  // Each applies at once while the dataset is active and then goes to the first record; a
  // malformed Filter raises and leaves the previous filter in force.
  void SetFiltered(bool AValue) override;
  void SetFilterText(const String& AValue) override;
  void SetFilterOptions(TFilterOptions AValue) override;

 protected:
  // Assigning or clearing the handler while Filtered is on re-filters at once and calls First.
  void SetOnFilterRecord(const TFilterRecordEvent& AValue) override;

  // Without ProviderName and FileName, an active dataset with records keeps them in the form
  // as the binary property Data (the packet, change log included); read back, the dataset opens
  // with them after Loaded.
  void DefineProperties(sys::classes::TFiler* AFiler) override;
  void Loaded() override;
  void InternalInitFieldDefs() override;
  // Fetches the records from the provider again (Params sent) from the first, PacketRecords at a
  // time, keeping the current record by its key fields (pfInKey, else the index fields) or else
  // its position: packets are fetched until it is among them. Raises SRefreshError while the
  // change log holds changes, SNoDataProvider without a provider, and a first packet that does
  // not match the fields; the data stays as it was then, but nothing more is fetched for it (the
  // provider has started again from the first record).
  void InternalRefresh() override;
  bool InternalFetchMore(bool AAll) override;
  void DoBeforeClose() override;
  void Notification(TComponent* AComponent, sys::classes::TOperation AOperation) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalGotoRecNo(int ARecNo) override;
  int InternalMoveBy(int ADistance, bool& ABof, bool& AEof) override;
  bool InternalGotoBookmark(const TBookmark& ABookmark) override;
  TRecordBuffer GetRecordBuffer() override;
  TRecordBuffer GetRecordBufferAt(int ARecNo) override;
  // The current record's values before its first logged change (an unchanged record's own
  // values); null for an inserted record or while inserting.
  TRecordBuffer GetOldRecordBuffer() override;
  // While a change is reconciled: the values it wrote (writable: raCorrect takes them), whether
  // a modification changed a field, and the source's current record.
  TRecordBuffer GetNewRecordBuffer(bool AWrite) override;
  bool IsNewValueAssigned(const TField* AField) override;
  TRecordBuffer GetCurRecordBuffer() override;
  void InternalEdit() override;
  void InternalInsert(bool AAppend) override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool GetFieldData(const TField* AField, TRecordBuffer ABuffer, void* ADest) const override;
  bool GetFieldBytes(const TField* AField, TRecordBuffer ABuffer, std::string_view& AValue) const override;
  void SetFieldData(TField* AField, TRecordBuffer ABuffer, const void* ASource) override;
  void SetFieldBytes(TField* AField, TRecordBuffer ABuffer, std::string_view AValue) override;
  int GetRecNo() const override;
  int GetRecordCount() const override;

 private:
  std::uint32_t ColumnOf(const TField* AField) const;
  const void* SideOf(TRecordBuffer ABuffer) const noexcept;
  void CompileFilter(const String& AText, TFilterOptions AOptions);
  bool FilterActive() const noexcept;
  bool Accept(engine::TRowRef ARow);
  void ApplyFilter();
  // The records of AOrder that StatusFilter (when AByStatus), Filter and OnFilterRecord let
  // through, appended to AVisible in order; the handler's filter state is entered once.
  void FilterPass(bool AByStatus, const std::vector<std::uint32_t>& AOrder,
                  std::vector<std::uint32_t>& AVisible);
  // The slots of the live records StatusFilter lets through (the store does not change while
  // it is set, only undoing and applying changes the statuses: they collect again).
  void CollectStatusRows();
  std::unique_ptr<engine::TIndexKey> BuildKey(const String& AFields, const String& ADescFields,
                                              const String& ACaseInsFields, TIndexOptions AOptions) const;
  void ChangeIndex(String& ASet, String& AOther, const String& AValue);
  void ApplyIndex();
  void KeepCurrent(std::uint32_t AId);
  int FindKey(const std::vector<TField*>& AKeys, const std::vector<Variant>& AValues, TLocateOptions AOptions,
              bool& AHandled);

  // Re-reads the visible ids when it goes out of scope, however the view changed or failed to.
  struct TViewSync {
    TCustomClientDataSet& DataSet;
    ~TViewSync() { DataSet.SyncView(); }
  };
  // The view's visible ids and their count, kept beside the view so that moving, RecNo and
  // RecordCount read them without going through it. Re-read whenever the view changes.
  void SyncView() noexcept;
  // The view after the store changed under it (changes undone); the cursor goes to AId when it
  // is visible, else stays on the current record, else goes to the first.
  void RebuildView(std::uint32_t AId);
  // The live records in the view's natural order (a record undoing brought back where it was
  // deleted), with the deleted records of the log where they were when StatusFilter shows them
  // (FShownDeleted).
  std::vector<std::uint32_t> NaturalOrder();
  bool IsDeletedId(std::uint32_t AId) const noexcept;
  std::uint32_t CurrentId() const noexcept;
  // The delta and the change each of its rows belongs to.
  TDataPacket BuildDelta(std::vector<engine::TRecordKey>& ARecords, std::vector<int>& ALastRows);
  void CopyRecord(TDataPacket& APacket, int ARow, const std::vector<const TField*>& AFields,
                  const std::uint8_t* AData);
  // Fills the open, empty store from APacket (columns in FieldDefs order), its log included.
  // Internal-calc columns the packet lacks (the last ones) are calculated for every record.
  void LoadPacketRows(const TDataPacket& APacket);
  // Numbers the null ftAutoInc cells of the record being posted; keeps FAutoIncHigh current.
  void NumberAutoInc(engine::TRecordBuffer& ABuffer);
  // Definitions for the internal-calc fields FieldDefs lacks, after the others: the store keeps
  // a column for each.
  void AddInternalCalcDefs();
  // Runs OnCalcFields in dsInternalCalc on the edit buffer (the record being posted or loaded).
  void CalculateInternalFields();
  // Writes row ARow of APacket into ABuffer, packet column i into store column AColumns[i].
  void PutPacketRow(const TDataPacket& APacket, int ARow, const std::vector<std::uint32_t>& AColumns,
                    engine::TRecordBuffer& ABuffer) const;
  // Reconcile for the delta ADelta whose changes belong to ARecords and end at ALastRows.
  bool ReconcileResults(const TDataPacket& ADelta, const std::vector<engine::TRecordKey>& ARecords,
                        const std::vector<int>& ALastRows, const TDataPacket& AErrors);
  // The change being reconciled: its original values, the values it wrote and the source's.
  struct TReconcileState;
  TReconcileState* FReconcile = nullptr;  // set while OnReconcileError runs
  TRecordBuffer ReconcileOldBuffer() noexcept;
  // The side store of one of the reconcile buffers, or null.
  const void* ReconcileSideOf(TRecordBuffer ABuffer) const noexcept;
  // The provider by SetProvider or ProviderName; null with neither. Raises SNoDataProvider for
  // a name that names no provider, SNoCircularReference for a provider of this dataset.
  provider::TCustomProvider* FindProvider() const;
  // Up to ACount records (-1: all) from the first one, metadata included, Params sent and
  // output parameters taken back; whether more are left goes to FMoreToFetch.
  TDataPacket FetchFirst(provider::TCustomProvider& ASource, int ACount);
  // The next ACount records (-1: the rest) appended to the data (their ids added to AAdded);
  // the number the provider sent. Raises SNoDataProvider when the provider is gone. A packet
  // that could not be added is held and added first next time.
  int FetchNext(int ACount, std::vector<std::uint32_t>* AAdded = nullptr);
  // The columns of APacket are the store's (internal-calc columns aside); raises otherwise.
  void CheckPacketFields(const TDataPacket& APacket);
  // Adds APacket's rows as records after the others (unlogged), each in its place in the view;
  // answers their ids. On an exception nothing is added.
  std::vector<std::uint32_t> AppendPacketRows(const TDataPacket& APacket);
  // A packet the provider sent that could not be added (a filter handler raised, say): the next
  // fetch adds it before asking for more.
  struct THeldPacket {
    TDataPacket Packet;
    int Asked;
  };
  std::unique_ptr<THeldPacket> FHeld;
  // Ends fetching for this opening (the provider changed or went away).
  void StopFetching() noexcept;
  int FPacketRecords = -1;
  bool FFetchOnDemand = true;
  bool FMoreToFetch = false;  // the provider has records this dataset has not fetched
  sys::TOwned<data::db::TParams> FParams;
  provider::TCustomProvider* FProvider = nullptr;
  String FProviderName;
  TReconcileErrorEvent FOnReconcileError;
  TRemoteEvent FBeforeGetRecords, FAfterGetRecords, FBeforeGetParams, FAfterGetParams, FBeforeApplyUpdates,
      FAfterApplyUpdates;
  std::unique_ptr<TDataPacket> FPending;  // the packet the next Open loads
  String FFileName;
  bool FDataChanged = false;  // a post or delete since the data was loaded or saved
  bool FNoAutoSave = false;
  const std::uint32_t* FIds = nullptr;
  std::size_t FCount = 0;

  std::unique_ptr<engine::TRecordStore> FStore;
  std::unique_ptr<engine::TCursorView> FView;
  std::unique_ptr<engine::TRecordBuffer> FEdit;
  std::unique_ptr<engine::TRecordBuffer> FKeyBuffer;
  std::unique_ptr<engine::TRecordBuffer> FLogBuffer;  // a record of the log read for the delta
  std::unique_ptr<engine::TChangeLog> FLog;
  std::unique_ptr<engine::TFilterExpression> FFilterExpr;
  TUpdateStatusSet FStatusFilter;
  std::unordered_set<const std::uint8_t*> FStatusRows;
  // The deleted records the view shows, by their id in the log's store of old values.
  struct TShownDeletion {
    std::uint32_t Id;
    std::uint8_t Generation;
    std::uint32_t Original;  // the values before the record's first change
  };
  std::unordered_map<std::uint32_t, TShownDeletion> FShownDeleted;
  std::vector<TFieldType> FColumnTypes;
  std::vector<std::uint8_t> FConv;  // per column: how its cell converts to the native value
  std::vector<std::uint32_t> FAutoIncColumns;
  bool FInternalCalc = false;  // fields of kind fkInternalCalc have columns
  // The highest number an ftAutoInc column has held in this dataset (loaded, given or posted).
  std::int64_t FAutoIncHigh = 0;
  sys::TOwned<TIndexDefs> FIndexDefs;
  std::size_t FPos = static_cast<std::size_t>(-1);  // current position in the view
  std::uint32_t FInsertBefore = 0;
  bool FCreating = false;
  bool FReadOnly = false;
  bool FLogChanges = true;
  bool FStoreDefs = false;
  String FIndexFieldNames;
  String FIndexName;
};

// The client dataset as the designer offers it: the same class with its properties published.
class DSNAP_API TClientDataSet : public TCustomClientDataSet {
  KQ_CLASS(TClientDataSet, TCustomClientDataSet)
 public:
  explicit TClientDataSet(TComponent* AOwner) : TCustomClientDataSet(AOwner) {}
  using TCustomClientDataSet::SetOnFilterRecord;

 private:
  bool IsDefsStored() const { return GetStoreDefs(); }
};

}  // namespace datasnap::dbclient
