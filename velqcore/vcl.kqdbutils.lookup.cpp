// vcl.kqdbutils.lookup.cpp: lookup fields during a filter pass. A lookup field's value is not in the
// record being filtered; it is found by positioning the lookup dataset on the matching record.
#include "vcl.kqdbutils.hpp"

namespace vcl::kqdbutils {

namespace {

std::vector<String> SplitFieldNames(const String& ANames) {
  std::vector<String> names;
  std::size_t start = 0;
  while (start <= ANames.size()) {
    std::size_t end = ANames.find(';', start);
    if (end == String::npos) end = ANames.size();
    std::string_view name(ANames.data() + start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace

TField* kqDataSet_GetFilterLookupField(TDataSet* ADataSet, TField* AField,
                                       const sys::TMethod& AGetFieldValue) {
  if (!AField || AField->FieldKind() != data::db::fkLookup) return nullptr;
  TDataSet* lookup = AField->GetLookupDataSet();
  if (!lookup || !lookup->Active()) return nullptr;
  const TkqGetFieldValueEvent getValue(AGetFieldValue);
  TDataSet* source = ADataSet ? ADataSet : AField->DataSet();
  // Moving the cursor of the dataset being filtered would disturb the pass itself.
  if (lookup == source || lookup == AField->DataSet()) return nullptr;
  if (!getValue.Assigned() && !source) return nullptr;
  std::vector<sys::variants::Variant> keys;
  for (const String& name : SplitFieldNames(AField->GetKeyFields())) {
    if (getValue.Assigned()) {
      // Every call may load the same parameter: its value is copied before the next call.
      const TParam* param = getValue(name);
      keys.push_back(param ? param->Value() : sys::variants::Null());
    } else {
      keys.push_back(source->FieldByName(name)->AsVariant());
    }
  }
  if (keys.empty() || !lookup->Locate(AField->GetLookupKeyFields(), keys, {})) return nullptr;
  return lookup->FieldByName(AField->GetLookupResultField());
}

}  // namespace vcl::kqdbutils
