// datasnap.provider.hpp: providers, the components that hand a dataset's records to client
// datasets as data packets and resolve the clients' changes back to the dataset.
//
//   TComponent → TCustomProvider → TBaseProvider → TDataSetProvider → TProvider
//
// GetRecords builds a packet from any TDataSet, in portions for incremental fetching.
// ApplyUpdates takes a delta packet (the client's changes: inserted rows, deleted rows, and for a
// modification the original row followed by the modified row, as the change log writes them) and
// resolves each change through a resolver. TDataSetResolver locates the record in the dataset by
// the fields UpdateMode and the fields' ProviderFlags name, then edits, inserts or deletes it, so
// the dataset's own events run. The resolver interface (TCustomResolver) is what an SQL resolver
// would implement.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "data.db.hpp"
#include "datasnap.dspacket.hpp"

namespace datasnap::provider {

using data::db::EDatabaseError;
using data::db::TDataSet;
using data::db::TField;
using data::db::TUpdateKind;
using data::db::TUpdateMode;
using datasnap::dspacket::TDataPacket;
using sys::String;
using sys::TObject;
using sys::classes::TComponent;
using sys::variants::Variant;

KQ_ENUM(TProviderOption, poFetchBlobsOnDemand, poFetchDetailsOnDemand, poIncFieldProps, poCascadeDeletes,
        poCascadeUpdates, poReadOnly, poAllowMultiRecordUpdates, poDisableInserts, poDisableEdits,
        poDisableDeletes, poNoReset, poAutoRefresh, poPropogateChanges, poAllowCommandText,
        poRetainServerOrder, poUseQuoteChar)
using TProviderOptions = sys::TSet<TProviderOption>;

KQ_ENUM(TResolverResponse, rrSkip, rrAbort, rrMerge, rrApply, rrIgnore)

KQ_ENUM(TGetRecordOption, grMetaData, grReset, grXML, grXMLUTF8)
using TGetRecordOptions = sys::TSet<TGetRecordOption>;

// A change that could not be resolved. ErrorCode is 0 unless the cause gave one.
class DSNAP_API EUpdateError : public EDatabaseError {
 public:
  explicit EUpdateError(String AMessage, int AErrorCode = 0)
      : EDatabaseError(std::move(AMessage)), FErrorCode(AErrorCode) {}
  const char* ClassName() const noexcept override { return "EUpdateError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// The framework's texts for resolving.
extern DSNAP_API const char* const SNoKeySpecified;    // "Unable to find record. No key specified"
extern DSNAP_API const char* const SNoEditsAllowed;    // "Modifications are not allowed"
extern DSNAP_API const char* const SNoDeletesAllowed;  // "Deletes are not allowed"
extern DSNAP_API const char* const SNoInsertsAllowed;  // "Inserts are not allowed"
extern DSNAP_API const char* const SReadOnlyProvider;  // "Cannot apply updates to a read-only provider"
extern DSNAP_API const char* const SInvalidDelta;      // "Invalid delta packet: %s"

// One change of a delta while it is resolved: what the handlers of the update events see in place
// of the framework's delta dataset. Values are by field of the delta (FieldCount, FieldName).
// OldValue is the value before the change (Null for an insertion); NewValue the value after it,
// Unassigned for a field a modification did not change and for every field of a deletion.
class DSNAP_API TDeltaRecord {
 public:
  TDeltaRecord(const TDataPacket& ADelta, TUpdateKind AKind, int AOriginalRow, int ANewRow);

  TUpdateKind UpdateKind() const noexcept { return FKind; }
  int FieldCount() const noexcept { return FDelta->FieldCount(); }
  const String& FieldName(int AIndex) const { return FDelta->Field(AIndex).Name; }
  // The index of the named field, or -1.
  int IndexOf(std::string_view AName) const noexcept { return FDelta->IndexOfField(AName); }
  Variant OldValue(int AIndex) const;
  Variant NewValue(int AIndex) const;
  Variant OldValue(std::string_view AName) const { return OldValue(Check(AName)); }
  Variant NewValue(std::string_view AName) const { return NewValue(Check(AName)); }
  // A modification's new value of the field differs from its old one; an insertion's field is set.
  bool Changed(int AIndex) const;
  // Replaces the new value the resolver applies (a handler correcting the change before
  // rrApply, or in BeforeUpdateRecord).
  void SetNewValue(int AIndex, const Variant& AValue);
  // The rows of the change in the delta: OriginalRow -1 for an insertion, NewRow -1 for a deletion.
  int OriginalRow() const noexcept { return FOriginalRow; }
  int NewRow() const noexcept { return FNewRow; }

 private:
  int Check(std::string_view AName) const;
  const TDataPacket* FDelta;
  TUpdateKind FKind;
  int FOriginalRow;
  int FNewRow;
  std::vector<std::pair<int, Variant>> FCorrected;
};

class TBaseProvider;

using TProviderDataEvent = sys::TEvent<void(TObject* Sender, TDataPacket& Data)>;
using TBeforeUpdateRecordEvent = sys::TEvent<void(TObject* Sender, TDataSet* SourceDS, TDeltaRecord& DeltaDS,
                                                  TUpdateKind UpdateKind, bool& Applied)>;
using TAfterUpdateRecordEvent =
    sys::TEvent<void(TObject* Sender, TDataSet* SourceDS, TDeltaRecord& DeltaDS, TUpdateKind UpdateKind)>;
using TResolverErrorEvent = sys::TEvent<void(TObject* Sender, TDeltaRecord& DataSet, EUpdateError& E,
                                             TUpdateKind UpdateKind, TResolverResponse& Response)>;
using TRemoteEvent = sys::TEvent<void(TObject* Sender, Variant& OwnerData)>;

// Applies the changes of one ApplyUpdates. Between BeginUpdate and EndUpdate the provider calls
// DoInsert, DoModify or DoDelete once per change (again for rrMerge and rrApply); each raises
// when the change cannot be made. EndUpdate(false) undoes what the changes did.
class DSNAP_API TCustomResolver : public TObject {
  KQ_CLASS(TCustomResolver, TObject)
 public:
  explicit TCustomResolver(TBaseProvider* AProvider) : FProvider(AProvider) {}
  TBaseProvider* Provider() const noexcept { return FProvider; }

  virtual void BeginUpdate() {}
  virtual void EndUpdate(bool ACommit) { (void)ACommit; }
  virtual void DoInsert(TDeltaRecord& ADelta) = 0;
  // AMerge: locate by the key fields only and write just the changed fields.
  virtual void DoModify(TDeltaRecord& ADelta, bool AMerge) = 0;
  virtual void DoDelete(TDeltaRecord& ADelta) = 0;
  // After ADelta failed: the values the source holds now for its record, found by the key
  // fields (pfInKey) as the change names them, one per field of the delta (Unassigned for a
  // field the source lacks). False when there is no such record or no key to find it by; the
  // base knows none.
  virtual bool GetCurrentValues(TDeltaRecord& ADelta, std::vector<Variant>& AValues) {
    (void)ADelta;
    (void)AValues;
    return false;
  }

 private:
  TBaseProvider* FProvider;
};

// Resolves to the provider's DataSet itself: Locate, then Edit/Insert/Delete and Post. It keeps a
// journal of what it changed, so that an aborted apply (EndUpdate(false)) leaves the dataset as it
// found it, and EndUpdate puts the dataset back on the record it was on.
class DSNAP_API TDataSetResolver : public TCustomResolver {
  KQ_CLASS(TDataSetResolver, TCustomResolver)
 public:
  explicit TDataSetResolver(TBaseProvider* AProvider, TDataSet* ADataSet);
  ~TDataSetResolver() override;

  void BeginUpdate() override;
  void EndUpdate(bool ACommit) override;
  void DoInsert(TDeltaRecord& ADelta) override;
  void DoModify(TDeltaRecord& ADelta, bool AMerge) override;
  void DoDelete(TDeltaRecord& ADelta) override;
  bool GetCurrentValues(TDeltaRecord& ADelta, std::vector<Variant>& AValues) override;

 private:
  struct TUndo;
  struct TIndex;
  // Locates that scan the dataset before an index of the located fields is made.
  static constexpr int kScanLocates = 8;
  void Locate(TDeltaRecord& ADelta, bool AKeyOnly);
  bool LocateIndexed(const String& ANames, const std::vector<Variant>& AValues);
  // The current record was written: the indexes learn its values.
  void Indexed();
  TField* SourceField(TDeltaRecord& ADelta, int AIndex) const;
  // Puts the dataset back on the record it was on at BeginUpdate (at its end if it was there),
  // so that a fetch in packets goes on where it was.
  void RestorePlace();
  TDataSet* FDataSet;
  data::db::TBookmark FPlace;
  bool FPlaceEof = false;
  std::vector<TUndo> FJournal;
  std::map<String, std::unique_ptr<TIndex>> FIndexes;
  int FLocates = 0;
};

// The provider interface clients talk to.
class DSNAP_API TCustomProvider : public TComponent {
  KQ_CLASS(TCustomProvider, TComponent)
 public:
  explicit TCustomProvider(TComponent* AOwner);

  // Up to ACount records (-1: all that are left; 0: the metadata only) from where the previous
  // call stopped, or from the first record with grReset. ARecsOut: the records in the packet.
  TDataPacket GetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions = {grMetaData});
  // Resolves ADelta's changes; at most AMaxErrors errors are tolerated (-1: any number). The
  // result holds the changes that failed (see TBaseProvider). An apply is aborted when the errors
  // exceed AMaxErrors or a handler answers rrAbort; then nothing of it stays applied, AErrorCount
  // is greater than AMaxErrors (unless that is -1) and the result has the parameter ABORTED = 1.
  TDataPacket ApplyUpdates(const TDataPacket& ADelta, int AMaxErrors, int& AErrorCount);
  TDataPacket ApplyUpdates(const TDataPacket& ADelta, int AMaxErrors, int& AErrorCount, Variant& AOwnerData);
  TDataPacket GetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions, Variant& AOwnerData);
  // The same with the client's parameters: they become Params (before BeforeGetRecords) and, when
  // the provider's dataset takes parameters, its values for a fetch from the first record; the
  // output parameters (ptOutput, ptInputOutput, ptResult) of the dataset travel as the packet's
  // dataset parameters and come back into AParams.
  TDataPacket GetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions, data::db::TParams* AParams,
                         Variant& AOwnerData);
  // The provider's parameters with their values: those of its dataset when it takes any, else
  // Params. Between BeforeGetParams and AfterGetParams.
  void GetParams(data::db::TParams& AParams);
  void GetParams(data::db::TParams& AParams, Variant& AOwnerData);
  // The parameters the last client sent: where the dataset takes none, the handlers of
  // BeforeGetRecords and OnGetData read them here.
  data::db::TParams* Params() const noexcept { return FParams.get(); }

