// vcl.kqdbutils.validate.cpp: validation of a record's fields against the dataset's picture masks,
// with the compiled pictures kept per thread so that a picture is parsed once, not once per post,
// and the masks of the last datasets resolved to their fields kept so that a post does not parse
// the lines or look up the fields again.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include "system.classes.hpp"
#include "system.typinfo.hpp"
#include "vcl.kqdbutils.hpp"
#include "vcl.kqpicture.threadstate.internal.hpp"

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

// Reads the field's value; false when it is null. A plain string field (AView) is read as a view
// of the record's bytes, which tells null and gives the text in one call, valid until the record
// changes; any other field gives its AsString text, kept in ABuffer.
[[gnu::always_inline]] inline bool ReadValue(const TField* AField, bool AView, String& ABuffer,
                                             std::string_view& AValue) {
  if (AView) return AField->GetBytesView(AValue);
  if (AField->IsNull()) return false;
  ABuffer = AField->AsString();
  AValue = ABuffer;
  return true;
}

bool ReadsAsView(const TField* AField) {
  return AField->ClassType() == data::db::TStringField::StaticClass() && !AField->IsFixedWidth();
}

// Checks AValue, the field's value; with auto-fill a complete value is written back as filled in
// (only when that changes it).
[[gnu::always_inline]] inline TkqPictureResult CheckField(TField* AField, const TkqPicture& APicture,
                                                          bool AAutoFill, std::string_view AValue,
                                                          String& AText) {
  if (!AAutoFill) return APicture.Check(AValue);
  const TkqPictureResult r = APicture.Match(AValue, true, AText);
  if (r.Status == vcl::kqpicture::psComplete && AText != AValue) AField->SetAsString(AText);
  return r;
}

// The masks of a dataset resolved to its fields: which field has which picture, in field order.
// It is kept with what it was made from (the mask lines, and the dataset's field list in the
// state its change stamp names, which covers the fields' names and order), so that a post that
// finds them unchanged checks its fields without parsing the lines or looking up a field again.
struct TResolved {
  struct TEntry {
    TField* Field;
    int Index;
    TCompiled Compiled;
    String Picture;
    bool AutoFill;
    bool View;  // the field is read as a view of its bytes
  };
  const TDataSet* DataSet = nullptr;
  const data::db::TFields* Fields = nullptr;
  std::uint64_t Stamp = 0;
  std::vector<String> Lines;
  // A plain string list the lines were last found in, and its change stamp then: while it stays,
  // the lines need no comparing.
  const sys::classes::TStringList* MasksList = nullptr;
  std::uint64_t MasksStamp = 0;
  std::vector<TEntry> Entries;
  // Validations using it now; one dropped from the kept list meanwhile is freed by the last.
  int Pins = 0;
  bool Dropped = false;

  // The dataset's fields are still those the entries were made from.
  bool SameFields(const TDataSet* ADataSet) const noexcept {
    return ADataSet->Fields() == Fields && Fields->ChangeStamp() == Stamp;
  }

  // AStamped: AMasks when it is a plain TStringList (whose stamp no descendant can leave behind).
  bool Matches(const TDataSet* ADataSet, const sys::classes::TStrings& AMasks,
               const sys::classes::TStringList* AList, const sys::classes::TStringList* AStamped) {
    if (ADataSet != DataSet || !SameFields(ADataSet)) return false;
    if (AStamped && AStamped == MasksList && AStamped->ChangeStamp() == MasksStamp) return true;
    if (AMasks.Count() != static_cast<int>(Lines.size())) return false;
    for (std::size_t i = 0; i < Lines.size(); ++i)
      if (AList ? AList->Strings(static_cast<int>(i)) != Lines[i]
                : AMasks.Get(static_cast<int>(i)) != Lines[i])
        return false;
    Stamped(AStamped);
    return true;
  }

  void Stamped(const sys::classes::TStringList* AStamped) noexcept {
    MasksList = AStamped;
    MasksStamp = AStamped ? AStamped->ChangeStamp() : 0;
  }
};

