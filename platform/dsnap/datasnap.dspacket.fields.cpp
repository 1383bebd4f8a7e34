// datasnap.dspacket.fields.cpp: how dataset fields travel in a packet: the column of each field
// type and the copying of values between a dataset's fields and packet rows.
#include <algorithm>

#include "datasnap.dspacket.text.internal.hpp"

namespace datasnap::dspacket {

using namespace data::db;

namespace {

// Shared by the three PacketFieldOf overloads. ASize means what it means for the dataset type: a
// width for strings and bytes, the digits after the point for decimals, and nothing for the rest.
// FieldTypeOf is the way back, so a subtype changed here must change there too.
TPacketField Column(const String& AName, TFieldType AType, int ASize, bool ARequired, bool AReadOnly,
                    int APrecision) {
  TPacketField f;
  f.Name = AName;
  f.Required = ARequired;
  f.ReadOnly = AReadOnly;
  // Arguments left out reset the subtype to empty and the width to 0 (no limit), so each case
  // states only what sets it apart.
  auto set = [&](TPacketFieldType AColumn, const char* ASubType = "", int AWidth = 0) {
    f.FieldType = AColumn;
    f.SubType = ASubType;
    f.Width = AWidth;
  };
  switch (AType) {
    // Fixed-length text shares the column type of ordinary text; only the subtype "FixedChar" lets
    // FieldTypeOf tell them apart.
    case ftString:
    case ftFixedChar:
      set(pftString, AType == ftFixedChar ? "FixedChar" : "", ASize);
      break;
    case ftWideString:
    case ftFixedWideChar:
      set(pftWideString, AType == ftFixedWideChar ? "FixedChar" : "", ASize);
      break;
    case ftGuid:
      set(pftString, "Guid", ASize);
      break;
    case ftShortint:
      set(pftI1);
      break;
    case ftByte:
      set(pftUI1);
      break;
    case ftSmallint:
      set(pftI2);
      break;
    case ftWord:
      set(pftUI2);
      break;
    case ftInteger:
      set(pftI4);
      break;
    case ftAutoInc:
      set(pftI4, "Autoinc");
      break;
    case ftLongWord:
      set(pftUI4);
      break;
    case ftLargeint:
      set(pftI8);
      break;
    case ftBoolean:
      set(pftBoolean);
      break;
    case ftSingle:
      set(pftR4);
      break;
    // Both become r8 without a subtype, so an ftExtended field comes back as ftFloat.
    case ftFloat:
    case ftExtended:
      set(pftR8);
      break;
    case ftCurrency:
      set(pftR8, "Money");
      break;
    // For decimals the precision goes into Width and the size into Decimals: precision 18 with
    // size 4 gives Width 18, Decimals 4.
    case ftBCD:
    case ftFMTBcd:
      set(AType == ftBCD ? pftFixed : pftFixedFMT, "", APrecision);
      f.Decimals = ASize;
      break;
    case ftDate:
      set(pftDate);
      break;
    case ftTime:
      set(pftTime);
      break;
    case ftDateTime:
      set(pftDateTime);
      break;
    case ftTimeStamp:
      set(pftSQLDateTime);
      break;
    // Byte fields carry their size as Width, while the blob and memo cases below leave it 0 and so
    // have no limit.
    case ftBytes:
      set(pftBinHex, "Bytes", ASize);
      break;
    case ftVarBytes:
      set(pftBinHex, "VarBytes", ASize);
      break;
    case ftBlob:
    case ftTypedBinary:
      set(pftBinHex, "Binary");
      break;
    case ftMemo:
      set(pftBinHex, "Text");
      break;
    case ftWideMemo:
      set(pftBinHex, "WideText");
      break;
    case ftFmtMemo:
      set(pftBinHex, "Formatted");
      break;
    case ftGraphic:
      set(pftBinHex, "Graphics");
      break;
    default:
      // A type without a column raises an error naming the field, so that its data is not silently
      // left out of the packet.
      throw EDataPacketError("Field '" + AName + "' of type " + FieldTypeName(AType) +
                             " cannot be put into a data packet");
  }
  return f;
}

// The fallback is not tested itself, so callers must pass one that datasets are known to store.
TFieldType Supported(TFieldType APreferred, TFieldType AFallback) {
  return IsSupportedFieldType(APreferred) ? APreferred : AFallback;
}

}  // namespace

TPacketField PacketFieldOf(const TField& AField) {
  // The precision is passed as 0, so a decimal column made from a field has Width 0; one made from
  // a field definition gets its precision.
  return Column(AField.FieldName(), AField.DataType(), AField.Size(), AField.Required(), AField.ReadOnly(),
                0);
}

TPacketField PacketFieldOf(const TFieldDef& AFieldDef) {
  return Column(AFieldDef.GetName(), AFieldDef.GetDataType(), AFieldDef.GetSize(), AFieldDef.GetRequired(),
                AFieldDef.GetAttributes().Contains(faReadonly), AFieldDef.GetPrecision());
}

TPacketField PacketFieldOf(const TParam& AParam) {
  TFieldType type = AParam.GetDataType();
  // An untyped parameter would otherwise reach the default case of Column and raise.
  if (type == ftUnknown) type = ftString;
  // A parameter's Size is no limit on the values it may take.
  const bool sized = type == ftBCD || type == ftFMTBcd;
  // For decimals the numeric scale stands in for the size and ends up in Decimals. Other types
  // pass 0, so a string parameter declared with size 10 may still carry 30 characters.
  return Column(AParam.GetName(), type, sized ? AParam.GetNumericScale() : 0, false, false,
                sized ? AParam.GetPrecision() : 0);
}

void PackParams(const TParams& AParams, TDataPacket& APacket) {
  // Built apart, so that a value that does not fit leaves APacket as it was (and its rows uncopied).
  TDataPacket holder;
  std::vector<TParamType> types;
  for (int i = 0; i < AParams.Count(); ++i) {
    const TParam* p = AParams[i];
    // Checks the value against its column and raises if it does not fit, while APacket is still
    // untouched.
    holder.AddDataSetParam(PacketFieldOf(*p), p->GetParamType(), p->GetValue());
    types.push_back(p->GetParamType());
  }
  const TDataPacket* table = holder.DataSetParams();
  // Without parameters the table is null; an empty packet and an empty type list are then passed
  // in place of whatever APacket held. Otherwise the table is copied out of holder.
  APacket.SetDataSetParams(table ? *table : TDataPacket(), std::move(types));
}

void UnpackParams(const TDataPacket& APacket, TParams& AParams) {
  const TDataPacket* table = APacket.DataSetParams();
  // The table is null when there are no parameters, but the count is then 0 and the loop body
  // never uses it.
  for (int i = 0; i < APacket.DataSetParamCount(); ++i) {
    const TPacketField& f = table->Field(i);
    TParam* p = AParams.FindParam(f.Name);
    // Parameters are matched by name, not position; one that AParams lacks is added under the
    // packet's name.
    if (!p) {
      p = static_cast<TParam*>(AParams.Add());
      p->SetName(f.Name);
    }
    // FieldTypeOf needs somewhere to put the size; it is not used for parameters.
    int size = 0;
    p->SetDataType(FieldTypeOf(f, size));
    p->SetParamType(APacket.DataSetParamType(i));
    // The table has a single row, so every value is read from row 0.
    if (table->IsNull(0, i))
      p->Clear();
    else
      p->SetValue(table->GetValue(0, i));
  }
}

// The way back from Column, though not an exact one: a type the dataset layer does not store is
// replaced by one that can hold its values.
TFieldType FieldTypeOf(const TPacketField& AField, int& ASize) {
  auto sub = [&](const char* AName) { return sys::SameName(AField.SubType, AName); };
  // Set first, so that types without a size report 0 and not what the caller's variable held.
  ASize = 0;
  switch (AField.FieldType) {
    case pftString:
      ASize = AField.Width;
      if (sub("Guid")) return Supported(ftGuid, ftString);
      return sub("FixedChar") ? Supported(ftFixedChar, ftString) : ftString;
    case pftWideString:
      ASize = AField.Width;
      return sub("FixedChar") ? Supported(ftFixedWideChar, ftWideString) : ftWideString;
    case pftI1:
      // A 16-bit signed field holds all of i1 (-128 to 127) and, in the next case, all of ui1 (0
      // to 255).
      return Supported(ftShortint, ftSmallint);
    case pftUI1:
      return Supported(ftByte, ftSmallint);
    case pftI2:
      return ftSmallint;
    case pftUI2:
      return ftWord;
    case pftI4:
      return sub("Autoinc") ? ftAutoInc : ftInteger;
    case pftUI4:
      // The upper half of ui4 does not fit a signed 32-bit integer, so the fallback is the 64-bit
      // type.
      return Supported(ftLongWord, ftLargeint);
    case pftI8:
      return ftLargeint;
    case pftBoolean:
      return ftBoolean;
    case pftR4:
      return Supported(ftSingle, ftFloat);
    case pftR8:
      return sub("Money") ? ftCurrency : ftFloat;
    case pftFixed:
    case pftFixedFMT:
      // Mirrors Column: a decimal field's size is its digits after the point. The precision in
      // Width is not handed back.
      ASize = AField.Decimals;
      return Supported(AField.FieldType == pftFixed ? ftBCD : ftFMTBcd, ftFloat);
    case pftDate:
      return ftDate;
    case pftTime:
      return ftTime;
    case pftDateTime:
      return ftDateTime;
    case pftSQLDateTime:
      return Supported(ftTimeStamp, ftDateTime);
    case pftBinHex:
      if (sub("Text")) return ftMemo;
      if (sub("WideText")) return ftWideMemo;
      if (sub("Graphics")) return Supported(ftGraphic, ftBlob);
      if (sub("Formatted")) return Supported(ftFmtMemo, ftBlob);
      // A column with no subtype but a width counts as variable bytes: width 16 gives ftVarBytes
      // of size 16, while width 0 falls through to ftBlob.
      if (sub("Bytes") || sub("VarBytes") || (AField.SubType.empty() && AField.Width > 0)) {
        ASize = AField.Width;
        return sub("Bytes") ? ftBytes : ftVarBytes;
      }
      return ftBlob;
  }
  // Every listed type returns above; only a value outside the enum gets here.
  return ftUnknown;
}

// The column's kind, not the field's type, picks the getter and setter pair. The row must already
// exist, and the setter raises when the value does not fit the column.
void StoreFieldValue(TDataPacket& APacket, int ARow, int AColumn, const TField& AField) {
  if (AField.IsNull()) {
    APacket.SetNull(ARow, AColumn);
    return;
  }
  // The typed getters read fixed-width values and text without going through a Variant.
  switch (APacket.Field(AColumn).ValueKind()) {
    case pvkInteger:
      // One 64-bit getter serves all integer widths; SetInteger then checks the range of the
      // actual column type.
      APacket.SetInteger(ARow, AColumn, AField.AsLargeInt());
      break;
    case pvkBoolean:
      APacket.SetBoolean(ARow, AColumn, AField.AsBoolean());
      break;
    case pvkFloat:
      APacket.SetFloat(ARow, AColumn, AField.AsFloat());
      break;
    case pvkCurrency:
      // Passed as a whole number of 1/10000 units, so no rounding through a double can occur.
      APacket.SetCurrency(ARow, AColumn, AField.AsCurrency().Raw());
      break;
    case pvkDateTime:
      APacket.SetDateTime(ARow, AColumn, AField.AsDateTime().Value);
      break;
    case pvkText:
    case pvkBytes: {
      std::string_view v;
      AField.GetBytesView(v);
      // Both kinds use the same view of the field's bytes, but text must go through SetString to
      // be checked as UTF-8 and measured in characters, whereas SetBytes measures bytes.
      if (APacket.Field(AColumn).ValueKind() == pvkText)
        APacket.SetString(ARow, AColumn, v);
      else
        APacket.SetBytes(ARow, AColumn, {reinterpret_cast<const Byte*>(v.data()), v.size()});
      break;
    }
    case pvkDecimal:
      APacket.SetValue(ARow, AColumn, AField.AsVariant());
      break;
  }
}

// The counterpart of StoreFieldValue, again led by the column's kind.
void LoadFieldValue(const TDataPacket& APacket, int ARow, int AColumn, TField& AField) {
  if (APacket.IsNull(ARow, AColumn)) {
    AField.Clear();
    return;
  }
  switch (APacket.Field(AColumn).ValueKind()) {
    case pvkInteger:
      AField.SetAsLargeInt(APacket.GetInteger(ARow, AColumn));
      break;
    case pvkBoolean:
      AField.SetAsBoolean(APacket.GetBoolean(ARow, AColumn));
      break;
    case pvkFloat:
      AField.SetAsFloat(APacket.GetFloat(ARow, AColumn));
      break;
    case pvkCurrency:
      AField.SetAsCurrency(sys::Currency::FromRaw(APacket.GetCurrency(ARow, AColumn)));
      break;
    case pvkDateTime:
      AField.SetAsDateTime(sys::TDateTime(APacket.GetDateTime(ARow, AColumn)));
      break;
    // Text, decimals and bytes go through a Variant, leaving the conversion to the field.
    default:
      AField.SetValue(APacket.GetValue(ARow, AColumn));
      break;
  }
}

void AddDataSetFields(const TDataSet& ADataSet, TDataPacket& APacket, std::vector<const TField*>& AFields) {
  for (const TField* f : *ADataSet.Fields()) {
    // Fields of other kinds get neither a column nor an entry in AFields. The two lists must stay
    // in step, because AppendRecords stores AFields[i] in column i; both should therefore start
    // empty.
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc) continue;
    APacket.AddField(PacketFieldOf(*f));
    AFields.push_back(f);
  }
}

