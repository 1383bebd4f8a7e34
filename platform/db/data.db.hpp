// data.db.hpp: the data-access layer. Field types and the TField family, field definitions,
// TDataSet (state machine, navigation, editing sequences, field access through the active record
// buffer, filters, bookmarks, Locate/Lookup, calculated and lookup fields), the notification of
// data sources and data links, parameters (TParam, TParams) and the database error.
//
// TDataSet does not store records. A descendant owns the record store and a cursor over the
// visible records, and hands TDataSet record buffers (opaque `Byte*`) through the protected
// virtual points in the "for descendants" section of TDataSet; docs/dataset-implementers-guide.md
// says what a descendant overrides and what TDataSet does for it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system.classes.hpp"
#include "system.hpp"
#include "system.sysutils.hpp"
#include "system.variants.hpp"

#define DBRTL_API __attribute__((visibility("default")))

namespace data::db {

using sys::Byte;
using sys::Currency;
using sys::Exception;
using sys::String;
using sys::TBytes;
using sys::TDateTime;
using sys::TObject;
using sys::TSet;
using sys::classes::TCollection;
using sys::classes::TCollectionItem;
using sys::classes::TComponent;
using sys::classes::TOwnedCollection;
using sys::classes::TPersistent;
using sys::sysutils::TVarRec;
using sys::sysutils::TVarRecs;
using sys::variants::Variant;

class TField;
class TFields;
class TFieldDef;
class TFieldDefs;
class TDataSet;
class TDataSource;
class TDataLink;
class TParam;
class TParams;

// The unit's initialisation (run by the package): registers the field classes and TDataSource
// for form streaming; the finalisation undoes it.
DBRTL_API void Initialization();
DBRTL_API void Finalization();

// ==== types ===================================================================================

KQ_ENUM(TFieldType, ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
        ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo,
        ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
        ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid,
        ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord,
        ftShortint, ftByte, ftExtended, ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject,
        ftSingle)

KQ_ENUM(TDataSetState, dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
        dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening)

KQ_ENUM(TFieldKind, fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate)

KQ_ENUM(TDataEvent, deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
        deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl,
        deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange)

KQ_ENUM(TDataAction, daFail, daAbort, daRetry)

KQ_ENUM(TLocateOption, loCaseInsensitive, loPartialKey)
using TLocateOptions = TSet<TLocateOption>;

KQ_ENUM(TFilterOption, foCaseInsensitive, foNoPartialCompare)
using TFilterOptions = TSet<TFilterOption>;

KQ_ENUM(TFieldAttribute, faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed)
using TFieldAttributes = TSet<TFieldAttribute>;

KQ_ENUM(TProviderFlag, pfInUpdate, pfInWhere, pfInKey, pfHidden, pfRefreshOnInsert, pfRefreshOnUpdate)
using TProviderFlags = TSet<TProviderFlag>;

KQ_ENUM(TUpdateMode, upWhereAll, upWhereChanged, upWhereKeyOnly)
KQ_ENUM(TUpdateKind, ukModify, ukInsert, ukDelete)
KQ_ENUM(TUpdateStatus, usUnmodified, usModified, usInserted, usDeleted)

KQ_ENUM(TParamType, ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult)

// A record buffer: the descendant's bytes of one record (a stored record, its edit buffer, a key
// buffer, ...). TDataSet never looks inside; it passes the pointer back to the descendant.
using TRecordBuffer = Byte*;
// A position in the descendant's store that survives moves and other records' edits.
using TBookmark = TBytes;

// The framework's SQL time stamp (Data.SqlTimSt): the value of a TSQLTimeStampField.
struct TSQLTimeStamp {
  std::int16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint32_t Fractions = 0;  // milliseconds
  bool operator==(const TSQLTimeStamp&) const noexcept = default;
};
// Raises EConvertError for a stamp that is not a valid date and time.
DBRTL_API TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& AValue);
DBRTL_API TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime AValue) noexcept;

// The native values of date and time fields in a record buffer, as the framework keeps them:
// ftDate an int32 day number (1 = 0001-01-01), ftTime an int32 count of milliseconds since
// midnight, ftDateTime a double count of milliseconds since 0001-01-01 00:00.
DBRTL_API std::int32_t DateTimeToNativeDate(TDateTime AValue) noexcept;
DBRTL_API std::int32_t DateTimeToNativeTime(TDateTime AValue) noexcept;
DBRTL_API double DateTimeToNativeDateTime(TDateTime AValue) noexcept;
DBRTL_API TDateTime NativeDateToDateTime(std::int32_t AValue) noexcept;
DBRTL_API TDateTime NativeTimeToDateTime(std::int32_t AValue) noexcept;
DBRTL_API TDateTime NativeDateTimeToDateTime(double AValue) noexcept;

// True for the types a dataset can store (ftString, ftWideString, ftSmallint, ftInteger, ftWord,
// ftLargeint, ftAutoInc, ftBoolean, ftFloat, ftCurrency, ftDate, ftTime, ftDateTime, ftTimeStamp,
// ftMemo, ftWideMemo, ftBlob, ftBytes, ftVarBytes, ftGuid).
DBRTL_API bool IsSupportedFieldType(TFieldType AType) noexcept;
// The field class a dataset creates for a field of AType (null for an unsupported type).
DBRTL_API sys::TClass DefaultFieldClass(TFieldType AType) noexcept;
// Raises EDatabaseError "Unsupported field type ftADT for field 'X'" (component ADataSet).
DBRTL_API void CheckSupportedFieldType(TFieldType AType, const String& AFieldName, TComponent* ADataSet);
// The enumeration name of the type ("ftInteger").
DBRTL_API String FieldTypeName(TFieldType AType);

// ==== errors =================================================================================

KQ_EXCEPTION(DBRTL_API, EDatabaseError, Exception)

// Raises EDatabaseError with AMessage, prefixed "<Name>: " when AComponent has a name.
[[noreturn]] DBRTL_API void DatabaseError(const String& AMessage, TComponent* AComponent = nullptr);
// Format(AMessage, AArgs), then as DatabaseError.
[[noreturn]] DBRTL_API void DatabaseErrorFmt(const String& AMessage, TVarRecs AArgs,
                                             TComponent* AComponent = nullptr);
[[noreturn]] DBRTL_API void DatabaseErrorFmt(const String& AMessage, const TVarRec* AArgs, std::size_t ACount,
                                             TComponent* AComponent = nullptr);

// The framework's English resource strings (Format patterns).
extern DBRTL_API const char* const SFieldNotFound;
extern DBRTL_API const char* const SFieldRequired;
extern DBRTL_API const char* const SNotEditing;
extern DBRTL_API const char* const SDataSetClosed;
extern DBRTL_API const char* const SDataSetOpen;
extern DBRTL_API const char* const SDataSetEmpty;
extern DBRTL_API const char* const SDataSetReadOnly;
extern DBRTL_API const char* const SFieldReadOnly;
extern DBRTL_API const char* const SDuplicateFieldName;
extern DBRTL_API const char* const SFieldAccessError;
extern DBRTL_API const char* const SFieldValueError;
extern DBRTL_API const char* const SFieldTypeMismatch;
extern DBRTL_API const char* const SFieldSizeMismatch;
extern DBRTL_API const char* const SIndexNotFound;
extern DBRTL_API const char* const SParameterNotFound;
extern DBRTL_API const char* const SDataSetUnidirectional;
extern DBRTL_API const char* const SRecordNotFound;
extern DBRTL_API const char* const SRecordChanged;
extern DBRTL_API const char* const SExprIncorrect;
extern DBRTL_API const char* const SExprBadField;
extern DBRTL_API const char* const SNoDataProvider;
extern DBRTL_API const char* const SProviderNotExported;
extern DBRTL_API const char* const SNoCircularReference;
extern DBRTL_API const char* const SMissingDataSet;
extern DBRTL_API const char* const SInvalidIntegerValue;
extern DBRTL_API const char* const SInvalidFloatValue;
extern DBRTL_API const char* const SInvalidBoolValue;
extern DBRTL_API const char* const SInvalidDateValue;
extern DBRTL_API const char* const SInvalidTimeValue;
extern DBRTL_API const char* const SInvalidDateTimeValue;
extern DBRTL_API const char* const SInvalidGuidValue;
extern DBRTL_API const char* const SFieldRangeError;
extern DBRTL_API const char* const SFieldValueTooLong;
extern DBRTL_API const char* const SFieldBytesTooLong;
extern DBRTL_API const char* const SFieldValueOutOfRange;
extern DBRTL_API const char* const SUnsupportedFieldType;
extern DBRTL_API const char* const SDataSetMissing;
extern DBRTL_API const char* const SLookupInfoError;
extern DBRTL_API const char* const SCircularDataLink;
extern DBRTL_API const char* const SFieldIndexError;

// ==== fields =================================================================================

using TFieldNotifyEvent = sys::TEvent<void(TField* Sender)>;
using TFieldGetTextEvent = sys::TEvent<void(TField* Sender, String& Text, bool DisplayText)>;
using TFieldSetTextEvent = sys::TEvent<void(TField* Sender, const String& Text)>;

