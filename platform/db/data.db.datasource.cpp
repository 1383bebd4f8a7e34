// data.db.datasource.cpp: TDataSource and TDataLink, through which a dataset tells the components
// linked to it about state changes, scrolling, record and field changes, and asks them to write
// pending edits.
#include "data.db.hpp"

namespace data::db {

// Passes a dataset's events on to the data links and event handlers attached to a TDataSource, and
// carries edit requests back the other way. An event enters through TDataSource::DataEvent, goes
// to the links first and then to the matching handler. State travels by being read again: each
// link takes its active and editing flags from the source's FState, which mirrors the dataset or
// is dsInactive when the source is disabled or has none. Links and source point at each other, and
// AddDataLink and RemoveDataLink keep both sides in step.
KQ_CLASS_IMPL(TDataSource) {
  AClass.Prop<&TDataSource::GetAutoEdit, &TDataSource::SetAutoEdit>("AutoEdit")
      .Default(1)
      .Prop<&TDataSource::GetDataSet, &TDataSource::SetDataSet>("DataSet")
      .Prop<&TDataSource::GetEnabled, &TDataSource::SetEnabled>("Enabled")
      .Default(1)
      .Prop<&TDataSource::GetOnStateChange, &TDataSource::SetOnStateChange>("OnStateChange")
      .Prop<&TDataSource::GetOnDataChange, &TDataSource::SetOnDataChange>("OnDataChange")
      .Prop<&TDataSource::GetOnUpdateData, &TDataSource::SetOnUpdateData>("OnUpdateData");
}

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

// Detaches whatever BeforeDestruction has not already detached. RemoveDataLink shortens the list
// on each pass, so the loop ends.
TDataSource::~TDataSource() {
  if (FDataSet) FDataSet->RemoveDataSource(this);
  while (!FDataLinks.empty()) RemoveDataLink(FDataLinks.back());
}

void TDataSource::BeforeDestruction() {
  // Cleared first, because dropping the dataset below can change the state and would otherwise
  // call this handler.
  FOnStateChange = nullptr;
  SetDataSet(nullptr);
  while (!FDataLinks.empty()) RemoveDataLink(FDataLinks.back());
  inherited::BeforeDestruction();
}

// FDataSet is not assigned here; the method leaves that to RemoveDataSource and AddDataSource. The
// old dataset is released completely before the new one is attached.
void TDataSource::SetDataSet(TDataSet* AValue) {
  if (AValue == FDataSet) return;
  if (FDataSet) {
    FDataSet->RemoveFreeNotification(this);
    FDataSet->RemoveDataSource(this);
  }
  if (AValue) {
    AValue->AddDataSource(this);
    AValue->FreeNotification(this);
  }
}

// Needs no check for an unchanged value, since SetState ignores an equal state. A disabled source
// looks to its links like one with a closed dataset.
void TDataSource::SetEnabled(bool AValue) {
  FEnabled = AValue;
  UpdateState();
}

// Acts only from dsBrowse, so a disabled source, or one already editing, leaves the dataset alone.
void TDataSource::Edit() {
  if (FAutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

void TDataSource::Notification(TComponent* AComponent, sys::classes::TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == sys::classes::opRemove && AComponent == FDataSet) FDataSet->RemoveDataSource(this);
}

void TDataSource::UpdateState() {
  SetState(FEnabled && FDataSet ? FDataSet->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState AValue) {
  if (FState == AValue) return;
  TDataSetState prior = FState;
  // Stored before the links are told, because they read the state back through State().
  FState = AValue;
  NotifyDataLinks(deUpdateState, 0);
  if (ComponentState().Contains(sys::classes::csDestroying)) return;
  if (FOnStateChange.Assigned()) FOnStateChange(this);
  // Leaving dsInactive means there is new data to show: dsInactive to dsBrowse calls both
  // handlers, dsBrowse to dsEdit only OnStateChange.
  if (prior == dsInactive && FOnDataChange.Assigned()) FOnDataChange(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent AEvent, std::intptr_t AInfo) {
  // Handled before the inactive check below, since this event is what brings the source out of
  // dsInactive.
  if (AEvent == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  NotifyDataLinks(AEvent, AInfo);
  switch (AEvent) {
    case deFieldChange:
      if (FOnDataChange.Assigned()) FOnDataChange(this, reinterpret_cast<TField*>(AInfo));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (FOnDataChange.Assigned()) FOnDataChange(this, nullptr);
      break;
    // The links have already written their edits at this point, so the handler can adjust the
    // values they left.
    case deUpdateRecord:
      if (FOnUpdateData.Assigned()) FOnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent AEvent, std::intptr_t AInfo) {
  for (std::size_t i = 0; i < FDataLinks.size(); ++i) FDataLinks[i]->DataEvent(AEvent, AInfo);
}

void TDataSource::AddDataLink(TDataLink* ALink) {
  FDataLinks.push_back(ALink);
  // Must be set before UpdateState, which reads the source's state through it.
  ALink->FDataSource = this;
  ALink->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* ALink) {
  // With the pointer cleared, the UpdateState call at the end sees dsInactive and switches the
  // link off.
  ALink->FDataSource = nullptr;
  for (std::size_t i = 0; i < FDataLinks.size(); ++i)
    if (FDataLinks[i] == ALink) {
      FDataLinks.erase(FDataLinks.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  ALink->UpdateState();
}

KQ_CLASS_IMPL(TDataLink) {}

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // With both flags already false, the UpdateState call inside RemoveDataLink finds no change and
  // calls no hook on a half-destroyed link.
  FActive = false;
  FEditing = false;
  if (FDataSource) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* AValue) {
  if (AValue == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  if (AValue) AValue->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const noexcept {
  return FDataSource ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool AValue) {
  if (FReadOnly == AValue) return;
  FReadOnly = AValue;
  UpdateState();
}

// The result is the flag as it stands after the request, so it is true only if the edit state has
// come back to this link through UpdateState. A read-only link gets false.
bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  FUpdating = true;
  // Clears the flag on every way out, including an exception from UpdateData.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FUpdating};
  UpdateData();
}

void TDataLink::DataSetScrolled(int) {
  DataSetChanged();
}
void TDataLink::RecordChanged(TField*) {}
void TDataLink::FocusControl(TField*) {}

void TDataLink::DataEvent(TDataEvent AEvent, std::intptr_t AInfo) {
  if (AEvent == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (AEvent) {
    case deFieldChange:
    case deRecordChange:
      // While the link is writing its own value, the resulting field change must not make it
      // reload.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(AInfo));
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled(static_cast<int>(AInfo));
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(AInfo));
      break;
    default:
      break;
  }
}

// Active is settled before editing, so when an edited dataset closes, ActiveChanged runs while
// FEditing is still true. A read-only link never counts as editing, whatever the dataset's state.
void TDataLink::UpdateState() {
  TDataSetState st = FDataSource ? FDataSource->State() : dsInactive;
  SetActive(st != dsInactive);
  SetEditing((st == dsEdit || st == dsInsert || st == dsSetKey) && !FReadOnly);
}

void TDataLink::SetActive(bool AValue) {
  if (FActive == AValue) return;
  FActive = AValue;
  ActiveChanged();
}

void TDataLink::SetEditing(bool AValue) {
  if (FEditing == AValue) return;
  FEditing = AValue;
  EditingChanged();
}

}  // namespace data::db