  bool GetExported() const noexcept { return FExported; }
  void SetExported(bool AValue) noexcept { FExported = AValue; }

  const TRemoteEvent& GetBeforeApplyUpdates() const noexcept { return FBeforeApplyUpdates; }
  void SetBeforeApplyUpdates(const TRemoteEvent& AValue) { FBeforeApplyUpdates = AValue; }
  const TRemoteEvent& GetAfterApplyUpdates() const noexcept { return FAfterApplyUpdates; }
  void SetAfterApplyUpdates(const TRemoteEvent& AValue) { FAfterApplyUpdates = AValue; }
  const TRemoteEvent& GetBeforeGetRecords() const noexcept { return FBeforeGetRecords; }
  void SetBeforeGetRecords(const TRemoteEvent& AValue) { FBeforeGetRecords = AValue; }
  const TRemoteEvent& GetAfterGetRecords() const noexcept { return FAfterGetRecords; }
  void SetAfterGetRecords(const TRemoteEvent& AValue) { FAfterGetRecords = AValue; }
  const TRemoteEvent& GetBeforeGetParams() const noexcept { return FBeforeGetParams; }
  void SetBeforeGetParams(const TRemoteEvent& AValue) { FBeforeGetParams = AValue; }
  const TRemoteEvent& GetAfterGetParams() const noexcept { return FAfterGetParams; }
  void SetAfterGetParams(const TRemoteEvent& AValue) { FAfterGetParams = AValue; }