// The compiled pictures, the datasets' resolved masks and the buffers of a thread.
struct TThreadState {
  TPictureCache Pictures;
  // The PictureMasks property of the last dataset class seen, so that a post does not look it up
  // by name. Only the class pointer is kept as a key; the property is taken again from that
  // class's live members, and trusted only when it still lies among them under that name, so that
  // a class record freed with its package and another made at the same address cannot leave it
  // dangling.
  sys::TClass MasksClass = nullptr;
  std::size_t MasksIndex = 0;
  bool HasMasks = false;
  // The masks of the datasets validated last, the latest first. An entry of a dataset freed since
  // is never taken: a dataset made at its address has another field list and stamp.
  std::vector<std::unique_ptr<TResolved>> Resolved;
  // The value and filled-in text buffers, lent to one validation at a time (a handler or a field
  // event that validates again gets buffers of its own), so that a post allocates nothing for them.
  String Value, Text;
  bool Busy = false;
};

// Datasets whose masks are kept per thread; posting to a few datasets in turn resolves none again.
constexpr std::size_t kResolvedKept = 8;

std::unique_ptr<TResolved> Resolve(TThreadState& AState, TDataSet* ADataSet,
                                   const sys::classes::TStrings& AMasks,
                                   const sys::classes::TStringList* AList,
                                   const sys::classes::TStringList* AStamped) {
  auto resolved = std::make_unique<TResolved>();
  resolved->Stamped(AStamped);
  resolved->DataSet = ADataSet;
  resolved->Fields = ADataSet->Fields();
  resolved->Stamp = resolved->Fields->ChangeStamp();
  const int lineCount = AMasks.Count();
  for (int i = 0; i < lineCount; ++i) resolved->Lines.push_back(AList ? AList->Strings(i) : AMasks.Get(i));
  const int fieldCount = ADataSet->FieldCount();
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
    if (lineOf[index] >= 0) {
      TField* field = ADataSet->Fields()->Fields(index);
      resolved->Entries.push_back({field, index, AState.Pictures.Get(masks[index].Picture),
                                   String(masks[index].Picture), masks[index].AutoFill, ReadsAsView(field)});
    }
  return resolved;
}

// Takes AResolved out of the kept list: freed now, or by the last validation still using it.
void Drop(std::unique_ptr<TResolved> AResolved) {
  if (AResolved->Pins > 0) {
    AResolved->Dropped = true;
    AResolved.release();
  }
}

// Keeps resolved masks alive while a validation uses them: a handler or a field event may validate
// other datasets, which may drop them from the kept list. The count is the thread's own, so it
// needs no atomic operation.
class TPin {
 public:
  explicit TPin(TResolved* AResolved) : FResolved(AResolved) { ++FResolved->Pins; }
  ~TPin() {
    if (--FResolved->Pins == 0 && FResolved->Dropped) delete FResolved;
  }
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;

 private:
  TResolved* FResolved;
};

// The resolved masks of ADataSet, made again when its masks or fields changed; the latest first.
TResolved* ResolvedFor(TThreadState& AState, TDataSet* ADataSet, const sys::classes::TStrings& AMasks,
                       const sys::classes::TStringList* AList, const sys::classes::TStringList* AStamped) {
  std::vector<std::unique_ptr<TResolved>>& kept = AState.Resolved;
  std::size_t at = 0;
  while (at < kept.size() && kept[at]->DataSet != ADataSet) ++at;
  if (at < kept.size() && kept[at]->Matches(ADataSet, AMasks, AList, AStamped)) {
    if (at > 0)
      std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(at),
                  kept.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    return kept.front().get();
  }
  std::unique_ptr<TResolved> resolved = Resolve(AState, ADataSet, AMasks, AList, AStamped);
  if (at < kept.size()) {
    Drop(std::move(kept[at]));
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
  } else if (kept.size() >= kResolvedKept) {
    Drop(std::move(kept.back()));
    kept.pop_back();
  }
  kept.insert(kept.begin(), std::move(resolved));
  return kept.front().get();
}

class TBuffers {
 public:
  explicit TBuffers(TThreadState& AState)
      : FState(AState),
        FOwner(!AState.Busy),
        Value(FOwner ? AState.Value : FValue),
        Text(FOwner ? AState.Text : FText) {
    FState.Busy = true;
  }
  ~TBuffers() {
    if (FOwner) FState.Busy = false;
  }
  TBuffers(const TBuffers&) = delete;
  TBuffers& operator=(const TBuffers&) = delete;

