// Fuzz target: data packets loaded into a client dataset (LoadFromStream, XML or binary by
// content), where the packet's change log is replayed into the dataset's. A bad packet may only
// raise EDatabaseError (EDataPacketError among them). A dataset that loads is walked, shown
// through a status filter with its deleted records, saved in both formats and loaded again (the
// same records, states and packet must come back), then has every change undone and goes
// through the same round trip once more; and so does a dataset with persistent fields and an
// internal-calc column the packet lacks.
#include "datasnap.dbclient.hpp"
#include "fuzz.hpp"

using namespace data::db;
using namespace datasnap::dspacket;
using datasnap::dbclient::TClientDataSet;
using sys::String;

namespace {

// The records the cursor visits, each with its update status and every field's text.
String Walk(TClientDataSet& ADataSet) {
  String out;
  int count = 0;
  fuzz::Accepts<>([&] {
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
      ++count;
      out += std::to_string(static_cast<int>(ADataSet.UpdateStatus()));
      for (int i = 0; i < ADataSet.FieldCount(); ++i) {
        TField* f = ADataSet.Fields()->Fields(i);
        out += '|';
        out += f->IsNull() ? String("<null>") : f->AsString();
      }
      out += '\n';
    }
  });
  fuzz::Check(ADataSet.Bof() || count > 0, "a walk over no record does not stand at the start");
  return out;
}

// What the dataset shows plainly and through a status filter holding the deleted records.
String Show(TClientDataSet& ADataSet) {
  String out = Walk(ADataSet);
  fuzz::Accepts<>([&] { ADataSet.SetStatusFilter({usDeleted}); });
  out += "-- deleted\n" + Walk(ADataSet);
  fuzz::Accepts<>([&] { ADataSet.SetStatusFilter({usUnmodified, usModified, usInserted, usDeleted}); });
  out += "-- all\n" + Walk(ADataSet);
  fuzz::Accepts<>([&] { ADataSet.SetStatusFilter({}); });
  fuzz::Check(Walk(ADataSet) == out.substr(0, out.find("-- deleted\n")),
              "clearing the status filter does not show the records as before", out);
  return out + "-- changes " + std::to_string(ADataSet.ChangeCount()) + "\n";
}

sys::TBytes Save(TClientDataSet& ADataSet, TDataPacketFormat AFormat) {
  sys::classes::TBytesStream out{sys::TBytes{}};
  fuzz::Accepts<>([&] { ADataSet.SaveToStream(out, AFormat); });
  return out.Bytes();
}

// Saves ADataSet in each format and loads each into a new dataset, which must show the same.
void RoundTrip(TClientDataSet& ADataSet, const String& AShown) {
  const TDataPacket packet = ADataSet.GetDataPacket();
  for (TDataPacketFormat format : {dfBinary, dfXMLUTF8}) {
    const sys::TBytes saved = Save(ADataSet, format);
    sys::TOwned<TClientDataSet> owned(new TClientDataSet(nullptr));
    TClientDataSet& back = *owned;
    try {
      sys::classes::TBytesStream in(saved);
      back.LoadFromStream(in);
    } catch (const sys::Exception& e) {
      const sys::TBytes xml = packet.SaveToBytes(dfXMLUTF8);
      fuzz::Fail("a dataset's saved packet does not load back",
                 e.Message() + "\n" + String(xml.begin(), xml.end()));
    }
    if (format == dfBinary) {
      fuzz::Check(back.GetDataPacket() == packet, "a dataset saved as binary loads back another packet");
      const String again = Show(back);
      fuzz::Check(again == AShown, "a dataset saved as binary and loaded again shows other records",
                  AShown + "-- loaded again\n" + again);
    } else {
      // XML spells times to the millisecond: what matters is that the XML is a fixed point.
      fuzz::Check(Save(back, format) == saved, "a dataset saved as XML and loaded again saves other XML");
    }
  }
}

// A dataset with persistent fields for the packet's columns and an internal-calc column the
// packet lacks, which OnCalcFields fills from the first field as each record loads.
class TCalcDataSet {
 public:
  explicit TCalcDataSet(TClientDataSet& AFrom) : FOwner(new sys::classes::TComponent(nullptr)) {
    FDataSet = new TClientDataSet(FOwner.get());
    for (int i = 0; i < AFrom.FieldDefs()->Count(); ++i)
      AFrom.FieldDefs()->Items(i)->CreateField(FOwner.get(), FDataSet);
    auto* calc = new TIntegerField(FOwner.get());
    calc->SetFieldName(kCalc);
    calc->SetFieldKind(fkInternalCalc);
    calc->SetDataSet(FDataSet);
    FDataSet->SetOnCalcFields(TDataSetNotifyEvent::Bind<&TCalcDataSet::Calc>(this));
  }
  TClientDataSet& DataSet() { return *FDataSet; }
  static constexpr const char* kCalc = "Calc_Length_";

 private:
  void Calc(TDataSet* ADataSet) {
    TField* first = ADataSet->Fields()->Fields(0);
    ADataSet->FieldByName(kCalc)->SetAsInteger(first->IsNull() ? -1
                                                               : static_cast<int>(first->AsString().size()));
  }
  sys::TOwned<sys::classes::TComponent> FOwner;
  TClientDataSet* FDataSet;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  sys::TOwned<TClientDataSet> owned(new TClientDataSet(nullptr));
  TClientDataSet& ds = *owned;
  if (!fuzz::Accepts<EDatabaseError>([&] {
        sys::classes::TBytesStream in(sys::TBytes(AData, AData + ASize));
        ds.LoadFromStream(in);
      }))
    return 0;
  fuzz::Check(ds.Active(), "a packet that loads leaves the dataset closed");
  if (ds.FieldCount() > 0 && !ds.FindField(TCalcDataSet::kCalc)) {
    TCalcDataSet calc(ds);
    fuzz::Accepts<>([&] {
      sys::classes::TBytesStream in(sys::TBytes(AData, AData + ASize));
      calc.DataSet().LoadFromStream(in);
    });
    const String shown = Show(calc.DataSet());
    RoundTrip(calc.DataSet(), shown);
    fuzz::Accepts<>([&] { calc.DataSet().CancelUpdates(); });
    RoundTrip(calc.DataSet(), Show(calc.DataSet()));
  }
  const String shown = Show(ds);
  RoundTrip(ds, shown);

  fuzz::Accepts<>([&] { ds.CancelUpdates(); });
  fuzz::Check(ds.ChangeCount() == 0, "changes are left after CancelUpdates");
  const String undone = Show(ds);
  RoundTrip(ds, undone);
  return 0;
}
