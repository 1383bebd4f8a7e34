// Fuzz target: data packets (XML and binary) loaded by TDataPacket::LoadFromBytes. A bad packet
// may only raise EDataPacketError and must leave the packet as it was; a packet that loads must
// save as binary and load back equal, and save as XML and load back to the same XML.
#include "datasnap.dspacket.hpp"
#include "fuzz.hpp"

using namespace datasnap::dspacket;

namespace {

TDataPacket Sample() {
  TDataPacket p;
  p.AddField({"ID", pftI4, "", 0, 0, false, false});
  p.AddField({"Name", pftString, "", 10, 0, false, false});
  const int row = p.AppendRow();
  p.SetInteger(row, 0, 7);
  p.SetString(row, 1, "seven");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const TDataPacket sample = Sample();
  TDataPacket p = sample;
  if (!fuzz::Accepts<EDataPacketError>([&] { p.LoadFromBytes({AData, ASize}); })) {
    fuzz::Check(p == sample, "a packet that failed to load changed the packet");
    return 0;
  }
  for (TDataPacketFormat format : {dfBinary, dfXML, dfXMLUTF8}) {
    TDataPacket back;
    sys::TBytes saved;
    fuzz::Accepts<>([&] { saved = p.SaveToBytes(format); });
    fuzz::Check((DetectPacketFormat(saved) == dfBinary) == (format == dfBinary),
                "a saved packet is detected wrong");
    fuzz::Accepts<>([&] { back.LoadFromBytes(saved); });
    if (format == dfBinary) {
      fuzz::Check(back == p, "a packet saved as binary and loaded again is not equal");
    } else {
      // XML spells times to the millisecond, so a finer date-time value comes back rounded: the
      // XML written again must be the same.
      sys::TBytes again;
      fuzz::Accepts<>([&] { again = back.SaveToBytes(format); });
      fuzz::Check(again == saved, "a packet saved as XML and loaded again saves other XML");
    }
  }
  return 0;
}