 private:
  TThreadState& FState;
  bool FOwner;
  String FValue, FText;

 public:
  String& Value;
  String& Text;
};

constexpr std::string_view kMasksProp = "PictureMasks";

const sys::typinfo::TPropInfo* PictureMasksProp(TThreadState& AState, sys::TClass AClass) {
  const std::vector<sys::typinfo::TPropInfo>& props = AClass->TypeData().Props;
  if (AState.MasksClass == AClass && AState.HasMasks && AState.MasksIndex < props.size()) {
    const sys::typinfo::TPropInfo& p = props[AState.MasksIndex];
    if (p.PropType.Kind == sys::typinfo::tkClass && p.Name == kMasksProp) return &p;
  }
  const sys::typinfo::TPropInfo* prop = AClass->TypeData().FindProp(kMasksProp);
  if (prop && prop->PropType.Kind != sys::typinfo::tkClass) prop = nullptr;
  AState.MasksClass = AClass;
  AState.HasMasks = prop != nullptr;
  AState.MasksIndex = prop ? static_cast<std::size_t>(prop - props.data()) : 0;
  return prop;
}

}  // namespace

void kqValidatePictureFields(TDataSet* ADataSet, TkqInvalidValueEvent AOnInvalidValue) {
  if (!ADataSet) return;
  TThreadState& state = vcl::kqpicture::ThreadState<TThreadState>();
  const sys::typinfo::TPropInfo* prop = PictureMasksProp(state, ADataSet->ClassType());
  if (!prop) return;
  const sys::TObject* object = sys::typinfo::GetObjectProp(*ADataSet, *prop);
  if (!object) return;
  // The lines are read in place from a string list; other lists give copies.
  static const sys::TClass kStringList = sys::classes::TStringList::StaticClass();
  const sys::TClass objectClass = object->ClassType();
  const bool isList = objectClass == kStringList || objectClass->InheritsFrom(kStringList);
  if (!isList && !objectClass->InheritsFrom(sys::classes::TStrings::StaticClass())) return;
  const auto* masks = static_cast<const sys::classes::TStrings*>(object);
  const auto* list = isList ? static_cast<const sys::classes::TStringList*>(masks) : nullptr;
  // A plain string list is asked for its count without a virtual call.
  const auto* stamped = objectClass == kStringList ? list : nullptr;
  if ((stamped ? stamped->TStringList::Count() : masks->Count()) == 0) return;
  TResolved* resolved = ResolvedFor(state, ADataSet, *masks, list, stamped);
  const TPin pin(resolved);

  TBuffers buffers(state);
  String& text = buffers.Text;
  std::string_view value;
  for (const TResolved::TEntry& entry : resolved->Entries) {
    // A handler or field event may have changed the fields since: then they are taken by place.
    const bool same = resolved->SameFields(ADataSet);
    TField* field = same ? entry.Field : ADataSet->Fields()->Fields(entry.Index);
    const bool view = same ? entry.View : ReadsAsView(field);
    const TCompiled& compiled = entry.Compiled;
    if (!compiled.Picture) {
      if (field->IsNull()) continue;
      throw EkqPictureError("Field " + Quoted(field->FieldName()) + ": " + compiled.Error, entry.Picture,
                            compiled.ErrorPos);
    }
    if (!ReadValue(field, view, buffers.Value, value)) continue;
    const TkqPicture& picture = *compiled.Picture;
    TkqPictureResult r = CheckField(field, picture, entry.AutoFill, value, text);
    if (r.Status == vcl::kqpicture::psComplete) continue;
    if (AOnInvalidValue.Assigned()) {
      AOnInvalidValue(ADataSet, field);
      if (!ReadValue(field, ReadsAsView(field), buffers.Value, value)) continue;
      r = CheckField(field, picture, entry.AutoFill, value, text);
      if (r.Status == vcl::kqpicture::psComplete) continue;
    }
    RaiseInvalid(field, String(value), picture.Picture(), r);
  }
}

bool kqisNonPhysicalField(const TField* AField) noexcept {
  if (!AField) return false;
  const data::db::TFieldKind kind = AField->FieldKind();
  return kind == data::db::fkLookup || kind == data::db::fkCalculated || kind == data::db::fkAggregate;
}

}  // namespace vcl::kqdbutils