// A column of a dataset, seen through the dataset's active record buffer: in browse state the
// current record, in edit/insert state the record being edited, during a record-filter callback
// (dsFilter) the candidate record, while calculating (dsCalcFields) the record being calculated.
//
// A field is a component. A persistent field is created by a form (owned by it) and attached to
// a dataset through SetDataSet; a default field is created by the dataset from its FieldDefs on
// open, owned by the dataset and destroyed on close. A dataset frees all its fields when it is
// destroyed.
//
// Value access: every AsXxx getter and setter exists on every field; a field class supports the
// conversions the framework's class supports, the others raise SFieldAccessError ("Cannot access
// field 'ID' as type Boolean"). Text that does not convert raises a message naming the field
// ("'abc' is not a valid integer value for field 'ID'"); a string or byte value longer than the
// field's Size raises SFieldValueTooLong/SFieldBytesTooLong: nothing is truncated in silence.
// Reading a fixed-width value does not allocate.
class DBRTL_API TField : public TComponent {
  KQ_CLASS(TField, TComponent)
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;
  void BeforeDestruction() override;

  TDataSet* DataSet() const noexcept { return FDataSet; }
  TDataSet* GetDataSet() const noexcept { return FDataSet; }
  // Moves the field to ADataSet's Fields (null: detaches it). Both datasets must be inactive
  // (SDataSetOpen); a field name already taken in ADataSet raises SDuplicateFieldName.
  void SetDataSet(TDataSet* ADataSet);

  const String& FieldName() const noexcept { return FFieldName; }
  const String& GetFieldName() const noexcept { return FFieldName; }
  void SetFieldName(const String& AValue);
  TFieldType DataType() const noexcept { return FDataType; }
  TFieldType GetDataType() const noexcept { return FDataType; }
  TFieldKind FieldKind() const noexcept { return FFieldKind; }
  TFieldKind GetFieldKind() const noexcept { return FFieldKind; }
  void SetFieldKind(TFieldKind AValue);
  // The position in FieldDefs (1-based) of a bound data field; 0 for other fields.
  int FieldNo() const noexcept { return FFieldNo; }
  int Size() const noexcept { return FSize; }
  int GetSize() const noexcept { return FSize; }
  virtual void SetSize(int AValue);
  // Bytes of the value in a record buffer as the framework counts them (Integer 4, String
  // Size + 1, Blob 0, ...).
  virtual int GetDataSize() const;
  int DataSize() const { return GetDataSize(); }
  bool Required() const noexcept { return FRequired; }
  bool GetRequired() const noexcept { return FRequired; }
  void SetRequired(bool AValue);
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool AValue);
  bool Visible() const noexcept { return FVisible; }
  bool GetVisible() const noexcept { return FVisible; }
  void SetVisible(bool AValue);
  // The label; reads as FieldName while none is set.
  String GetDisplayLabel() const;
  String DisplayLabel() const { return GetDisplayLabel(); }
  void SetDisplayLabel(const String& AValue);
  // The name in messages: DisplayLabel.
  String DisplayName() const { return GetDisplayLabel(); }
  int GetDisplayWidth() const;
  void SetDisplayWidth(int AValue);
  // The position in the dataset's Fields, or -1.
  int GetIndex() const;
  void SetIndex(int AValue);
  TProviderFlags GetProviderFlags() const noexcept { return FProviderFlags; }
  void SetProviderFlags(TProviderFlags AValue) { FProviderFlags = AValue; }
  const String& GetOrigin() const noexcept { return FOrigin; }
  void SetOrigin(const String& AValue) { FOrigin = AValue; }

  // Lookup fields (FieldKind fkLookup): the value is LookupResultField of the LookupDataSet
  // record whose LookupKeyFields equal this dataset's KeyFields (';'-separated lists).
  TDataSet* GetLookupDataSet() const noexcept { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* AValue);
  const String& GetKeyFields() const noexcept { return FKeyFields; }
  void SetKeyFields(const String& AValue);
  const String& GetLookupKeyFields() const noexcept { return FLookupKeyFields; }
  void SetLookupKeyFields(const String& AValue);
  const String& GetLookupResultField() const noexcept { return FLookupResultField; }
  void SetLookupResultField(const String& AValue);
  bool Lookup() const noexcept { return FFieldKind == fkLookup; }
  // Data and internal-calc fields live in the descendant's record; the others in the calc area.
  bool IsCalcField() const noexcept { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }

  const TFieldNotifyEvent& GetOnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TFieldNotifyEvent& AValue) { FOnChange = AValue; }
  const TFieldNotifyEvent& GetOnValidate() const noexcept { return FOnValidate; }
  void SetOnValidate(const TFieldNotifyEvent& AValue) { FOnValidate = AValue; }
  const TFieldGetTextEvent& GetOnGetText() const noexcept { return FOnGetText; }
  void SetOnGetText(const TFieldGetTextEvent& AValue) { FOnGetText = AValue; }
  const TFieldSetTextEvent& GetOnSetText() const noexcept { return FOnSetText; }
  void SetOnSetText(const TFieldSetTextEvent& AValue) { FOnSetText = AValue; }

  // ---- the value in the active record buffer
  bool IsNull() const;
  // Sets the value to null (the dataset must be in a writing state).
  virtual void Clear();
  String AsString() const { return GetAsString(); }
  void SetAsString(const String& AValue) { SetAsStringValue(AValue); }
  int AsInteger() const { return GetAsInteger(); }
  std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
  double AsFloat() const { return GetAsFloat(); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  bool AsBoolean() const { return GetAsBoolean(); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  TBytes AsBytes() const { return GetAsBytes(); }
  // Null for a null value, else a variant of the field's natural type.
  Variant AsVariant() const { return GetAsVariant(); }
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& AValue) { SetAsVariant(AValue); }
  // The value the record had before the changes not yet applied (the descendant decides what
  // that is; Null when it keeps none).
  Variant OldValue() const;
  // The value a change gives the field: the current record's value, or while a change is being
  // reconciled, the value the change wrote (Unassigned for a field it did not change, and for a
  // deletion). Setting it (in dsEdit/dsInsert, or on the change being reconciled) writes it.
  Variant NewValue() const;
  void SetNewValue(const Variant& AValue);
  // The value the record has at the source now, where the dataset knows one (while a change is
  // being reconciled); Unassigned otherwise.
  Variant CurValue() const;
  // The text shown to the user (OnGetText, else AsString) and the text edited.
  String DisplayText() const;
  String GetText() const;
  void SetText(const String& AValue);

  virtual String GetAsString() const;
  virtual int GetAsInteger() const;
  virtual std::int64_t GetAsLargeInt() const;
  virtual double GetAsFloat() const;
  virtual Currency GetAsCurrency() const;
  virtual bool GetAsBoolean() const;
  virtual TDateTime GetAsDateTime() const;
  virtual TBytes GetAsBytes() const;
  virtual Variant GetAsVariant() const;
  virtual void SetAsStringValue(const String& AValue);
  virtual void SetAsInteger(int AValue);
  virtual void SetAsLargeInt(std::int64_t AValue);
  virtual void SetAsFloat(double AValue);
  virtual void SetAsCurrency(Currency AValue);
  virtual void SetAsBoolean(bool AValue);
  virtual void SetAsDateTime(TDateTime AValue);
  virtual void SetAsBytes(const TBytes& AValue);
  virtual void SetAsVariant(const Variant& AValue);

  // ---- raw access to the native value (see TDataSet's field data contract)
  // Copies the native value into ABuffer (which may be null to test for null); false when null.
  bool GetData(void* ABuffer) const;
  // A view of a variable-length value (strings, blobs, bytes), valid until the record buffer
  // changes; false when null.
  bool GetBytesView(std::string_view& AValue) const;
  // Writes the native value (null ABuffer: null); checks state, ReadOnly and runs OnValidate.
  void SetData(const void* ABuffer);
  void SetBytesData(std::string_view AValue);

  // True when the value of AType-typed data can be read as this field's type (persistent field
  // against a field definition).
  virtual bool IsCompatibleType(TFieldType AType) const { return AType == FDataType; }
  bool IsFixedWidth() const noexcept;

  void Assign(const TPersistent* ASource) override;
  TComponent* GetParentComponent() const override;
  bool HasParent() const override { return true; }
  // A field read from a form inside its dataset's object block joins that dataset.
  void SetParentComponent(TComponent* AParent) override;

 protected:
  // GetData into a value of the field's native type; inline in every getter, so that a field
  // the dataset laid out (TDataSet::SetFieldCell) reads its value with a few loads.
  template <class T>
  bool GetNative(T& AValue) const;
  void SetDataType(TFieldType AValue) noexcept { FDataType = AValue; }
  void Notification(TComponent* AComponent, sys::classes::TOperation AOperation) override;
  // Raises SFieldAccessError naming this field and ATypeName.
  [[noreturn]] void AccessError(const char* ATypeName) const;
  // Raises a conversion error: AFormat with (AText, DisplayName).
  [[noreturn]] void ConvertError(const char* AFormat, const String& AText) const;
  [[noreturn]] void RangeError(const String& AValue, const String& AMin, const String& AMax) const;
  // The text DisplayText shows when no OnGetText handler is assigned; the base gives AsString.
  virtual String GetDisplayText() const { return GetAsString(); }
  // The text Text gives when no OnGetText handler is assigned; the base gives AsString.
  virtual String GetEditText() const { return GetAsString(); }
  // The value changed: OnChange.
  virtual void Change();
  // A property that shows changed: linked controls hear deLayoutChange (or deDataSetChange).
  void PropertyChanged(bool ALayoutAffected);
  virtual void Validate();
  bool IsDisplayLabelStored() const { return !FDisplayLabel.empty(); }
  bool IsDisplayWidthStored() const { return FDisplayWidth > 0; }

 private:
  friend class TDataSet;
  friend class TFields;
  friend class TFieldDef;

  // SetData (ABytes null) and SetBytesData (ABytes set) share the checks, OnValidate and the event.
  void WriteData(const void* ABuffer, const std::string_view* ABytes);

  TDataSet* FDataSet = nullptr;
  String FFieldName;
  TFieldType FDataType = ftUnknown;
  TFieldKind FFieldKind = fkData;
  int FFieldNo = 0;
  int FSize = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  bool FValidating = false;
  String FDisplayLabel;
  int FDisplayWidth = 0;
  String FOrigin;
  TProviderFlags FProviderFlags{pfInUpdate, pfInWhere};
  TDataSet* FLookupDataSet = nullptr;
  String FKeyFields;
  String FLookupKeyFields;
  String FLookupResultField;
  int FCalcSlot = -1;  // the slot of a calculated or lookup field in the calc area
  // Where the native value lies in every record buffer of the dataset, when the dataset said so
  // (TDataSet::SetFieldCell); FCellSize 0: GetData asks the dataset.
  std::uint32_t FCellOffset = 0;
  std::uint32_t FCellNullByte = 0;
  std::uint8_t FCellNullMask = 0;
  std::uint8_t FCellSize = 0;
  TFieldNotifyEvent FOnChange;
  TFieldNotifyEvent FOnValidate;
  TFieldGetTextEvent FOnGetText;
  TFieldSetTextEvent FOnSetText;
};

