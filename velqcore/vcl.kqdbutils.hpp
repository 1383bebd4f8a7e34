// vcl.kqdbutils.hpp: the pack's dataset helpers. Validation of a record's fields against the
// picture masks a dataset publishes, and the resolution of lookup fields while a record is being
// filtered.
#pragma once

#include <cstddef>

#include "data.db.hpp"
#include "vcl.kqpicture.hpp"

namespace vcl::kqdbutils {

using data::db::TDataSet;
using data::db::TField;
using data::db::TParam;
using sys::String;

// Called for a field whose value does not fit its picture; it may correct the value.
using TkqInvalidValueEvent = sys::TEvent<void(TDataSet* ADataSet, TField* AField)>;
// The method kqDataSet_GetFilterLookupField expects in its TMethod: takes a field name and returns
// the parameter holding that field's value in the record being filtered.
using TkqGetFieldValueEvent = sys::TEvent<TParam*(String AFieldName)>;

// A field value that does not fit its picture: names the field and gives the position (in
// characters of the value) of the first character that does not fit, or the value's length when it
// is incomplete.
class VELQCORE_API EkqInvalidValue : public data::db::EDatabaseError {
 public:
  EkqInvalidValue(String AMessage, TField* AField, String AValue, String APicture, std::size_t APosition)
      : data::db::EDatabaseError(std::move(AMessage)),
        FField(AField),
        FValue(std::move(AValue)),
        FPicture(std::move(APicture)),
        FPosition(APosition) {}
  const char* ClassName() const noexcept override { return "EkqInvalidValue"; }
  TField* Field() const noexcept { return FField; }
  const String& Value() const noexcept { return FValue; }
  const String& Picture() const noexcept { return FPicture; }
  std::size_t Position() const noexcept { return FPosition; }

 private:
  TField* FField;
  String FValue;
  String FPicture;
  std::size_t FPosition;
};

// Checks the current record of ADataSet against the masks of its published string-list property
// PictureMasks (a dataset without one has nothing to check). One line per field:
// FieldName<TAB>Picture[<TAB>T|F], T turning auto-fill on; names match case-insensitively; blank
// lines and lines naming no field of the dataset are skipped. For each field with a mask, in field
// order, whose value is not null: with auto-fill a complete value is written back as filled in;
// a value that is not complete is passed to AOnInvalidValue (when assigned) and checked once more;
// if it still does not fit, EkqInvalidValue is raised. A mask that is not a valid picture raises
// EkqPictureError naming the field; a mask line with a flag other than T or F raises
// EDatabaseError. Pictures are compiled once per thread and kept, keyed by their text.
VELQCORE_API void kqValidatePictureFields(TDataSet* ADataSet, TkqInvalidValueEvent AOnInvalidValue);

// True for a field whose value does not live in the record being filtered: lookup, calculated and
// aggregate fields. False for data and internal-calc fields (and for no field).
VELQCORE_API bool kqisNonPhysicalField(const TField* AField) noexcept;

// The field whose current value stands for lookup field AField of ADataSet while a record is being
// filtered: the LookupResultField of AField's LookupDataSet, after positioning that dataset on the
// record whose LookupKeyFields equal AField's KeyFields (through Locate, which uses an index when it
// has one). The key values are read through AGetFieldValue, a TkqGetFieldValueEvent's method (the
// dataset's kqFilterField bound to it), each copied out at once since every call may reuse the same
// parameter; with no method they are read from ADataSet's fields. Gives none (nullptr) for a field
// that is not a lookup field, when the lookup dataset is missing or closed or is the dataset being
// filtered itself (its cursor must not move during the pass), and when no record matches. The lookup
// dataset's cursor moves.
VELQCORE_API TField* kqDataSet_GetFilterLookupField(TDataSet* ADataSet, TField* AField,
                                                    const sys::TMethod& AGetFieldValue);

}  // namespace vcl::kqdbutils