  // The dataset the provider serves, if any (a client dataset must not be its own provider's).
  virtual TDataSet* ProvidedDataSet() const noexcept { return nullptr; }

 protected:
  virtual TDataPacket InternalGetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions) = 0;
  virtual TDataPacket InternalApplyUpdates(const TDataPacket& ADelta, int AMaxErrors, int& AErrorCount) = 0;
  // Fills AParams with the provider's parameters; the base gives Params.
  virtual void InternalGetParams(data::db::TParams& AParams);

 private:
  bool FExported = true;
  sys::TOwned<data::db::TParams> FParams;
  TRemoteEvent FBeforeApplyUpdates, FAfterApplyUpdates, FBeforeGetRecords, FAfterGetRecords, FBeforeGetParams,
      FAfterGetParams;
};

// The apply loop, the resolver and the update events. The error packet has the delta's fields
// and rows of each failed change, followed by three columns: "@ErrorMessage" and "@ErrorCode" set
// on the change's last row, and "@DeltaRow", that row's number (from 1) in the delta. When the
// source still has the change's record (see TCustomResolver::GetCurrentValues), a row with
// RowState 0 and the same "@DeltaRow" follows: the record's current values.
class DSNAP_API TBaseProvider : public TCustomProvider {
  KQ_CLASS(TBaseProvider, TCustomProvider)
 public:
  explicit TBaseProvider(TComponent* AOwner);
  ~TBaseProvider() override;

