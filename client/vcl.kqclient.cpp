// vcl.kqclient.cpp: TkqClientDataSet, its published properties and the unit's initialisation.
#include "vcl.kqclient.hpp"

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "system.packages.hpp"
#include "vcl.controls.hpp"

// The event type is instantiated here with default visibility, so that its type information can
// be exported (the package's version script decides what leaves the library).
template class VELQREMOTE_API sys::TEvent<void(vcl::kqclient::TkqClientDataSet*, bool&)>;

namespace vcl::kqclient {

using data::db::TField;
using sys::classes::TStringList;

KQ_CLASS_IMPL(TkqClientDataSet) {
  using T = TkqClientDataSet;
  AClass.Prop<&T::GetControlType, &T::SetControlType>("ControlType")
      .Prop<&T::GetPictureMasks, &T::SetPictureMasks>("PictureMasks")
      .Prop<&T::FUsePictureMask, &T::FUsePictureMask>("ValidateWithMask")
      .NoDefault()
      .Prop<&T::FOnFilter, &T::SetOnFilter>("OnFilter")
      .TypeName("TFilterRecordEvent")
      .Prop<&T::FOnInvalidValue, &T::FOnInvalidValue>("OnInvalidValue")
      .TypeName("TkqInvalidValueEvent")
      .Prop<&T::GetFieldInfo>("FieldInfo")
      .Stored(false);
}

// Members are built in declaration order, which is the order of construction; when one of them
// fails, those already built are released by their own destructors.
TkqClientDataSet::TkqClientDataSet(TComponent* AOwner)
    : inherited(AOwner),
      FControlType(new TStringList),
      FPictureMasks(new TStringList),
      FUsePictureMask(true),
      FFilterParam(new TParam(nullptr, data::db::ptUnknown)),
      FFieldList(new TStringList) {}

TkqClientDataSet::~TkqClientDataSet() {
  ReleaseOwned();
}

// The owned objects go before the inherited destruction (which closes the dataset and notifies
// linked components), so during the rest of it the list properties read as no list.
void TkqClientDataSet::BeforeDestruction() {
  ReleaseOwned();
  inherited::BeforeDestruction();
}

void TkqClientDataSet::ReleaseOwned() noexcept {
  FControlType.reset();
  FPictureMasks.reset();
  FFieldList.reset();
  FFilterParam.reset();
}

TStrings* TkqClientDataSet::GetControlType() const noexcept {
  return FControlType.get();
}

void TkqClientDataSet::SetControlType(TStrings* AValue) {
  FControlType->Assign(AValue);
}

TStrings* TkqClientDataSet::GetPictureMasks() const noexcept {
  return FPictureMasks.get();
}

void TkqClientDataSet::SetPictureMasks(TStrings* AValue) {
  FPictureMasks->Assign(AValue);
}

TStrings* TkqClientDataSet::GetFieldInfo() const noexcept {
  return ComponentState().Contains(sys::classes::csDesigning) ? nullptr : FFieldList.get();
}

void TkqClientDataSet::DoBeforePost() {
  inherited::DoBeforePost();
  if (FUsePictureMask) vcl::kqdbutils::kqValidatePictureFields(this, FOnInvalidValue);
}

void TkqClientDataSet::SetOnFilter(TFilterRecordEvent AValue) {
  SetOnFilterRecord(AValue);
  FOnFilter = AValue;
}

bool TkqClientDataSet::IsSequenced() const {
  return inherited::IsSequenced() && !FOnFilter.Assigned();
}

namespace {
template <class T>
T Load(const char* AFrom) noexcept {
  T v;
  std::memcpy(&v, AFrom, sizeof v);
  return v;
}

// Exact bytes first: the handler nearly always spells the name as it did for the previous record.
// The bytes are compared in pieces of 8, then 4, 2 and 1 from the start: cheaper than a library
// call for a few characters, and each piece lies inside one of the stores that wrote a name just
// made by the caller, so no load waits for stores to retire.
bool SameFilterName(std::string_view A, std::string_view B) noexcept {
  const std::size_t n = A.size();
  if (n != B.size()) return false;
  const char* a = A.data();
  const char* b = B.data();
  std::size_t i = 0;
  bool same = true;
  for (; same && i + 8 <= n; i += 8) same = Load<std::uint64_t>(a + i) == Load<std::uint64_t>(b + i);
  if (same && i + 4 <= n) {
    same = Load<std::uint32_t>(a + i) == Load<std::uint32_t>(b + i);
    i += 4;
  }
  if (same && i + 2 <= n) {
    same = Load<std::uint16_t>(a + i) == Load<std::uint16_t>(b + i);
    i += 2;
  }
  if (same && i < n) same = a[i] == b[i];
  return same || sys::SameName(A, B);
}
}  // namespace

TParam* TkqClientDataSet::kqFilterField(String AFieldName) {
  // The field found last is taken again only while it still stands at its place in the field list
  // under that name, so a field freed or renamed since is never used.
  TField* field = nullptr;
  const data::db::TFields& fields = *Fields();
  if (FLastFilterIndex >= 0 && FLastFilterIndex < fields.Count() &&
      fields.begin()[FLastFilterIndex] == FLastFilterField &&
      SameFilterName(FLastFilterField->FieldName(), AFieldName))
    field = FLastFilterField;
  else if ((field = FindField(AFieldName)) != nullptr) {
    FLastFilterField = field;
    FLastFilterIndex = fields.IndexOf(field);
  }
  if (!field) data::db::DatabaseErrorFmt(data::db::SFieldNotFound, {AFieldName, AFieldName}, nullptr);
  TField* source = field;
  if (vcl::kqdbutils::kqisNonPhysicalField(field)) {
    sys::TMethod self{sys::MethodCode<&TkqClientDataSet::kqFilterField>(), this};
    source = vcl::kqdbutils::kqDataSet_GetFilterLookupField(this, field, self);
  }
  TParam& param = *FFilterParam;
  if (source) {
    param.SetDataType(source->DataType());
    param.AssignFieldValue(source, source->GetAsVariant());
  } else {
    // An unresolved lookup reads as null of the field's own type, never as a value some nested
    // lookup left in the shared parameter.
    param.SetDataType(field->DataType());
    param.Clear();
  }
  return &param;
}

namespace {
// The event type's type information is part of the package's interface, so it is emitted here.
[[gnu::used]] const std::type_info* const kFilterEventType = &typeid(TkqClientDataSetFilterEvent);

void InitializeUnit() {
  using vcl::controls::TControl;
  sys::classes::StartClassGroup(TControl::StaticClass());
  sys::classes::ActivateClassGroup(TControl::StaticClass());
  sys::classes::GroupDescendentsWith(TkqClientDataSet::StaticClass(), TControl::StaticClass());
}
}  // namespace

KQ_UNIT(VELQREMOTE_API, &InitializeUnit, nullptr)

}  // namespace vcl::kqclient
