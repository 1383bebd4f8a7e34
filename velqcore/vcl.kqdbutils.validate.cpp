// vcl.kqdbutils.validate.cpp: validation of a record's fields against the dataset's picture masks,
// with the compiled pictures kept per thread so that a picture is parsed once, not once per post,
// and the last masks resolved to fields kept so that a post does not parse the lines again.
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include "system.classes.hpp"
#include "system.typinfo.hpp"
#include "vcl.kqdbutils.hpp"

namespace vcl::kqdbutils {

namespace {

using vcl::kqpicture::EkqPictureError;
using vcl::kqpicture::TkqPicture;
using vcl::kqpicture::TkqPictureResult;

// A compiled picture, or the syntax error its text has.
struct TCompiled {
  std::shared_ptr<const TkqPicture> Picture;
  String Error;
  std::size_t ErrorPos = 0;
};

class TPictureCache {
 public:
  const TCompiled& Get(std::string_view APicture) {
    const auto found = FMap.find(APicture);
    if (found != FMap.end()) return found->second;
    // Pictures come from a handful of masks; a program making up new ones endlessly only makes
    // the cache start again.
    if (FMap.size() >= kMaxEntries) FMap.clear();
    TCompiled c;
    try {
      c.Picture = std::make_shared<const TkqPicture>(APicture);
    } catch (const EkqPictureError& e) {
      c.Error = e.Message();
      c.ErrorPos = e.Position();
    }
    return FMap.emplace(String(APicture), std::move(c)).first->second;
  }

 private:
  static constexpr std::size_t kMaxEntries = 1024;
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view AText) const noexcept {
      return std::hash<std::string_view>()(AText);
    }
  };
  std::unordered_map<String, TCompiled, THash, std::equal_to<>> FMap;
};

thread_local TPictureCache tCache;

String Quoted(const String& AText) {
  return "'" + AText + "'";
}

[[noreturn]] void RaiseInvalid(TField* AField, const String& AValue, const String& APicture,
                               const TkqPictureResult& AResult) {
  String msg = "Invalid value for field " + Quoted(AField->FieldName()) + ": " + Quoted(AValue);
  if (AResult.Status == vcl::kqpicture::psIncomplete)
    msg += " is incomplete for the picture " + Quoted(APicture);
  else
    msg +=
        " does not fit the picture " + Quoted(APicture) + " at position " + std::to_string(AResult.Position);
  throw EkqInvalidValue(std::move(msg), AField, AValue, APicture, AResult.Position);
}

// A field's mask: views into the mask line.
struct TMask {
  std::string_view Picture;
  bool AutoFill = false;
  bool Has = false;
};

// The mask of line ALine for AField's dataset, or false when the line is blank or names no field.
bool ParseMaskLine(TDataSet* ADataSet, std::string_view ALine, TField*& AField, TMask& AMask) {
  if (!ALine.empty() && ALine.back() == '\r') ALine.remove_suffix(1);
  if (ALine.find_first_not_of(" \t") == std::string_view::npos) return false;
  const std::size_t tab = ALine.find('\t');
  AField = ADataSet->FindField(ALine.substr(0, tab));
  if (!AField) return false;
  if (tab == std::string_view::npos)
    data::db::DatabaseError("Picture mask line for field " + Quoted(AField->FieldName()) +
                            " has no picture (expected FieldName<TAB>Picture[<TAB>T|F])");
  std::string_view rest = ALine.substr(tab + 1);
  const std::size_t tab2 = rest.find('\t');
  AMask.Picture = rest.substr(0, tab2);
  AMask.AutoFill = false;
  if (tab2 != std::string_view::npos) {
    const std::string_view flag = rest.substr(tab2 + 1);
    if (flag != "T" && flag != "F")
      data::db::DatabaseError("Invalid auto-fill flag " + Quoted(String(flag)) +
                              " in the picture mask of field " + Quoted(AField->FieldName()) +
                              " (expected T or F)");
    AMask.AutoFill = flag == "T";
  }
  return true;
}

// Reads the field's value into AValue; false when the field is null. A plain string field is read
// through a view of its data, which tells null and gives the text in one call.
bool ReadValue(const TField* AField, String& AValue) {
  if (AField->ClassType() == data::db::TStringField::StaticClass() && !AField->IsFixedWidth()) {
    std::string_view view;
    if (!AField->GetBytesView(view)) return false;
    AValue.assign(view);
    return true;
  }
  if (AField->IsNull()) return false;
  AValue = AField->AsString();
  return true;
}