// Character data, UTF-8. Size counts characters (code points); a value is at most Size
// characters (up to 4 × Size bytes).
class DBRTL_API TStringField : public TField {
  KQ_CLASS(TStringField, TField)
 public:
  explicit TStringField(TComponent* AOwner);
  int GetDataSize() const override;
  bool GetFixedChar() const noexcept { return FFixedChar; }
  void SetFixedChar(bool AValue) { FFixedChar = AValue; }
  String GetAsString() const override;
  int GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Currency GetAsCurrency() const override;
  bool GetAsBoolean() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsInteger(int AValue) override;
  void SetAsLargeInt(std::int64_t AValue) override;
  void SetAsFloat(double AValue) override;
  void SetAsCurrency(Currency AValue) override;
  void SetAsBoolean(bool AValue) override;
  void SetAsDateTime(TDateTime AValue) override;
  bool IsCompatibleType(TFieldType AType) const override;

 private:
  bool FFixedChar = false;
};

class DBRTL_API TWideStringField : public TStringField {
  KQ_CLASS(TWideStringField, TStringField)
 public:
  explicit TWideStringField(TComponent* AOwner);
  int GetDataSize() const override;
};

// A GUID as text, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; other text raises SInvalidGuidValue.
class DBRTL_API TGuidField : public TStringField {
  KQ_CLASS(TGuidField, TStringField)
 public:
  explicit TGuidField(TComponent* AOwner);
  void SetSize(int AValue) override;
  void SetAsStringValue(const String& AValue) override;
};

// Numbers. DisplayFormat (DisplayText) and EditFormat (Text; DisplayFormat when empty) are
// FormatFloat masks ("#,##0.00", "0.0;(0.0);'zero'").
class DBRTL_API TNumericField : public TField {
  KQ_CLASS(TNumericField, TField)
 public:
  explicit TNumericField(TComponent* AOwner);
  const String& GetDisplayFormat() const noexcept { return FDisplayFormat; }
  void SetDisplayFormat(const String& AValue);
  const String& GetEditFormat() const noexcept { return FEditFormat; }
  void SetEditFormat(const String& AValue);

 protected:
  String GetDisplayText() const override;
  String GetEditText() const override;

 private:
  String FDisplayFormat;
  String FEditFormat;
};

// 32-bit integers (ftInteger), and through its descendants ftSmallint, ftWord and ftAutoInc.
// MinValue/MaxValue, when not both 0, narrow the accepted range.
class DBRTL_API TIntegerField : public TNumericField {
  KQ_CLASS(TIntegerField, TNumericField)
 public:
  explicit TIntegerField(TComponent* AOwner);
  int GetDataSize() const override;
  std::int64_t GetMinValue() const noexcept { return FMinValue; }
  void SetMinValue(std::int64_t AValue) { FMinValue = AValue; }
  std::int64_t GetMaxValue() const noexcept { return FMaxValue; }
  void SetMaxValue(std::int64_t AValue) { FMaxValue = AValue; }
  String GetAsString() const override;
  int GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsInteger(int AValue) override;
  void SetAsLargeInt(std::int64_t AValue) override;
  void SetAsFloat(double AValue) override;
  void SetAsCurrency(Currency AValue) override;
  bool IsCompatibleType(TFieldType AType) const override;

 protected:
  // The range of the native type.
  std::int64_t FTypeMin = INT32_MIN;
  std::int64_t FTypeMax = INT32_MAX;

 private:
  bool ReadValue(std::int64_t& AValue) const;
  void WriteValue(std::int64_t AValue);
  std::int64_t FMinValue = 0;
  std::int64_t FMaxValue = 0;
};

class DBRTL_API TSmallintField : public TIntegerField {
  KQ_CLASS(TSmallintField, TIntegerField)
 public:
  explicit TSmallintField(TComponent* AOwner);
  int GetDataSize() const override { return 2; }
};

class DBRTL_API TWordField : public TIntegerField {
  KQ_CLASS(TWordField, TIntegerField)
 public:
  explicit TWordField(TComponent* AOwner);
  int GetDataSize() const override { return 2; }
};

// An integer the store numbers itself, so ReadOnly starts True (clear it to give numbers yourself).
class DBRTL_API TAutoIncField : public TIntegerField {
  KQ_CLASS(TAutoIncField, TIntegerField)
 public:
  explicit TAutoIncField(TComponent* AOwner);
};

class DBRTL_API TLargeintField : public TNumericField {
  KQ_CLASS(TLargeintField, TNumericField)
 public:
  explicit TLargeintField(TComponent* AOwner);
  int GetDataSize() const override { return 8; }
  std::int64_t GetMinValue() const noexcept { return FMinValue; }
  void SetMinValue(std::int64_t AValue) { FMinValue = AValue; }
  std::int64_t GetMaxValue() const noexcept { return FMaxValue; }
  void SetMaxValue(std::int64_t AValue) { FMaxValue = AValue; }
  String GetAsString() const override;
  int GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsInteger(int AValue) override;
  void SetAsLargeInt(std::int64_t AValue) override;
  void SetAsFloat(double AValue) override;
  void SetAsCurrency(Currency AValue) override;
  bool IsCompatibleType(TFieldType AType) const override;

 private:
  std::int64_t FMinValue = 0;
  std::int64_t FMaxValue = 0;
};

// A double (ftFloat; TCurrencyField: ftCurrency, also a double as in the framework).
class DBRTL_API TFloatField : public TNumericField {
  KQ_CLASS(TFloatField, TNumericField)
 public:
  explicit TFloatField(TComponent* AOwner);
  int GetDataSize() const override { return 8; }
  double GetMinValue() const noexcept { return FMinValue; }
  void SetMinValue(double AValue) { FMinValue = AValue; }
  double GetMaxValue() const noexcept { return FMaxValue; }
  void SetMaxValue(double AValue) { FMaxValue = AValue; }
  int GetPrecision() const noexcept { return FPrecision; }
  void SetPrecision(int AValue);
  String GetAsString() const override;
  int GetAsInteger() const override;
  std::int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsInteger(int AValue) override;
  void SetAsLargeInt(std::int64_t AValue) override;
  void SetAsFloat(double AValue) override;
  void SetAsCurrency(Currency AValue) override;
  bool IsCompatibleType(TFieldType AType) const override;

 private:
  double FMinValue = 0;
  double FMaxValue = 0;
  int FPrecision = 15;
};

class DBRTL_API TCurrencyField : public TFloatField {
  KQ_CLASS(TCurrencyField, TFloatField)
 public:
  explicit TCurrencyField(TComponent* AOwner);
};

// Stored as a 16-bit WordBool. Text reads and writes through DisplayValues ("True;False").
class DBRTL_API TBooleanField : public TField {
  KQ_CLASS(TBooleanField, TField)
 public:
  explicit TBooleanField(TComponent* AOwner);
  int GetDataSize() const override { return 2; }
  const String& GetDisplayValues() const noexcept { return FDisplayValues; }
  // "TrueText;FalseText" (text after the first ';' is the False text).
  void SetDisplayValues(const String& AValue);
  String GetAsString() const override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  // Text that starts the True or the False text (ignoring case) gives that value.
  void SetAsStringValue(const String& AValue) override;
  void SetAsBoolean(bool AValue) override;

 private:
  String FDisplayValues = "True;False";
  String FTrueText = "True";
  String FFalseText = "False";
};

// ftDateTime (and through its descendants ftDate, ftTime); the native values are the
// framework's (see DateTimeToNativeDate).
class DBRTL_API TDateTimeField : public TField {
  KQ_CLASS(TDateTimeField, TField)
 public:
  explicit TDateTimeField(TComponent* AOwner);
  int GetDataSize() const override;
  const String& GetDisplayFormat() const noexcept { return FDisplayFormat; }
  void SetDisplayFormat(const String& AValue) { FDisplayFormat = AValue; }
  String GetAsString() const override;
  double GetAsFloat() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsFloat(double AValue) override;
  void SetAsDateTime(TDateTime AValue) override;

