// vcl.kqclient.hpp: TkqClientDataSet, the pack's in-memory client dataset. On top of the platform's
// TClientDataSet it keeps two string lists for other components (ControlType, PictureMasks),
// validates every record against the picture masks before it is posted, and helps record filters
// read field values (kqFilterField), reporting itself as not sequenced while such a filter is set.
#pragma once

#include "datasnap.dbclient.hpp"
#include "vcl.kqdbutils.hpp"

#define VELQREMOTE_API __attribute__((visibility("default")))

namespace vcl::kqclient {

using data::db::TDataSet;
using data::db::TFilterRecordEvent;
using data::db::TParam;
using sys::String;
using sys::classes::TComponent;
using sys::classes::TStrings;

class TkqClientDataSet;

// A filter handler typed for the pack's dataset; offered to applications, not used by the class.
using TkqClientDataSetFilterEvent = sys::TEvent<void(TkqClientDataSet* ClientDataSet, bool& Accept)>;

class VELQREMOTE_API TkqClientDataSet : public datasnap::dbclient::TClientDataSet {
  KQ_CLASS(TkqClientDataSet, datasnap::dbclient::TClientDataSet)

 private:
  sys::TOwned<TStrings> FControlType;
  sys::TOwned<TStrings> FPictureMasks;
  bool FUsePictureMask;
  vcl::kqdbutils::TkqInvalidValueEvent FOnInvalidValue;
  TFilterRecordEvent FOnFilter;
  sys::TOwned<TParam> FFilterParam;
  sys::TOwned<TStrings> FFieldList;
  // The field the last kqFilterField call found and its place in the field list: a filter handler
  // asks for the same name once per record.
  data::db::TField* FLastFilterField = nullptr;
  int FLastFilterIndex = -1;

 public:
  // Free for handlers and shared routines; the class itself never reads or sets it.
  bool InFilterEvent = false;

  explicit TkqClientDataSet(TComponent* AOwner);
  ~TkqClientDataSet() override;
  void BeforeDestruction() override;

  // The current value of field AFieldName of the record being looked at (during a record filter:
  // the record being filtered), loaded into the dataset's one filter parameter, which is returned
  // and stays owned by the dataset. A lookup or calculated field is resolved through the core
  // library; when it cannot be resolved the parameter has the field's type and a null value.
  // An unknown name raises EDatabaseError "Field 'X' not found".
  TParam* kqFilterField(String AFieldName);
  // False while a handler is installed through OnFilter; otherwise the inherited answer.
  bool IsSequenced() const override;

  TStrings* GetControlType() const noexcept;
  void SetControlType(TStrings* AValue);
  TStrings* GetPictureMasks() const noexcept;
  void SetPictureMasks(TStrings* AValue);
  // No list while the dataset lives in the form designer.
  TStrings* GetFieldInfo() const noexcept;
  bool ValidateWithMask() const noexcept { return FUsePictureMask; }
  void SetValidateWithMask(bool AValue) noexcept { FUsePictureMask = AValue; }
  const vcl::kqdbutils::TkqInvalidValueEvent& OnInvalidValue() const noexcept { return FOnInvalidValue; }
  void SetOnInvalidValue(const vcl::kqdbutils::TkqInvalidValueEvent& AValue) noexcept {
    FOnInvalidValue = AValue;
  }
  const TFilterRecordEvent& OnFilter() const noexcept { return FOnFilter; }
  // Installs AValue as the dataset's record filter (as assigning OnFilterRecord does) and keeps it;
  // when that raises, the handler in place stays.
  void SetOnFilter(TFilterRecordEvent AValue);

 protected:
  // The inherited step (BeforePost), then the picture-mask validation when ValidateWithMask is on.
  void DoBeforePost() override;

 private:
  void ReleaseOwned() noexcept;
};

// The unit's initialisation puts TkqClientDataSet and its descendants into the VCL class group
// (the group headed by TControl); it does so once, however often it is called.
VELQREMOTE_API void Initialization();
VELQREMOTE_API void Finalization();

}  // namespace vcl::kqclient