// Checks AValue, the field's value; with auto-fill a complete value is written back as filled in.
TkqPictureResult CheckField(TField* AField, const TkqPicture& APicture, bool AAutoFill, const String& AValue,
                            String& AText) {
  if (!AAutoFill) return APicture.Check(AValue);
  const TkqPictureResult r = APicture.Match(AValue, true, AText);
  if (r.Status == vcl::kqpicture::psComplete && AText != AValue) AField->SetAsString(AText);
  return r;
}

// The masks of a dataset resolved to its fields: which field has which picture, in field order.
// It is kept with what it was made from (the mask lines, the dataset's fields and their names), so
// a post that finds all of them unchanged checks its fields without parsing the lines again.
struct TResolved {
  struct TEntry {
    int Index;
    TCompiled Compiled;
    String Picture;
    bool AutoFill;
  };
  const TDataSet* DataSet = nullptr;
  std::vector<String> Lines;
  std::vector<const TField*> Fields;
  std::vector<String> Names;
  std::vector<TEntry> Entries;

  bool Matches(const TDataSet* ADataSet, const sys::classes::TStrings& AMasks,
               const sys::classes::TStringList* AList) const {
    if (ADataSet != DataSet || AMasks.Count() != static_cast<int>(Lines.size()) ||
        ADataSet->FieldCount() != static_cast<int>(Fields.size()))
      return false;
    for (std::size_t i = 0; i < Lines.size(); ++i)
      if (AList ? AList->Strings(static_cast<int>(i)) != Lines[i]
                : AMasks.Get(static_cast<int>(i)) != Lines[i])
        return false;
    std::size_t i = 0;
    for (const TField* field : *ADataSet->Fields()) {
      if (field != Fields[i] || field->FieldName() != Names[i]) return false;
      ++i;
    }
    return true;
  }
};

std::shared_ptr<const TResolved> Resolve(TDataSet* ADataSet, const sys::classes::TStrings& AMasks,
                                         const sys::classes::TStringList* AList) {
  auto resolved = std::make_shared<TResolved>();
  resolved->DataSet = ADataSet;
  const int lineCount = AMasks.Count();
  for (int i = 0; i < lineCount; ++i) resolved->Lines.push_back(AList ? AList->Strings(i) : AMasks.Get(i));
  const int fieldCount = ADataSet->FieldCount();
  for (int i = 0; i < fieldCount; ++i) {
    const TField* field = ADataSet->Fields()->Fields(i);
    resolved->Fields.push_back(field);
    resolved->Names.push_back(field->FieldName());
  }
  // The first line that names a field gives its mask.
  std::vector<int> lineOf(static_cast<std::size_t>(fieldCount), -1);
  std::vector<TMask> masks(static_cast<std::size_t>(fieldCount));
  for (int i = 0; i < lineCount; ++i) {
    TField* field = nullptr;
    TMask mask;
    if (!ParseMaskLine(ADataSet, resolved->Lines[i], field, mask)) continue;
    const int index = ADataSet->Fields()->IndexOf(field);
    if (index < 0 || lineOf[index] >= 0) continue;
    lineOf[index] = i;
    masks[index] = mask;
  }
  for (int index = 0; index < fieldCount; ++index)
    if (lineOf[index] >= 0)
      resolved->Entries.push_back(
          {index, tCache.Get(masks[index].Picture), String(masks[index].Picture), masks[index].AutoFill});
  return resolved;
}

thread_local std::shared_ptr<const TResolved> tLastResolved;

// The PictureMasks property of the last dataset class seen, so that a post does not look it up by
// name. Only the class pointer is kept as a key; the property is taken again from that class's live
// members, and trusted only when it still lies among them under that name, so that a class record
// freed with its package and another made at the same address cannot leave it dangling.
struct TMasksProp {
  sys::TClass Class = nullptr;
  std::size_t Index = 0;
  bool Has = false;
};

thread_local TMasksProp tMasksProp;