 protected:
  String GetDisplayText() const override;

 private:
  bool ReadValue(TDateTime& AValue) const;
  String FDisplayFormat;
};

class DBRTL_API TDateField : public TDateTimeField {
  KQ_CLASS(TDateField, TDateTimeField)
 public:
  explicit TDateField(TComponent* AOwner);
};

class DBRTL_API TTimeField : public TDateTimeField {
  KQ_CLASS(TTimeField, TDateTimeField)
 public:
  explicit TTimeField(TComponent* AOwner);
};

// ftTimeStamp: a TSQLTimeStamp in the record buffer.
class DBRTL_API TSQLTimeStampField : public TField {
  KQ_CLASS(TSQLTimeStampField, TField)
 public:
  explicit TSQLTimeStampField(TComponent* AOwner);
  int GetDataSize() const override { return static_cast<int>(sizeof(TSQLTimeStamp)); }
  TSQLTimeStamp GetAsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& AValue);
  String GetAsString() const override;
  double GetAsFloat() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsFloat(double AValue) override;
  void SetAsDateTime(TDateTime AValue) override;
};

// Fixed-length (ftBytes: a shorter value is padded with zero bytes) and variable-length
// (ftVarBytes) binary values of at most Size bytes.
class DBRTL_API TBinaryField : public TField {
  KQ_CLASS(TBinaryField, TField)
 public:
  explicit TBinaryField(TComponent* AOwner);
  String GetAsString() const override;
  TBytes GetAsBytes() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsBytes(const TBytes& AValue) override;
  bool IsCompatibleType(TFieldType AType) const override;

 protected:
  void WriteBytes(std::string_view AValue);
};

class DBRTL_API TBytesField : public TBinaryField {
  KQ_CLASS(TBytesField, TBinaryField)
 public:
  explicit TBytesField(TComponent* AOwner);
  int GetDataSize() const override { return GetSize(); }
};

class DBRTL_API TVarBytesField : public TBytesField {
  KQ_CLASS(TVarBytesField, TBytesField)
 public:
  explicit TVarBytesField(TComponent* AOwner);
  int GetDataSize() const override { return GetSize() + 2; }
};

// Values of any length: ftBlob (bytes), and through its descendants ftMemo and ftWideMemo (text).
class DBRTL_API TBlobField : public TField {
  KQ_CLASS(TBlobField, TField)
 public:
  explicit TBlobField(TComponent* AOwner);
  int GetDataSize() const override { return 0; }
  // The length of the value in bytes.
  int BlobSize() const;
  String GetAsString() const override;
  TBytes GetAsBytes() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const String& AValue) override;
  void SetAsBytes(const TBytes& AValue) override;
};

class DBRTL_API TMemoField : public TBlobField {
  KQ_CLASS(TMemoField, TBlobField)
 public:
  explicit TMemoField(TComponent* AOwner);
  Variant GetAsVariant() const override;
};

class DBRTL_API TWideMemoField : public TBlobField {
  KQ_CLASS(TWideMemoField, TBlobField)
 public:
  explicit TWideMemoField(TComponent* AOwner);
  Variant GetAsVariant() const override;
};

// The fields of a dataset in order, with a case-insensitive hash index by FieldName. It refers to
// the fields; the fields belong to their owners (the dataset frees them all when it is destroyed).
class DBRTL_API TFields : public TObject {
  KQ_CLASS(TFields, TObject)
 public:
  explicit TFields(TDataSet* ADataSet);
  ~TFields() override;

  TDataSet* DataSet() const noexcept { return FDataSet; }
  int Count() const noexcept { return static_cast<int>(FList.size()); }
  // Raises EDatabaseError SFieldIndexError for an index out of range.
  TField* Fields(int AIndex) const;
  TField* operator[](int AIndex) const { return Fields(AIndex); }
  TField* FindField(std::string_view AFieldName) const noexcept;
  // Raises "DS1: Field 'X' not found" (component: the dataset).
  TField* FieldByName(std::string_view AFieldName) const;
  TField* FieldByNumber(int AFieldNo) const noexcept;
  int IndexOf(const TField* AField) const noexcept;
  void GetFieldNames(std::vector<String>& ANames) const;
  auto begin() const noexcept { return FList.begin(); }
  auto end() const noexcept { return FList.end(); }

  // Changes whenever a field is added, removed, moved or renamed, and differs between lists, so
  // that what was worked out from a list (and its fields' names) can be kept while it stays equal.
  std::uint64_t ChangeStamp() const noexcept { return FChangeStamp; }

  // Adds AField at the end (its DataSet must be this list's dataset).
  void Add(TField* AField);
  void Remove(TField* AField);
  // Frees every field in the list.
  void Clear();
  void SetFieldIndex(TField* AField, int AValue);

 private:
  friend class TField;
  void Reindex();
  void IndexField(TField* AField);
  // The name index: open addressing over a power-of-two table, so that FieldByName in a
  // per-record handler costs a hash of the name and one or two compares (no division).
  struct TNameSlot {
    std::size_t Hash = 0;
    TField* Field = nullptr;
  };
  void Changed() noexcept;
  TDataSet* FDataSet;
  std::uint64_t FChangeStamp = 0;
  std::vector<TField*> FList;
  std::vector<TNameSlot> FIndex;
  std::size_t FIndexed = 0;  // the names in FIndex
};

// ==== field definitions ======================================================================

// The description of one column of the store: what a default field is created from and what a
// persistent field is checked against on open. Streams as an `item` of `FieldDefs = < ... >`.
class DBRTL_API TFieldDef : public TCollectionItem {
  KQ_CLASS(TFieldDef, TCollectionItem)
 public:
  explicit TFieldDef(TCollection* ACollection = nullptr);

  const String& GetName() const noexcept { return FName; }
  // A name already used by another definition of the collection raises SDuplicateFieldName.
  void SetName(const String& AValue);
  TFieldType GetDataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType AValue);
  int GetSize() const noexcept { return FSize; }
  void SetSize(int AValue);
  int GetPrecision() const noexcept { return FPrecision; }
  void SetPrecision(int AValue);
  TFieldAttributes GetAttributes() const noexcept { return FAttributes; }
  void SetAttributes(TFieldAttributes AValue);
  bool GetRequired() const noexcept { return FAttributes.Contains(faRequired); }
  void SetRequired(bool AValue);
  // A column the dataset's OnCalcFields fills (in dsInternalCalc) and keeps with the record;
  // its default field is an fkInternalCalc field.
  bool GetInternalCalcField() const noexcept { return FInternalCalcField; }
  void SetInternalCalcField(bool AValue);
  // Position in the collection, 1-based.
  int FieldNo() const { return Index() + 1; }
  sys::TClass FieldClass() const noexcept { return DefaultFieldClass(FDataType); }
  // A default field for this definition, owned by AOwner, attached to ADataSet.
  TField* CreateField(TComponent* AOwner, TDataSet* ADataSet) const;

  void Assign(const TPersistent* ASource) override;

 protected:
  String GetDisplayName() const override;

 private:
  String FName;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  TFieldAttributes FAttributes;
  bool FInternalCalcField = false;
};

class DBRTL_API TFieldDefs : public TOwnedCollection {
  KQ_CLASS(TFieldDefs, TOwnedCollection)
 public:
  explicit TFieldDefs(TPersistent* AOwner);

  TDataSet* DataSet() const noexcept { return FDataSet; }
  TFieldDef* Items(int AIndex) const { return ItemsAs<TFieldDef>(AIndex); }
  TFieldDef* operator[](int AIndex) const { return Items(AIndex); }
  // Adds a definition; a duplicate name raises SDuplicateFieldName.
  TFieldDef* Add(const String& AName, TFieldType ADataType, int ASize = 0, bool ARequired = false);
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  TFieldDef* Find(std::string_view AName) const;  // raises SFieldNotFound
  int IndexOf(std::string_view AName) const noexcept;
  bool GetUpdated() const noexcept { return FUpdated; }
  void SetUpdated(bool AValue) noexcept { FUpdated = AValue; }
  // Asks the dataset to fill the definitions from its store (FieldDefs.Update).
  void Update();

 protected:
  using TOwnedCollection::Update;
  void Notify(TCollectionItem* AItem, sys::classes::TCollectionNotification AAction) override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

// ==== data sources and data links ============================================================

using TDataChangeEvent = sys::TEvent<void(sys::TObject* Sender, TField* Field)>;

// Connects data-aware controls (through TDataLink) to a dataset and forwards its events.
class DBRTL_API TDataSource : public TComponent {
  KQ_CLASS(TDataSource, TComponent)
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;
  void BeforeDestruction() override;

  TDataSet* GetDataSet() const noexcept { return FDataSet; }
  TDataSet* DataSet() const noexcept { return FDataSet; }
  void SetDataSet(TDataSet* AValue);
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool AValue);
  bool GetAutoEdit() const noexcept { return FAutoEdit; }
  void SetAutoEdit(bool AValue) { FAutoEdit = AValue; }
  // dsInactive unless enabled and connected to an active dataset.
  TDataSetState State() const noexcept { return FState; }
  // Puts the dataset in edit state if AutoEdit allows (the framework's TDataSource.Edit).
  void Edit();