int AppendRecords(TDataSet& ADataSet, const std::vector<const TField*>& AFields, TDataPacket& APacket,
                  int ACount, const std::function<bool()>& ASkip) {
  int n = 0;
  // Returns before the dataset is touched.
  if (ACount == 0) return 0;
  // Capped by the record count, so a large ACount does not reserve too much: 100 rows present,
  // ACount 500 and 40 records reserve 140. A negative ACount reserves nothing.
  if (ACount > 0) APacket.ReserveRows(APacket.RowCount() + std::min(ACount, ADataSet.RecordCount()));
  // Must be matched by EnableControls on every way out, hence the handler that restores and
  // rethrows as well as the call after the loop.
  ADataSet.DisableControls();
  try {
    while (!ADataSet.Eof() && (ACount < 0 || n < ACount)) {
      if (ASkip && ASkip()) {
        // A skipped record must still be stepped over, or the loop would ask about it forever.
        ADataSet.Next();
        continue;
      }
      // Added only after the skip test, so a skipped record leaves no empty row behind.
      const int row = APacket.AppendRow();
      for (std::size_t i = 0; i < AFields.size(); ++i)
        StoreFieldValue(APacket, row, static_cast<int>(i), *AFields[i]);
      ++n;
      ADataSet.Next();
    }
  } catch (...) {
    ADataSet.EnableControls();
    throw;
  }
  ADataSet.EnableControls();
  return n;
}