// The value and filled-in text buffers of the thread, lent to one validation at a time (a handler
// or a field event that validates again gets empty ones), so that a post allocates nothing for them.
struct TBuffers {
  String Value, Text;
};
thread_local TBuffers tBuffers;

class TBorrowed {
 public:
  TBorrowed() : Value(std::move(tBuffers.Value)), Text(std::move(tBuffers.Text)) {}
  ~TBorrowed() {
    tBuffers.Value = std::move(Value);
    tBuffers.Text = std::move(Text);
  }
  TBorrowed(const TBorrowed&) = delete;
  TBorrowed& operator=(const TBorrowed&) = delete;
  String Value, Text;
};

constexpr std::string_view kMasksProp = "PictureMasks";

const sys::typinfo::TPropInfo* PictureMasksProp(sys::TClass AClass) {
  const std::vector<sys::typinfo::TPropInfo>& props = AClass->TypeData().Props;
  TMasksProp& cached = tMasksProp;
  if (cached.Class == AClass && cached.Has && cached.Index < props.size()) {
    const sys::typinfo::TPropInfo& p = props[cached.Index];
    if (p.PropType.Kind == sys::typinfo::tkClass && p.Name == kMasksProp) return &p;
  }
  const sys::typinfo::TPropInfo* prop = AClass->TypeData().FindProp(kMasksProp);
  if (prop && prop->PropType.Kind != sys::typinfo::tkClass) prop = nullptr;
  cached.Class = AClass;
  cached.Has = prop != nullptr;
  cached.Index = prop ? static_cast<std::size_t>(prop - props.data()) : 0;
  return prop;
}

}  // namespace

void kqValidatePictureFields(TDataSet* ADataSet, TkqInvalidValueEvent AOnInvalidValue) {
  if (!ADataSet) return;
  const sys::typinfo::TPropInfo* prop = PictureMasksProp(ADataSet->ClassType());
  if (!prop) return;
  const sys::TObject* object = sys::typinfo::GetObjectProp(*ADataSet, *prop);
  if (!object) return;
  const sys::TClass objectClass = object->ClassType();
  if (!objectClass->InheritsFrom(sys::classes::TStrings::StaticClass())) return;
  const auto* masks = static_cast<const sys::classes::TStrings*>(object);
  if (masks->Count() == 0) return;

  // The lines are read in place from a string list; other lists give copies.
  const auto* list = objectClass->InheritsFrom(sys::classes::TStringList::StaticClass())
                         ? static_cast<const sys::classes::TStringList*>(masks)
                         : nullptr;
  // Held here: the handler may validate other datasets, which replaces the one kept.
  std::shared_ptr<const TResolved> resolved = tLastResolved;
  if (!resolved || !resolved->Matches(ADataSet, *masks, list)) {
    resolved = Resolve(ADataSet, *masks, list);
    tLastResolved = resolved;
  }

  TBorrowed buffers;
  String& value = buffers.Value;
  String& text = buffers.Text;
  for (const TResolved::TEntry& entry : resolved->Entries) {
    TField* field = ADataSet->Fields()->Fields(entry.Index);
    const TCompiled& compiled = entry.Compiled;
    if (!compiled.Picture) {
      if (field->IsNull()) continue;
      throw EkqPictureError("Field " + Quoted(field->FieldName()) + ": " + compiled.Error, entry.Picture,
                            compiled.ErrorPos);
    }
    if (!ReadValue(field, value)) continue;
    const TkqPicture& picture = *compiled.Picture;
    TkqPictureResult r = CheckField(field, picture, entry.AutoFill, value, text);
    if (r.Status == vcl::kqpicture::psComplete) continue;
    if (AOnInvalidValue.Assigned()) {
      AOnInvalidValue(ADataSet, field);
      if (!ReadValue(field, value)) continue;
      r = CheckField(field, picture, entry.AutoFill, value, text);
      if (r.Status == vcl::kqpicture::psComplete) continue;
    }
    RaiseInvalid(field, value, picture.Picture(), r);
  }
}

bool kqisNonPhysicalField(const TField* AField) noexcept {
  if (!AField) return false;
  const data::db::TFieldKind kind = AField->FieldKind();
  return kind == data::db::fkLookup || kind == data::db::fkCalculated || kind == data::db::fkAggregate;
}

}  // namespace vcl::kqdbutils