  const sys::TNotifyEvent& GetOnStateChange() const noexcept { return FOnStateChange; }
  void SetOnStateChange(const sys::TNotifyEvent& AValue) { FOnStateChange = AValue; }
  const TDataChangeEvent& GetOnDataChange() const noexcept { return FOnDataChange; }
  void SetOnDataChange(const TDataChangeEvent& AValue) { FOnDataChange = AValue; }
  const sys::TNotifyEvent& GetOnUpdateData() const noexcept { return FOnUpdateData; }
  void SetOnUpdateData(const sys::TNotifyEvent& AValue) { FOnUpdateData = AValue; }

  int DataLinkCount() const noexcept { return static_cast<int>(FDataLinks.size()); }

 protected:
  void Notification(TComponent* AComponent, sys::classes::TOperation AOperation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent AEvent, std::intptr_t AInfo);
  void NotifyDataLinks(TDataEvent AEvent, std::intptr_t AInfo);
  void SetState(TDataSetState AValue);
  void UpdateState();
  void AddDataLink(TDataLink* ALink);
  void RemoveDataLink(TDataLink* ALink);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
  sys::TNotifyEvent FOnStateChange;
  TDataChangeEvent FOnDataChange;
  sys::TNotifyEvent FOnUpdateData;
};

// What a data-aware control overrides to hear from its data source's dataset.
class DBRTL_API TDataLink : public TPersistent {
  KQ_CLASS(TDataLink, TPersistent)
 public:
  TDataLink();
  ~TDataLink() override;

  TDataSource* GetDataSource() const noexcept { return FDataSource; }
  void SetDataSource(TDataSource* AValue);
  TDataSet* DataSet() const noexcept;
  // Connected to an enabled data source of an active dataset.
  bool Active() const noexcept { return FActive; }
  // The dataset is in edit or insert state (or set-key).
  bool Editing() const noexcept { return FEditing; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool AValue);
  // Puts the dataset in edit state (if AutoEdit allows); true when it then is editing.
  bool Edit();
  // Makes the control write its pending change (UpdateData) now.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int ADistance);
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* AField);
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* AField);

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent AEvent, std::intptr_t AInfo);
  void UpdateState();
  void SetActive(bool AValue);
  void SetEditing(bool AValue);
  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// ==== the dataset ============================================================================

using TDataSetNotifyEvent = sys::TEvent<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = sys::TEvent<void(TDataSet* DataSet, EDatabaseError* E, TDataAction& Action)>;
using TFilterRecordEvent = sys::TEvent<void(TDataSet* DataSet, bool& Accept)>;

// The dataset: state machine, navigation, editing, field access and notifications. Abstract: a
// descendant supplies the store (see the section "for descendants" below).
//
// Sequences (the framework's): Open = BeforeOpen, open, AfterOpen, AfterScroll (when not empty).
// Close = BeforeClose, close (no post: pending edits are dropped), AfterClose. Edit =
// CheckBrowseMode, BeforeEdit, InternalEdit (OnEditError), calc fields, dsEdit, AfterEdit; on an
// empty dataset it inserts instead. Insert/Append = CheckBrowseMode, BeforeInsert, BeforeScroll,
// InternalInsert, dsInsert, OnNewRecord (Modified is then cleared), AfterInsert, AfterScroll.
// Post = UpdateRecord, DoBeforePost (BeforePost), InternalPost (the base checks required fields,
// OnPostError), dsBrowse, Resync, AfterPost; an exception anywhere before dsBrowse leaves the
// state and the edits as they were. Cancel = BeforeCancel, (insert: BeforeScroll), InternalCancel,
// dsBrowse, Resync, AfterCancel, (insert: AfterScroll). Delete = BeforeDelete, BeforeScroll,
// InternalDelete (OnDeleteError), dsBrowse, Resync, AfterDelete, AfterScroll; in dsInsert it
// cancels. Moves and Insert/Append post a pending edit through CheckBrowseMode (an unmodified edit
// is cancelled). The error events get EDatabaseError only: daFail re-raises, daAbort aborts
// silently (EAbort), daRetry runs the operation again.
class DBRTL_API TDataSet : public TComponent {
  KQ_CLASS(TDataSet, TComponent)
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;
  // Closes the dataset, disconnects its data sources and frees its fields.
  void BeforeDestruction() override;

  // ---- opening and state
  void Open();
  void Close();
  bool GetActive() const noexcept { return FState != dsInactive && FState != dsOpening; }
  bool Active() const noexcept { return GetActive(); }
  // While the dataset is being read from a form, the value is kept and applied in Loaded.
  void SetActive(bool AValue);
  TDataSetState State() const noexcept { return FState; }
  TDataSetState GetState() const noexcept { return FState; }
  bool Modified() const noexcept { return FModified; }
  bool GetModified() const noexcept { return FModified; }
  virtual bool GetCanModify() const { return true; }
  bool CanModify() const { return GetCanModify(); }
  // Record numbers are positions (RecNo, RecordCount). TDataSet answers True.
  virtual bool IsSequenced() const { return true; }
  virtual bool IsUniDirectional() const { return false; }
  // Raises SDataSetClosed / SDataSetOpen (component: the dataset).
  void CheckActive() const {
    if (!GetActive()) [[unlikely]]
      RaiseClosed();
  }
  void CheckInactive() const;

  // ---- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by ADistance records (stopping at either end) and gives the distance moved.
  int MoveBy(int ADistance);
  bool Bof() const noexcept { return FBof; }
  bool Eof() const noexcept { return FEof; }
  bool GetBof() const noexcept { return FBof; }
  bool GetEof() const noexcept { return FEof; }
  // 1-based position of the current record among the visible ones (-1 when there is none).
  virtual int GetRecNo() const = 0;
  int RecNo() const { return GetRecNo(); }
  // Moves to record ARecNo (clamped to 1..RecordCount), with the scroll events.
  void SetRecNo(int AValue);
  // The number of visible records.
  virtual int GetRecordCount() const = 0;
  int RecordCount() const { return GetRecordCount(); }
  bool IsEmpty() const;
  // Re-reads the current record from the store and tells the data sources.
  void Refresh();

  // ---- editing
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Posts (or, when nothing was modified, cancels) a pending edit.
  void CheckBrowseMode();
  // Makes bound controls write their pending text into the fields (SNotEditing outside edit).
  void UpdateRecord();
  // Sets every field of the record being edited to null.
  void ClearFields();

  // ---- fields
  TFields* Fields() const noexcept { return FFields.get(); }
  int FieldCount() const noexcept { return FFields->Count(); }
  TField* FindField(std::string_view AFieldName) const noexcept { return FFields->FindField(AFieldName); }
  TField* FieldByName(std::string_view AFieldName) const { return FFields->FieldByName(AFieldName); }
  // The fields of a ';'-separated list, in order; a missing one raises SFieldNotFound.
  void GetFieldList(std::vector<TField*>& AList, std::string_view AFieldNames) const;
  TFieldDefs* FieldDefs() const noexcept { return FFieldDefs.get(); }
  TFieldDefs* GetFieldDefs() const noexcept { return FFieldDefs.get(); }
  void SetFieldDefs(TFieldDefs* AValue);
  // True while the fields were created from FieldDefs by the dataset (no persistent fields).
  bool DefaultFields() const noexcept { return FDefaultFields; }
  bool GetAutoCalcFields() const noexcept { return FAutoCalcFields; }
  void SetAutoCalcFields(bool AValue) { FAutoCalcFields = AValue; }