  bool GetConstraints() const noexcept { return FConstraints; }
  void SetConstraints(bool AValue) noexcept { FConstraints = AValue; }
  TProviderOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TProviderOptions AValue) noexcept { FOptions = AValue; }

  const TProviderDataEvent& GetOnGetData() const noexcept { return FOnGetData; }
  void SetOnGetData(const TProviderDataEvent& AValue) { FOnGetData = AValue; }
  const TProviderDataEvent& GetOnUpdateData() const noexcept { return FOnUpdateData; }
  void SetOnUpdateData(const TProviderDataEvent& AValue) { FOnUpdateData = AValue; }
  const TResolverErrorEvent& GetOnUpdateError() const noexcept { return FOnUpdateError; }
  void SetOnUpdateError(const TResolverErrorEvent& AValue) { FOnUpdateError = AValue; }
  const TBeforeUpdateRecordEvent& GetBeforeUpdateRecord() const noexcept { return FBeforeUpdateRecord; }
  void SetBeforeUpdateRecord(const TBeforeUpdateRecordEvent& AValue) { FBeforeUpdateRecord = AValue; }
  const TAfterUpdateRecordEvent& GetAfterUpdateRecord() const noexcept { return FAfterUpdateRecord; }
  void SetAfterUpdateRecord(const TAfterUpdateRecordEvent& AValue) { FAfterUpdateRecord = AValue; }

 protected:
  // The resolver of one apply; the provider frees it afterwards.
  virtual std::unique_ptr<TCustomResolver> CreateResolver() = 0;
  // The dataset the update events name as SourceDS.
  virtual TDataSet* SourceDataSet() const noexcept { return nullptr; }
  TDataPacket InternalApplyUpdates(const TDataPacket& ADelta, int AMaxErrors, int& AErrorCount) override;

 private:
  bool FConstraints = true;
  TProviderOptions FOptions{poUseQuoteChar};
  TProviderDataEvent FOnGetData, FOnUpdateData;
  TResolverErrorEvent FOnUpdateError;
  TBeforeUpdateRecordEvent FBeforeUpdateRecord;
  TAfterUpdateRecordEvent FAfterUpdateRecord;
  friend class TDataSetProvider;
};

class DSNAP_API TDataSetProvider : public TBaseProvider {
  KQ_CLASS(TDataSetProvider, TBaseProvider)
 public:
  explicit TDataSetProvider(TComponent* AOwner);

  TDataSet* GetDataSet() const noexcept { return FDataSet; }
  void SetDataSet(TDataSet* AValue);
  bool GetResolveToDataSet() const noexcept { return FResolveToDataSet; }
  void SetResolveToDataSet(bool AValue) noexcept { FResolveToDataSet = AValue; }
  TUpdateMode GetUpdateMode() const noexcept { return FUpdateMode; }
  void SetUpdateMode(TUpdateMode AValue) noexcept { FUpdateMode = AValue; }

  TDataSet* ProvidedDataSet() const noexcept override { return FDataSet; }

 protected:
  void Notification(TComponent* AComponent, sys::classes::TOperation AOperation) override;
  TDataPacket InternalGetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions) override;
  // The dataset's parameters when it takes any, else Params.
  void InternalGetParams(data::db::TParams& AParams) override;
  // A TDataSetResolver. Without an SQL-capable dataset there is nothing else to resolve with, so
  // ResolveToDataSet False resolves to the dataset as well.
  std::unique_ptr<TCustomResolver> CreateResolver() override;
  TDataSet* SourceDataSet() const noexcept override { return FDataSet; }

 private:
  void CheckDataSet() const;
  TDataSet* FDataSet = nullptr;
  bool FResolveToDataSet = false;
  TUpdateMode FUpdateMode = data::db::upWhereAll;
  bool FFetching = false;  // a fetch is under way: the next GetRecords continues it
  // Records the resolver wrote while a fetch was under way: the client has them already, so the
  // rest of the fetch passes over them (an insertion, or a record an index moved ahead).
  std::set<data::db::TBookmark> FResolved;
  friend class TDataSetResolver;
};

// The framework's older name of TDataSetProvider, identical to it.
class DSNAP_API TProvider : public TDataSetProvider {
  KQ_CLASS(TProvider, TDataSetProvider)
 public:
  explicit TProvider(TComponent* AOwner) : TDataSetProvider(AOwner) {}
};

}  // namespace datasnap::provider
