// velqhost.packet.cpp: `packet show` (metadata and rows of a data packet file), `packet convert`
// (between the XML and the binary packet formats) and `packet check` (load and report the first
// fault).
#include <iostream>
#include <memory>

#include "commands.hpp"
#include "datasnap.dspacket.hpp"

namespace {

using namespace datasnap::dspacket;

// Leaves by an exception that carries exit code 1, so locals are destroyed on the way out. Being
// noreturn, it lets Load end its catch block without a result.
[[noreturn]] void Fail(const std::string& AFileName, const sys::Exception& AError) {
  std::cerr << AFileName << ": " << AError.ClassName() << ": " << AError.Message() << "\n";
  throw CLI::RuntimeError(1);
}

// The common entry of show, convert and check: a caller gets a packet only if the whole load
// succeeded, and needs no error handling of its own for reading.
TDataPacket Load(const std::string& AFileName) {
  TDataPacket p;
  try {
    p.LoadFromFile(AFileName);
  } catch (const sys::Exception& e) {
    Fail(AFileName, e);
  }
  return p;
}

// Text shown for a value: control characters and backslashes escaped so that a row stays on one
// line; null as (null).
std::string Shown(const TDataPacket& P, int ARow, int AField) {
  // Tested before the text is fetched so that a null differs from an empty string, which is shown
  // as nothing.
  if (P.IsNull(ARow, AField)) return "(null)";
  std::string out;
  for (char c : P.GetText(ARow, AField)) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // Doubling the backslash keeps the output unambiguous: a backslash followed by n in the data
      // prints as \\n, while a real line feed prints as \n.
      case '\\':
        out += "\\\\";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the
        // test and be escaped, breaking UTF-8 text.
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\x";
          // High digit first, always two digits: 0x1B gives 1 and 11, so \x1b.
          out += kHex[(c >> 4) & 15];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

void RunShow(const std::string& AFileName, int ARows) {
  const TDataPacket p = Load(AFileName);
  std::cout << "fields: " << p.FieldCount() << "\n";
  for (int i = 0; i < p.FieldCount(); ++i) {
    const TPacketField& f = p.Field(i);
    std::cout << "  " << f.Name << "\t" << PacketFieldTypeName(f.FieldType);
    if (!f.SubType.empty()) std::cout << " " << f.SubType;
    // Width and decimals are printed only when not zero, so a missing entry means zero.
    if (f.Width) std::cout << "\tWIDTH=" << f.Width;
    if (f.Decimals) std::cout << "\tDECIMALS=" << f.Decimals;
    if (f.Required) std::cout << "\trequired";
    if (f.ReadOnly) std::cout << "\treadonly";
    std::cout << "\n";
  }
  for (const TPacketParam& prm : p.Params()) std::cout << "param: " << prm.Name << "=" << prm.Value << "\n";
  // A null pointer means there are no dataset parameters to print. Otherwise they form a packet of
  // their own, with one field per parameter and the values in row 0.
  if (const TDataPacket* dp = p.DataSetParams())
    for (int i = 0; i < dp->FieldCount(); ++i) {
      const TPacketField& f = dp->Field(i);
      std::cout << "dataset param: " << f.Name << "\t" << PacketFieldTypeName(f.FieldType);
      if (!f.SubType.empty()) std::cout << " " << f.SubType;
      // The parameter type comes from the outer packet, the name and value from the inner one; the
      // index i ties them together.
      std::cout << "\t" << sys::EnumTypeInfo<data::db::TParamType>().NameOf(p.DataSetParamType(i)) << "\t"
                << Shown(*dp, 0, i) << "\n";
    }
  std::cout << "changes: " << p.ChangeLog().size() << "\n";
  std::cout << "rows: " << p.RowCount() << "\n";
  std::cout << "#\tRowState";
  for (int i = 0; i < p.FieldCount(); ++i) std::cout << "\t" << p.Field(i).Name;
  std::cout << "\n";
  // A negative count means all rows, and a larger one is cut to what exists. With the default 20,
  // a packet of 5 rows shows 5, and one of 50 shows 20 and then "... 30 more rows".
  const int shown = ARows < 0 ? p.RowCount() : std::min(ARows, p.RowCount());
  for (int r = 0; r < shown; ++r) {
    // Rows are numbered from 1 in the output but from 0 in the calls. The state is printed as its
    // number.
    std::cout << r + 1 << "\t" << static_cast<int>(p.RowState(r));
    for (int f = 0; f < p.FieldCount(); ++f) std::cout << "\t" << Shown(p, r, f);
    std::cout << "\n";
  }
  if (shown < p.RowCount()) std::cout << "... " << p.RowCount() - shown << " more rows\n";
}

struct TConvertOptions {
  std::string Input, Output, To;
};

void RunConvert(const TConvertOptions& AOptions) {
  const TDataPacket p = Load(AOptions.Input);
  // Stays empty when --to is not given, which leaves the choice of format to SaveToFile. The
  // option's check admits just the three names compared here, so a given value sets it.
  std::optional<TDataPacketFormat> format;
  if (AOptions.To == "binary") format = dfBinary;
  if (AOptions.To == "xml") format = dfXML;
  if (AOptions.To == "xml-utf8") format = dfXMLUTF8;
  try {
    p.SaveToFile(AOptions.Output, format);
  } catch (const sys::Exception& e) {
    // Names the output file, since a failure to read the input has already been reported by Load.
    Fail(AOptions.Output, e);
  }
}

// Loading is the check itself: a fault ends the command inside Load with exit code 1, so the OK
// line is reached only after a full load.
void RunCheck(const std::string& AFileName) {
  const TDataPacket p = Load(AFileName);
  std::cout << AFileName << ": OK (" << p.FieldCount() << " fields, " << p.RowCount() << " rows, "
            << p.ChangeLog().size() << " changes)\n";
}

}  // namespace

void AddPacketCommands(CLI::App& AApp) {
  CLI::App* packet = AApp.add_subcommand("packet", "Data packet files (XML or binary)");
  // Exactly one subcommand must follow, so "packet" alone is a usage error.
  packet->require_subcommand(1);

  // Holds the file name and the row limit. The 20 set here is the actual default, as the parser
  // leaves it untouched when --rows is absent; the help text repeats the number and must be
  // changed with it.
  auto show = std::make_shared<std::pair<std::string, int>>("", 20);
  CLI::App* showCmd = packet->add_subcommand("show", "Print a packet's fields, parameters and rows");
  showCmd->add_option("FILE", show->first, "Packet file")->required();
  showCmd->add_option("--rows", show->second, "Rows to print (-1: all; default 20)");
  showCmd->callback([show] { RunShow(show->first, show->second); });

  auto options = std::make_shared<TConvertOptions>();
  CLI::App* convert =
      packet->add_subcommand("convert", "Convert a packet between the XML and the binary format");
  convert->add_option("IN", options->Input, "Packet to read (format told by its content)")->required();
  convert->add_option("OUT", options->Output, "File to write (.xml: XML in UTF-8, else binary)")->required();
  convert->add_option("--to", options->To, "Format to write instead of the one the name gives")
      ->check(CLI::IsMember({"binary", "xml", "xml-utf8"}));
  // Each callback captures its shared pointer by value, because the options are filled and used
  // after this function has returned.
  convert->callback([options] { RunConvert(*options); });

  auto file = std::make_shared<std::string>();
  CLI::App* check = packet->add_subcommand("check", "Load a packet and report the first fault");
  check->add_option("FILE", *file, "Packet file")->required();
  check->callback([file] { RunCheck(*file); });
}