  // ---- search. KeyFields: ';'-separated names; one key value per key field. Locate moves to the
  // first matching visible record (with the scroll events) and answers whether there was one;
  // Lookup answers ResultFields of it without moving (Null when none matches). The base scans the
  // visible records in order; descendants may use an index.
  virtual bool Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                      TLocateOptions AOptions);
  bool Locate(const String& AKeyFields, const Variant& AKeyValue, TLocateOptions AOptions);
  virtual Variant Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                         const String& AResultFields);
  Variant Lookup(const String& AKeyFields, const Variant& AKeyValue, const String& AResultFields);
  // Lookup for several ';'-separated result fields: one value per field.
  std::vector<Variant> LookupValues(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                    const String& AResultFields);

  // ---- bookmarks (the descendant implements them)
  virtual TBookmark GetBookmark() = 0;
  // Moves to the bookmarked record with the scroll events; an invalid bookmark raises
  // SRecordNotFound (component: the dataset).
  void GotoBookmark(const TBookmark& ABookmark);
  virtual bool BookmarkValid(const TBookmark& ABookmark) = 0;
  // <0, 0, >0 as the first bookmark's record lies before, at or after the second's; an empty
  // bookmark lies before any other.
  virtual int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2);
  void FreeBookmark(TBookmark& ABookmark) noexcept { ABookmark.clear(); }
  TBookmark Bookmark() { return GetBookmark(); }
  void SetBookmark(const TBookmark& AValue) { GotoBookmark(AValue); }

  // ---- controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return FDisableCount != 0; }

  // ---- filters. TDataSet stores them; the descendant applies them (overriding the setters).
  bool GetFiltered() const noexcept { return FFiltered; }
  virtual void SetFiltered(bool AValue);
  const String& GetFilter() const noexcept { return FFilterText; }
  void SetFilter(const String& AValue) { SetFilterText(AValue); }
  virtual void SetFilterText(const String& AValue);
  TFilterOptions GetFilterOptions() const noexcept { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions AValue);
  const TFilterRecordEvent& GetOnFilterRecord() const noexcept { return FOnFilterRecord; }

  // ---- events
  const TDataSetNotifyEvent& GetBeforeOpen() const noexcept { return FBeforeOpen; }
  void SetBeforeOpen(const TDataSetNotifyEvent& AValue) { FBeforeOpen = AValue; }
  const TDataSetNotifyEvent& GetAfterOpen() const noexcept { return FAfterOpen; }
  void SetAfterOpen(const TDataSetNotifyEvent& AValue) { FAfterOpen = AValue; }
  const TDataSetNotifyEvent& GetBeforeClose() const noexcept { return FBeforeClose; }
  void SetBeforeClose(const TDataSetNotifyEvent& AValue) { FBeforeClose = AValue; }
  const TDataSetNotifyEvent& GetAfterClose() const noexcept { return FAfterClose; }
  void SetAfterClose(const TDataSetNotifyEvent& AValue) { FAfterClose = AValue; }
  const TDataSetNotifyEvent& GetBeforeInsert() const noexcept { return FBeforeInsert; }
  void SetBeforeInsert(const TDataSetNotifyEvent& AValue) { FBeforeInsert = AValue; }
  const TDataSetNotifyEvent& GetAfterInsert() const noexcept { return FAfterInsert; }
  void SetAfterInsert(const TDataSetNotifyEvent& AValue) { FAfterInsert = AValue; }
  const TDataSetNotifyEvent& GetBeforeEdit() const noexcept { return FBeforeEdit; }
  void SetBeforeEdit(const TDataSetNotifyEvent& AValue) { FBeforeEdit = AValue; }
  const TDataSetNotifyEvent& GetAfterEdit() const noexcept { return FAfterEdit; }
  void SetAfterEdit(const TDataSetNotifyEvent& AValue) { FAfterEdit = AValue; }
  const TDataSetNotifyEvent& GetBeforePost() const noexcept { return FBeforePost; }
  void SetBeforePost(const TDataSetNotifyEvent& AValue) { FBeforePost = AValue; }
  const TDataSetNotifyEvent& GetAfterPost() const noexcept { return FAfterPost; }
  void SetAfterPost(const TDataSetNotifyEvent& AValue) { FAfterPost = AValue; }
  const TDataSetNotifyEvent& GetBeforeCancel() const noexcept { return FBeforeCancel; }
  void SetBeforeCancel(const TDataSetNotifyEvent& AValue) { FBeforeCancel = AValue; }
  const TDataSetNotifyEvent& GetAfterCancel() const noexcept { return FAfterCancel; }
  void SetAfterCancel(const TDataSetNotifyEvent& AValue) { FAfterCancel = AValue; }
  const TDataSetNotifyEvent& GetBeforeDelete() const noexcept { return FBeforeDelete; }
  void SetBeforeDelete(const TDataSetNotifyEvent& AValue) { FBeforeDelete = AValue; }
  const TDataSetNotifyEvent& GetAfterDelete() const noexcept { return FAfterDelete; }
  void SetAfterDelete(const TDataSetNotifyEvent& AValue) { FAfterDelete = AValue; }
  const TDataSetNotifyEvent& GetBeforeScroll() const noexcept { return FBeforeScroll; }
  void SetBeforeScroll(const TDataSetNotifyEvent& AValue) { FBeforeScroll = AValue; }
  const TDataSetNotifyEvent& GetAfterScroll() const noexcept { return FAfterScroll; }
  void SetAfterScroll(const TDataSetNotifyEvent& AValue) { FAfterScroll = AValue; }
  const TDataSetNotifyEvent& GetBeforeRefresh() const noexcept { return FBeforeRefresh; }
  void SetBeforeRefresh(const TDataSetNotifyEvent& AValue) { FBeforeRefresh = AValue; }
  const TDataSetNotifyEvent& GetAfterRefresh() const noexcept { return FAfterRefresh; }
  void SetAfterRefresh(const TDataSetNotifyEvent& AValue) { FAfterRefresh = AValue; }
  const TDataSetNotifyEvent& GetOnNewRecord() const noexcept { return FOnNewRecord; }
  void SetOnNewRecord(const TDataSetNotifyEvent& AValue) { FOnNewRecord = AValue; }
  const TDataSetNotifyEvent& GetOnCalcFields() const noexcept { return FOnCalcFields; }
  void SetOnCalcFields(const TDataSetNotifyEvent& AValue) { FOnCalcFields = AValue; }
  const TDataSetErrorEvent& GetOnPostError() const noexcept { return FOnPostError; }
  void SetOnPostError(const TDataSetErrorEvent& AValue) { FOnPostError = AValue; }
  const TDataSetErrorEvent& GetOnEditError() const noexcept { return FOnEditError; }
  void SetOnEditError(const TDataSetErrorEvent& AValue) { FOnEditError = AValue; }
  const TDataSetErrorEvent& GetOnDeleteError() const noexcept { return FOnDeleteError; }
  void SetOnDeleteError(const TDataSetErrorEvent& AValue) { FOnDeleteError = AValue; }

  // ---- what a provider asks of the dataset it serves
  // The dataset's parameters, when it takes any (a query, a client dataset); the base has none.
  virtual TParams* PSGetParams() { return nullptr; }
  // Takes the values of AParams' parameters for its own of the same names; the base has none.
  virtual void PSSetParams(const TParams& AParams) { (void)AParams; }

  // Gives the persistent fields owned by ARoot (form streaming writes them inside the dataset).
  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override;
  void Loaded() override;

 private:
  struct TCalcBuffer;

 protected:
  // A persistent field read with a position ([n]) takes that Index, as the framework's dataset
  // orders its fields; anything else is ignored.
  void SetChildOrder(TComponent* AChild, int AOrder) override;

  // ======== for descendants ===================================================================
  // docs/dataset-implementers-guide.md tells the whole contract. In short: the descendant keeps
  // the records and a cursor over the visible ones; TDataSet keeps the state, the Bof/Eof flags,
  // the fields, the active record buffer and the calc area, and runs every public sequence.

  // -- opening and closing. Open runs InternalInitFieldDefs, then creates default fields from
  // FieldDefs (when there are no persistent fields) or checks the persistent ones against them,
  // binds the fields, then runs InternalOpen. On failure InternalClose runs and the dataset stays
  // closed. Close runs InternalCancel (when editing) then InternalClose, then frees default fields.
  virtual void InternalInitFieldDefs() {}
  // Builds the store for the bound fields and leaves the cursor on the first visible record.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;

  // -- the cursor. Positions are 1-based among the visible records (see GetRecNo,
  // GetRecordCount). InternalGotoRecNo makes record ARecNo (1..RecordCount) current.
  virtual void InternalGotoRecNo(int ARecNo) = 0;
  // Moves the cursor ADistance (not 0) records through the visible ones, stopping at the first
  // or the last, and answers the distance moved; sets ABof/AEof when it stopped at that end (both
  // when there is no record). The base goes through GetRecordCount, GetRecNo and
  // InternalGotoRecNo, and asks InternalFetchMore when it runs past the last record; a descendant
  // whose cursor is a position in an array may step it at once.
  virtual int InternalMoveBy(int ADistance, bool& ABof, bool& AEof);
  // ATarget (a record number a move aims at) kept within 1..ACount, setting AEof or ABof when it
  // had to be; for InternalMoveBy of a descendant.
  static std::int64_t ClampRecNo(std::int64_t ATarget, std::int64_t ACount, bool& ABof, bool& AEof) noexcept {
    if (ATarget > ACount) {
      AEof = true;
      return ACount;
    }
    if (ATarget < 1) {
      ABof = true;
      return 1;
    }
    return ATarget;
  }
  // Moves to the bookmarked record; raise SRecordNotFound (or return false) when it is gone.
  virtual bool InternalGotoBookmark(const TBookmark& ABookmark) = 0;
  // The buffer the fields read in browse state (the current record, null when there is none)
  // and in dsEdit/dsInsert (the edit buffer). TDataSet asks after every operation that may change
  // it and keeps the answer as the active buffer until the next operation.
  virtual TRecordBuffer GetRecordBuffer() = 0;
  // The buffer of visible record ARecNo (1..RecordCount) without moving the cursor (Locate,
  // Lookup and lookup fields read records through it).
  virtual TRecordBuffer GetRecordBufferAt(int ARecNo) = 0;
  // The record as it was before the changes not yet applied (OldValue); null: no old value.
  virtual TRecordBuffer GetOldRecordBuffer() { return nullptr; }
  // The record NewValue reads (dsNewValue) and, with AWrite, writes; null: none. The base reads
  // the active record and writes only while editing (the edit buffer).
  virtual TRecordBuffer GetNewRecordBuffer(bool AWrite);
  // False when AField's NewValue reads Unassigned though there is a new record (a change that
  // did not touch the field). The base answers true.
  virtual bool IsNewValueAssigned(const TField* AField) {
    (void)AField;
    return true;
  }
  // The record CurValue reads (dsCurValue): the source's current values; the base has none.
  virtual TRecordBuffer GetCurRecordBuffer() { return nullptr; }
  // Re-reads the store (Refresh); the base does nothing.
  virtual void InternalRefresh() {}
  // For a dataset that holds only part of its records so far: navigation and searches that run
  // past the last visible record ask for more. AAll (Last, a Locate or Lookup that found nothing)
  // wants everything that is left; otherwise a visible record after the current one (after none:
  // any) if there is one (Next, MoveBy, First on no record). Records fetched may come before the
  // current one in the dataset's order; it stays current. Answers whether RecordCount grew. The
  // base holds everything: false.
  virtual bool InternalFetchMore(bool AAll) {
    (void)AAll;
    return false;
  }

  // -- editing. InternalEdit: copy the current record into the edit buffer. InternalInsert: make
  // an empty (all null) edit buffer for a new record before the current one, or at the end when
  // AAppend. InternalPost: the base checks the required fields; overrides call it first, then
  // write the edit buffer (insert or update, as State says) and leave the cursor on the posted
  // record. InternalCancel: drop the edit buffer (the cursor stays where it was). InternalDelete:
  // remove the current record; the cursor goes to the next record, or the previous one when the
  // last was deleted. Any of them may raise; TDataSet then leaves state and buffers as they were.
  virtual void InternalEdit() = 0;
  virtual void InternalInsert(bool AAppend) = 0;
  virtual void InternalPost();
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;

  // -- field data. Only fkData/fkInternalCalc fields come here (calculated and lookup fields
  // live in TDataSet's calc area). The native value of a fixed-width field: ftSmallint int16,
  // ftInteger/ftAutoInc int32, ftWord uint16, ftLargeint int64, ftBoolean uint16 (0/1), ftFloat/
  // ftCurrency double, ftDate/ftTime int32 and ftDateTime double (see DateTimeToNativeDate),
  // ftTimeStamp TSQLTimeStamp. Variable-length fields (ftString, ftWideString, ftFixedChar,
  // ftFixedWideChar, ftGuid, ftMemo, ftWideMemo, ftBlob, ftBytes, ftVarBytes) are byte strings
  // (UTF-8 for text) read and written as string_views; lengths are already checked.
  // GetFieldData copies the native value into ADest (ADest may be null) and answers false when
  // the value is null. ABuffer is never null. SetFieldData writes a native value, null ASource
  // writes null (for every type). State, ReadOnly and lengths are checked before these run.
  virtual bool GetFieldData(const TField* AField, TRecordBuffer ABuffer, void* ADest) const = 0;
  virtual bool GetFieldBytes(const TField* AField, TRecordBuffer ABuffer, std::string_view& AValue) const = 0;
  virtual void SetFieldData(TField* AField, TRecordBuffer ABuffer, const void* ASource) = 0;
  virtual void SetFieldBytes(TField* AField, TRecordBuffer ABuffer, std::string_view AValue) = 0;

  // -- helpers a descendant calls.
  // The buffer the fields read now (temporary states included); null when there is no record.
  TRecordBuffer ActiveBuffer() const noexcept { return FActiveBuffer; }
  // Runs OnFilterRecord for ABuffer: State reads dsFilter and every field reads ABuffer while the
  // handler runs; answers Accept (True when no handler is assigned). An exception from the
  // handler leaves through here with the dataset restored.
  bool FilterRecord(TRecordBuffer ABuffer);
  // Re-reads the active buffer after the descendant changed its view (filter, index, records)
  // and tells the data sources (deDataSetChange). Bof/Eof are recomputed from the position.
  void Resync();
  // Changes the state (dsSetKey, dsBrowse, ...), asks GetRecordBuffer for the buffer of the new
  // state and tells the data sources (deUpdateState). Modified is cleared.
  void SetState(TDataSetState AValue);
  void SetModified(bool AValue);
  virtual void DataEvent(TDataEvent AEvent, std::intptr_t AInfo);
  // Fills FieldDefs from the persistent data and internal-calc fields (for a dataset created
  // from its fields).
  void InitFieldDefsFromFields();
  // Runs OnCalcFields and resolves lookup fields for the active buffer (dsCalcFields).
  void CalculateFields();
  bool HasCalcFields() const noexcept { return !FCalcFields.empty(); }
  // Lets the data field AField read its value straight from the active record buffer, with no
  // call to GetFieldData: the descendant promises that every buffer it hands out (the current
  // record, the edit and key buffers, GetRecordBufferAt, GetOldRecordBuffer, the candidates it
  // filters) holds the field's native value, of 4 or 8 bytes, at AOffset, and that the value is
  // null when ANullByte & ANullMask is set. Lasts until the fields are bound again (Open, Close).
  void SetFieldCell(TField* AField, std::uint32_t AOffset, std::uint32_t ANullByte, std::uint8_t ANullMask);

  // While a TTempState lives, State reads AState and the fields read ABuffer; the destructor
  // restores state, buffer and calc area, whether or not an exception is leaving. Calculated and
  // lookup fields read null under it unless CalculateFields runs inside. No notification is sent.
  class DBRTL_API TTempState {
   public:
    // Inline: FilterRecord enters one per record. Without calculated fields there is no calc
    // area to hand out, and nothing is allocated.
    TTempState(TDataSet& ADataSet, TDataSetState AState, TRecordBuffer ABuffer)
        : FDataSet(ADataSet),
          FState(AState),
          FSavedState(ADataSet.FState),
          FSavedBuffer(ADataSet.FActiveBuffer),
          FSavedCalc(ADataSet.FActiveCalc),
          FCalc(ADataSet.FCalcFields.empty() ? nullptr : ADataSet.AcquireTempCalc()),
          FSavedModified(ADataSet.FModified) {
      ADataSet.FState = AState;
      ADataSet.FActiveBuffer = ABuffer;
      ADataSet.FActiveCalc = FCalc;
    }
    // Points the fields at ABuffer as if the scope had been entered anew for it: the state, the
    // Modified flag and an empty calc area again, whatever the previous record's handler did.
    void Retarget(TRecordBuffer ABuffer) {
      FDataSet.FState = FState;
      FDataSet.FActiveBuffer = ABuffer;
      FDataSet.FModified = FSavedModified;
      if (FCalc) [[unlikely]] {
        FDataSet.ClearCalcArea(*FCalc);
        FDataSet.FActiveCalc = FCalc;
      }
    }
    ~TTempState() {
      FDataSet.FState = FSavedState;
      FDataSet.FActiveBuffer = FSavedBuffer;
      FDataSet.FActiveCalc = FSavedCalc;
      FDataSet.FModified = FSavedModified;
      if (FCalc) FDataSet.ReleaseTempCalc();
    }
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;
    TDataSet& DataSet() const noexcept { return FDataSet; }

   private:
    TDataSet& FDataSet;
    TDataSetState FState;
    TDataSetState FSavedState;
    TRecordBuffer FSavedBuffer;
    TCalcBuffer* FSavedCalc;
    TCalcBuffer* FCalc;
    bool FSavedModified;
  };

  // A record-filter pass over many candidate records, the same as one FilterRecord per record
  // but entering the filter state once: while it lives State reads dsFilter, and Accept points
  // every field at its candidate record (a plain store) and runs OnFilterRecord, answering Accept
  // (True when no handler is assigned). Leaving, normally or by an exception from the handler,
  // restores state, buffer and calc area.
  class DBRTL_API TFilterPass {
   public:
    explicit TFilterPass(TDataSet& ADataSet) : FScope(ADataSet, dsFilter, nullptr) {}
    bool Accept(TRecordBuffer ABuffer) {
      FScope.Retarget(ABuffer);
      TDataSet& ds = FScope.DataSet();
      bool accept = true;
      if (ds.FOnFilterRecord.Assigned()) ds.FOnFilterRecord(&ds, accept);
      return accept;
    }

   private:
    TTempState FScope;
  };

  // The filter setter the framework keeps protected (a client dataset re-filters here; a
  // published class may make it public with a using-declaration). The base refuses a
  // unidirectional dataset (SDataSetUnidirectional) and stores the handler.
  virtual void SetOnFilterRecord(const TFilterRecordEvent& AValue);

  // -- the event dispatchers (each fires its event when assigned).
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoBeforeRefresh();
  virtual void DoAfterRefresh();
  virtual void DoOnNewRecord();
  virtual void DoOnCalcFields();

  void CheckRequiredFields();
  void CheckCanModify() const;

 private:
  friend class TField;
  friend class TFields;
  friend class TFieldDefs;
  friend class TDataSource;

  [[noreturn]] void RaiseClosed() const;
  void OpenCursor();
  void CloseCursor();
  void CreateFields();
  void DestroyFields();
  void BindFields(bool ABinding);
  void UpdateActiveBuffer();
  void UpdateBofEof();
  void ClearCalcArea(TCalcBuffer& ACalc) const;
  TCalcBuffer* AcquireTempCalc();
  void ReleaseTempCalc();
  void ResolveLookupFields();
  void UpdateCalcFields();
  void AddDataSource(TDataSource* ASource);
  void RemoveDataSource(TDataSource* ASource);
  template <class F>
  void CheckOperation(F&& AOperation, const TDataSetErrorEvent& AErrorEvent);
  int FindRecord(const std::vector<TField*>& AKeys, const std::vector<Variant>& AValues,
                 TLocateOptions AOptions);
  // The part of CheckBrowseMode after the data sources heard of it: posts or cancels an edit.
  void EndEditMode();
  void BeginInsertAppend();
  void EndInsertAppend();
  void DoInsertAppend(bool AAppend);
  void MoveToRecNo(int ARecNo, bool ABof, bool AEof);

  // Field data routed to the descendant or to the calc area.
  bool ReadFieldData(const TField* AField, void* ADest) const;
  bool ReadFieldBytes(const TField* AField, std::string_view& AValue) const;
  bool ReadCalcData(const TField* AField, void* ADest) const;
  bool ReadCalcBytes(const TField* AField, std::string_view& AValue) const;
  void WriteFieldData(TField* AField, const void* ASource);
  void WriteFieldBytes(TField* AField, std::string_view AValue);
  void CheckFieldWritable(const TField* AField) const;
  bool ReadOldFieldData(const TField* AField, Variant& AValue);
  Variant ReadNewValue(const TField* AField);
  void WriteNewValue(TField* AField, const Variant& AValue);
  Variant ReadCurValue(const TField* AField);

  TDataSetState FState = dsInactive;
  bool FBof = true;
  bool FEof = true;
  bool FModified = false;
  bool FDefaultFields = false;
  bool FStreamedActive = false;
  bool FAutoCalcFields = true;
  bool FInCalcFields = false;
  bool FFiltered = false;
  String FFilterText;
  TFilterOptions FFilterOptions;
  TRecordBuffer FActiveBuffer = nullptr;
  TCalcBuffer* FActiveCalc = nullptr;
  std::unique_ptr<TCalcBuffer> FCalcBuffer;              // the current record's calc area
  std::vector<std::unique_ptr<TCalcBuffer>> FTempCalcs;  // one per nesting level of TTempState
  int FTempDepth = 0;
  std::vector<TField*> FCalcFields;  // calculated and lookup fields, in slot order
  std::unique_ptr<TFields> FFields;
  sys::TOwned<TFieldDefs> FFieldDefs;
  std::vector<TDataSource*> FDataSources;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;

  TDataSetNotifyEvent FBeforeOpen, FAfterOpen, FBeforeClose, FAfterClose, FBeforeInsert, FAfterInsert,
      FBeforeEdit, FAfterEdit, FBeforePost, FAfterPost, FBeforeCancel, FAfterCancel, FBeforeDelete,
      FAfterDelete, FBeforeScroll, FAfterScroll, FBeforeRefresh, FAfterRefresh, FOnNewRecord, FOnCalcFields;
  TDataSetErrorEvent FOnPostError, FOnEditError, FOnDeleteError;
  TFilterRecordEvent FOnFilterRecord;
};