void PacketToFieldDefs(const TDataPacket& APacket, TFieldDefs& AFieldDefs) {
  AFieldDefs.Clear();
  for (int i = 0; i < APacket.FieldCount(); ++i) {
    const TPacketField& column = APacket.Field(i);
    int size = 0;
    // Gives the type the dataset layer will really store, with the size that belongs to it, so the
    // definitions can be used as they are.
    const TFieldType type = FieldTypeOf(column, size);
    TFieldDef* def = AFieldDefs.Add(column.Name, type, size, column.Required);
    // Added to the attributes already there, so those set by Add are kept.
    if (column.ReadOnly) def->SetAttributes(def->GetAttributes() + TFieldAttributes{faReadonly});
  }
}

void AppendPacketRows(const TDataPacket& APacket, TDataSet& ADataSet) {
  // Looked up once by name, so the dataset may order its fields differently. This happens before
  // the controls are disabled, so an error here needs no clean-up.
  std::vector<TField*> fields;
  for (int i = 0; i < APacket.FieldCount(); ++i)
    fields.push_back(ADataSet.FieldByName(APacket.Field(i).Name));
  ADataSet.DisableControls();
  try {
    for (int r = 0; r < APacket.RowCount(); ++r) {
      // Either bit excludes a row: an original holds only the values before a change, and a
      // deleted row is gone. Inserted, modified and unmodified rows pass.
      if (APacket.RowState(r) & (rsOriginal | rsDeleted)) continue;
      ADataSet.Append();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // Read-only fields are data too: the packet sets them as the store holds them.
        const bool readOnly = fields[i]->ReadOnly();
        // Lifted for this one value only and put back whether the load succeeds or raises, so the
        // dataset's fields end up as they were.
        if (readOnly) fields[i]->SetReadOnly(false);
        try {
          LoadFieldValue(APacket, r, static_cast<int>(i), *fields[i]);
        } catch (...) {
          if (readOnly) fields[i]->SetReadOnly(true);
          throw;
        }
        if (readOnly) fields[i]->SetReadOnly(true);
      }
      ADataSet.Post();
    }
  } catch (...) {
    // Cancels only the record being filled; rows posted earlier stay. The state is tested because
    // the error may also come when no insert is open.
    if (ADataSet.State() == dsInsert) ADataSet.Cancel();
    ADataSet.EnableControls();
    throw;
  }
  ADataSet.EnableControls();
}

}  // namespace datasnap::dspacket