// The per-record read path, inline so that a field getter reaches the descendant's GetFieldData
// with no call in between.
inline bool TDataSet::ReadFieldData(const TField* AField, void* ADest) const {
  if (!FActiveBuffer) return false;
  if (AField->IsCalcField()) [[unlikely]]
    return ReadCalcData(AField, ADest);
  return GetFieldData(AField, FActiveBuffer, ADest);
}

inline bool TDataSet::ReadFieldBytes(const TField* AField, std::string_view& AValue) const {
  AValue = {};
  if (!FActiveBuffer) return false;
  if (AField->IsCalcField()) [[unlikely]]
    return ReadCalcBytes(AField, AValue);
  return GetFieldBytes(AField, FActiveBuffer, AValue);
}

inline bool TDataSet::FilterRecord(TRecordBuffer ABuffer) {
  TTempState scope(*this, dsFilter, ABuffer);
  bool accept = true;
  if (FOnFilterRecord.Assigned()) FOnFilterRecord(this, accept);
  return accept;
}

inline bool TField::GetData(void* ABuffer) const {
  if (FCellSize) {
    const Byte* buffer = FDataSet->FActiveBuffer;
    if (!buffer || (buffer[FCellNullByte] & FCellNullMask)) return false;
    if (ABuffer) std::memcpy(ABuffer, buffer + FCellOffset, FCellSize);
    return true;
  }
  return FDataSet && FDataSet->ReadFieldData(this, ABuffer);
}

template <class T>
[[gnu::always_inline]] inline bool TField::GetNative(T& AValue) const {
  if constexpr (sizeof(T) == 4 || sizeof(T) == 8) {
    if (FCellSize == sizeof(T)) {
      const Byte* buffer = FDataSet->FActiveBuffer;
      if (!buffer || (buffer[FCellNullByte] & FCellNullMask)) return false;
      std::memcpy(&AValue, buffer + FCellOffset, sizeof(T));
      return true;
    }
  }
  return GetData(&AValue);
}

inline bool TField::GetBytesView(std::string_view& AValue) const {
  AValue = {};
  return FDataSet && FDataSet->ReadFieldBytes(this, AValue);
}

// ==== parameters =============================================================================

// A typed value with a name and a direction. A parameter made with a null collection belongs to
// its creator.
class DBRTL_API TParam : public TCollectionItem {
  KQ_CLASS(TParam, TCollectionItem)
 public:
  explicit TParam(TCollection* ACollection = nullptr);
  TParam(TParams* AParams, TParamType AParamType);

  const String& GetName() const noexcept { return FName; }
  const String& Name() const noexcept { return FName; }
  void SetName(const String& AValue);
  TFieldType GetDataType() const noexcept { return FDataType; }
  TFieldType DataType() const noexcept { return FDataType; }
  // Only stores the type (the framework casts the value only in design state).
  void SetDataType(TFieldType AValue) { FDataType = AValue; }
  TParamType GetParamType() const noexcept { return FParamType; }
  TParamType ParamType() const noexcept { return FParamType; }
  void SetParamType(TParamType AValue) { FParamType = AValue; }
  bool GetBound() const noexcept { return FBound; }
  void SetBound(bool AValue) { FBound = AValue; }
  int GetSize() const noexcept { return FSize; }
  void SetSize(int AValue) { FSize = AValue; }
  int GetPrecision() const noexcept { return FPrecision; }
  void SetPrecision(int AValue) { FPrecision = AValue; }
  int GetNumericScale() const noexcept { return FNumericScale; }
  void SetNumericScale(int AValue) { FNumericScale = AValue; }
  TParams* Params() const noexcept;

  const Variant& GetValue() const noexcept { return FValue; }
  const Variant& Value() const noexcept { return FValue; }
  // Stores AValue; with DataType ftUnknown the type is inferred from it. Bound becomes True
  // unless AValue is Unassigned.
  void SetValue(Variant AValue);
  bool IsNull() const noexcept { return FValue.IsNullOrEmpty(); }
  // Value := Null; Bound is left alone.
  void Clear() noexcept { FValue = sys::variants::Null(); }

  // Loads AValue as the value of AField: DataType from the field, Size = DataSize, Null clears,
  // Bound := True; the name stays. A null field does nothing.
  void AssignFieldValue(const TField* AField, Variant AValue);
  // DataType, Name and the current value from AField; Bound := True.
  void AssignField(const TField* AField);
  // Writes the value into AField.
  void AssignToField(TField* AField) const;

  String GetAsString() const { return IsNull() ? String() : FValue.AsString(); }
  void SetAsString(const String& AValue);
  int GetAsInteger() const;
  void SetAsInteger(int AValue);
  std::int64_t GetAsLargeInt() const;
  void SetAsLargeInt(std::int64_t AValue);
  double GetAsFloat() const { return IsNull() ? 0.0 : FValue.AsDouble(); }
  void SetAsFloat(double AValue);
  Currency GetAsCurrency() const;
  void SetAsCurrency(Currency AValue);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool AValue);
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime AValue);
  void SetAsDate(TDateTime AValue);
  void SetAsTime(TDateTime AValue);
  TBytes GetAsBytes() const;
  void SetAsBytes(const TBytes& AValue);
  void SetAsMemo(const String& AValue);
  void SetAsBlob(const TBytes& AValue);
  String AsString() const { return GetAsString(); }
  int AsInteger() const { return GetAsInteger(); }
  double AsFloat() const { return GetAsFloat(); }
  bool AsBoolean() const { return GetAsBoolean(); }

  void Assign(const TPersistent* ASource) override;

 protected:
  String GetDisplayName() const override;
  // Value streams as the framework writes a variant property (Integer, Float, string, Boolean,
  // currency, date, binary, Null), while the parameter is bound and not an output.
  void DefineProperties(sys::classes::TFiler* AFiler) override;

 private:
  void SetTyped(TFieldType AType, Variant AValue);
  // SetValue's work, moving AValue in (it is left Unassigned).
  void StoreValue(Variant& AValue) noexcept;
  void ReadValueData(sys::classes::TReader& AReader);
  void WriteValueData(sys::classes::TWriter& AWriter) const;
  String FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  Variant FValue;
  bool FBound = false;
  int FSize = 0;
  int FPrecision = 0;
  int FNumericScale = 0;
};

class DBRTL_API TParams : public TOwnedCollection {
  KQ_CLASS(TParams, TOwnedCollection)
 public:
  explicit TParams(TPersistent* AOwner = nullptr);

  TParam* Items(int AIndex) const { return ItemsAs<TParam>(AIndex); }
  TParam* operator[](int AIndex) const { return Items(AIndex); }
  TParam* AddParam(TParam* AValue);
  void RemoveParam(TParam* AValue);
  TParam* CreateParam(TFieldType AFieldType, const String& AParamName, TParamType AParamType);
  TParam* FindParam(std::string_view AValue) const noexcept;
  // Raises "Parameter 'X' not found" (component: the owner, when it is a component).
  TParam* ParamByName(std::string_view AValue) const;
  // The value of parameter AName (ParamByName's errors).
  Variant GetParamValue(std::string_view AName) const;
  void SetParamValue(std::string_view AName, const Variant& AValue);
};

}  // namespace data::db
