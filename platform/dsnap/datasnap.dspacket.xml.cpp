// datasnap.dspacket.xml.cpp: the framework's XML data packet.
//
//   <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname=.. fieldtype=.. WIDTH=../>..</FIELDS>
//   <PARAMS CHANGE_LOG=".." ../></METADATA><ROWDATA><ROW RowState=".." attr="value" ../>..</ROWDATA>
//   </DATAPACKET>
//
// Reading goes through pugixml. Writing is done here, because dfXML must spell every non-ASCII
// character as a character reference and a packet of a million rows should not need a DOM.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include <pugixml.hpp>

#include "datasnap.dspacket.text.internal.hpp"

namespace datasnap::dspacket {

namespace {

// ---- writing ----------------------------------------------------------------------------------

// Characters that need a reference in an attribute value: markup, quotes, control characters;
// with dfXML also every byte of a multi-byte UTF-8 sequence.
struct TEscapeTable {
  bool Utf8[256] = {};
  bool Ascii[256] = {};
  TEscapeTable() {
    for (int c = 0; c < 256; ++c) {
      // Tabs and line ends are included because an XML parser turns them into spaces when they
      // stand raw in an attribute value; written as references they come back unchanged.
      bool special = c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"';
      Utf8[c] = special;
      Ascii[c] = special || c >= 0x80;
    }
  }
};
const TEscapeTable kEscape;

void AppendCharRef(std::string& AOut, unsigned ACode) {
  char buf[16];
  AOut.append("&#");
  if (ACode < 100) AOut.push_back('0');  // three digits at least, as the framework writes &#013;
  if (ACode < 10) AOut.push_back('0');
  auto r = std::to_chars(buf, buf + sizeof buf, ACode);
  AOut.append(buf, r.ptr);
  AOut.push_back(';');
}

// Runs of ordinary bytes are copied in one append, and the loop stops only where the table asks
// for a reference. With AUtf8 it does not stop at bytes from 0x80 up, so the decoding at its end
// serves dfXML alone.
void AppendEscaped(std::string& AOut, std::string_view AText, bool AUtf8) {
  const bool* table = AUtf8 ? kEscape.Utf8 : kEscape.Ascii;
  const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
  const auto* end = p + AText.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && !table[*p]) ++p;
    AOut.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p >= end) break;
    unsigned c = *p;
    // The named cases continue the outer loop. What leaves the switch is a control character or,
    // in dfXML, the first byte of a UTF-8 sequence.
    switch (c) {
      case '&':
        AOut.append("&amp;");
        ++p;
        continue;
      case '<':
        AOut.append("&lt;");
        ++p;
        continue;
      case '>':
        AOut.append("&gt;");
        ++p;
        continue;
      case '"':
        AOut.append("&quot;");
        ++p;
        continue;
      default:
        break;
    }
    if (c < 0x80) {
      AppendCharRef(AOut, c);
      ++p;
      continue;
    }
    // Non-ASCII in dfXML: decode one (already validated) UTF-8 sequence.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // The lead byte gives its payload bits and each further byte six more: C3 A9 starts with 3,
    // becomes 3 * 64 + 41 = 233 and is written as &#233;.
    unsigned cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
    // Keeps the loop below from reading past the end when a sequence is cut short.
    if (end - p < len) PacketError("a text is not valid UTF-8");
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    AppendCharRef(AOut, cp);
    p += len;
  }
}

void CheckUtf8(std::string_view AText, std::string_view AWhat) {
  // Utf8Length answers -1 for broken UTF-8 and -2 for a NUL character, so one comparison covers
  // both.
  if (text::Utf8Length(AText, false) < 0)
    throw EDataPacketError(String(AWhat) + " is not UTF-8 text without NUL characters");
}

// Only the value is escaped. AName is copied as it stands and must already be an XML name.
void AppendAttr(std::string& AOut, std::string_view AName, std::string_view AValue, bool AUtf8) {
  AOut.push_back(' ');
  AOut.append(AName);
  AOut.append("=\"");
  AppendEscaped(AOut, AValue, AUtf8);
  AOut.push_back('"');
}

template <class T>
void AppendNumber(std::string& AOut, T AValue) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  AOut.append(buf, r.ptr);
}

// XML names for the fields: letters, digits and '_' (others become '_'), not starting with a
// digit, unique without regard to case and never "RowState".
std::vector<String> AttrNames(const TDataPacket& P) {
  // The result runs parallel to the fields: names[i] belongs to P.Field(i), and the writer relies
  // on that index.
  std::vector<String> names;
  auto taken = [&](const String& AName) {
    if (sys::SameName(AName, "RowState")) return true;
    for (const auto& n : names)
      if (sys::SameName(n, AName)) return true;
    return false;
  };
  for (int i = 0; i < P.FieldCount(); ++i) {
    String n = P.Field(i).Name;
    for (char& c : n) {
      // The test works on bytes, so a character of two UTF-8 bytes becomes two underscores. A
      // field "2 A" ends up as "_2_A".
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) c = '_';
    }
    if (n.front() >= '0' && n.front() <= '9') n.insert(n.begin(), '_');
    String base = n;
    // The number is added to the base and not to the last attempt: "a b", "a-b" and "a.b" become
    // a_b, a_b_1 and a_b_2. A field called RowState becomes RowState_1, which keeps it apart from
    // the row's own attribute.
    for (int k = 1; taken(n); ++k) n = base + "_" + std::to_string(k);
    names.push_back(std::move(n));
  }
  return names;
}

void AppendValue(std::string& AOut, const TDataPacket& P, const TPacketField& AField,
                 const TDataPacket::TCell& C, bool AUtf8) {
  switch (AField.ValueKind()) {
    case pvkInteger:
      AppendNumber(AOut, C.I);
      break;
    case pvkBoolean:
      AOut.append(C.I ? "TRUE" : "FALSE");
      break;
    case pvkFloat:
      // A single is kept in D as a double, so the writer has to be told to look for the shortest
      // text of a float.
      text::AppendFloat(AOut, C.D, AField.FieldType == pftR4);
      break;
    case pvkCurrency:
      text::AppendCurrency(AOut, C.I);
      break;
    case pvkDecimal:
      AOut.append(TPacketAccess::Blob(P, C));
      break;
    case pvkDateTime:
      if (AField.FieldType == pftDate)
        text::AppendDate(AOut, C.D);
      else if (AField.FieldType == pftTime)
        text::AppendTime(AOut, C.D);
      else
        text::AppendDateTime(AOut, C.D);
      break;
    case pvkText:
      AppendEscaped(AOut, TPacketAccess::Blob(P, C), AUtf8);
      break;
    case pvkBytes:
      // The base64 alphabet holds no character that needs a reference, so this goes out without
      // escaping.
      text::AppendBase64(AOut, TPacketAccess::Blob(P, C));
      break;
  }
}

// ---- reading ----------------------------------------------------------------------------------

// A numeric character reference at the start of AText (&#233; or &#xE9;): its length, with the
// value in ACode (values beyond U+10FFFF as 0x110000), or 0 when AText does not start with one.
std::size_t CharRef(std::string_view AText, std::uint32_t& ACode) noexcept {
  // The shortest reference, such as &#0;, has four characters. "&#x;" passes this test and is
  // refused below for having no digits.
  if (AText.size() < 4 || AText[0] != '&' || AText[1] != '#') return 0;
  const bool hex = AText[2] == 'x';
  std::size_t i = hex ? 3 : 2;
  const std::size_t first = i;
  std::uint32_t v = 0;
  for (; i < AText.size() && AText[i] != ';'; ++i) {
    const char c = AText[i];
    int d = c >= '0' && c <= '9'          ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return 0;
    // Once past the last code point the value stays at 0x110000, so a long run of digits cannot
    // wrap around 32 bits and come out as a valid character.
    v = std::min<std::uint32_t>(v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
  }
  if (i == first || i >= AText.size()) return 0;
  ACode = v;
  // i stands on the semicolon, so the length includes it: &#xE9; gives 6 and the code 233.
  return i + 1;
}

// The caller has to rule out surrogates and values beyond U+10FFFF, as DecodeReferences does.
// 0x1F600 takes the last branch and gives F0 9F 98 80.
void AppendUtf8(std::string& AOut, std::uint32_t ACode) {
  if (ACode < 0x80) {
    AOut.push_back(static_cast<char>(ACode));
  } else if (ACode < 0x800) {
    AOut.push_back(static_cast<char>(0xC0 | (ACode >> 6)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else if (ACode < 0x10000) {
    AOut.push_back(static_cast<char>(0xE0 | (ACode >> 12)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else {
    AOut.push_back(static_cast<char>(0xF0 | (ACode >> 18)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 12) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  }
}

// Replaces the references in an attribute value by their characters. The reader does this
// itself rather than leave it to pugixml, which would turn a UTF-16 surrogate pair written as
// two references (&#55357;&#56832;, as writers that escape UTF-16 units write U+1F600) into two
// invalid sequences and a reference to character 0 into the end of the value. A pair reads as
// its one character; a lone surrogate, character 0 or a value beyond U+10FFFF gives false with
// AError naming the reference and where it is in the value. An '&' that starts no reference
// stays as it is, as pugixml keeps it.
bool DecodeReferences(std::string_view AText, std::string& AOut, String& AError) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  AOut.clear();
  std::size_t i = 0;
  while (i < AText.size()) {
    const std::size_t amp = AText.find('&', i);
    AOut.append(AText.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    i = amp;
    const std::string_view rest = AText.substr(i);
    bool named = false;
    for (const auto& [ref, c] : kNamed)
      if (rest.substr(0, ref.size()) == ref) {
        // Decoded characters go to AOut and are not scanned again, so "&amp;lt;" gives the text
        // "&lt;" and not "<".
        AOut.push_back(c);
        i += ref.size();
        named = true;
        break;
      }
    if (named) continue;
    std::uint32_t code = 0;
    const std::size_t len = CharRef(rest, code);
    if (len == 0) {
      AOut.push_back('&');
      ++i;
      continue;
    }
    auto fail = [&](std::size_t ALen, const char* AWhy) {
      // The position counts characters from 1. If the text before the reference is not valid UTF-8
      // there is no such count, and the byte offset is used.
      const std::int64_t before = text::Utf8Length(AText.substr(0, i), false);
      AError = "the character reference '" + String(rest.substr(0, ALen)) + "' at character " +
               std::to_string((before >= 0 ? before : static_cast<std::int64_t>(i)) + 1) + " " + AWhy;
      return false;
    };
    std::size_t used = len;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      const std::size_t lowLen = CharRef(rest.substr(len), low);
      if (lowLen == 0 || low < 0xDC00 || low > 0xDFFF) return fail(len, "is a lone surrogate");
      // For 0xD83D and 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Both references
      // are then skipped together through used.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      used += lowLen;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return fail(len, "is a lone surrogate");
    } else if (code == 0 || code > 0x10FFFF) {
      return fail(len, "names no character a packet can carry");
    }
    AppendUtf8(AOut, code);
    i += used;
  }
  return true;
}

// Fills one packet from one XML text in a single call of Read. The whole text becomes a DOM, whose
// nodes are then checked and copied into the packet in the order fields, parameters, rows, change
// log. Every check that fails ends in Fail, which raises an error with the line number; the packet
// keeps what was read up to then. The caller's data and packet are held by reference and must
// outlive the reader.
class TXmlReader {
 public:
  TXmlReader(std::span<const Byte> AData, TDataPacket& APacket) : FData(AData), FPacket(APacket) {}

  void Read() {
    // With parse_escapes off, pugixml leaves the references in the attribute values for Decode to
    // replace. Turning the flag on again would decode them twice.
    pugi::xml_parse_result res = FDoc.load_buffer(
        FData.data(), FData.size(), pugi::parse_default & ~pugi::parse_escapes, pugi::encoding_auto);
    if (!res) Fail(static_cast<std::ptrdiff_t>(res.offset), String("XML error: ") + res.description());
    pugi::xml_node root = FDoc.document_element();
    if (!root || !sys::SameName(root.name(), "DATAPACKET")) Fail(root, "the root element is not DATAPACKET");
    // The attributes of a node have to be decoded before their values are read; the same order
    // holds for PARAMS, PARAM, FIELD and ROW.
    Decode(root, "DATAPACKET");
    pugi::xml_attribute version = Attr(root, "Version");
    if (!version) Fail(root, "DATAPACKET has no Version");
    if (std::strcmp(version.value(), "2.0") != 0)
      Fail(root, "Version '" + String(version.value()) + "' is not supported (only 2.0)");
    pugi::xml_node metadata, rowdata;
    for (pugi::xml_node n : root.children()) {
      if (n.type() != pugi::node_element) continue;
      // A second METADATA fails the test for an empty handle, falls through to the last branch and
      // is reported as unexpected. ROWDATA, FIELDS and PARAMS are kept single in the same way.
      if (sys::SameName(n.name(), "METADATA") && !metadata)
        metadata = n;
      else if (sys::SameName(n.name(), "ROWDATA") && !rowdata)
        rowdata = n;
      else
        Fail(n, "unexpected element " + String(n.name()) + " in DATAPACKET");
    }
    if (!metadata) Fail(root, "DATAPACKET has no METADATA");
    ReadMetadata(metadata);
    // ROWDATA may be absent, which gives a packet with fields but no rows. The metadata has to
    // come first, because a row's attributes are matched to the fields it declared.
    if (rowdata) ReadRows(rowdata);
    // The change log refers to rows by number, so it is read when the rows are in the packet.
    ReadChangeLog();
  }

 private:
  static pugi::xml_attribute Attr(pugi::xml_node ANode, std::string_view AName) {
    // Names are compared with SameName and the first match wins. An absent attribute comes back as
    // an empty handle, which tests as false and so differs from one with an empty value.
    for (pugi::xml_attribute a : ANode.attributes())
      if (sys::SameName(a.name(), AName)) return a;
    return {};
  }

  // The references in every attribute value of ANode (called AWhere in an error) decoded.
  void Decode(pugi::xml_node ANode, std::string_view AWhere) {
    for (pugi::xml_attribute a : ANode.attributes()) {
      // Most values can be skipped with one search for '&'. Each node must be decoded once only: a
      // second pass would turn the text "&lt;", written as "&amp;lt;", into "<".
      if (!std::strchr(a.value(), '&')) continue;
      String error;
      if (!DecodeReferences(a.value(), FDecoded, error))
        Fail(ANode, String(AWhere) + ", attribute " + a.name() + ": " + error);
      // The handle refers to the document, so this replaces the value there for all later readers.
      // Passing a C string loses nothing, since DecodeReferences refuses character 0.
      a.set_value(FDecoded.c_str());
    }
  }

  int LineOf(std::ptrdiff_t AOffset) const {
    if (AOffset < 0) return 0;
    auto end = FData.begin() + std::min<std::ptrdiff_t>(AOffset, static_cast<std::ptrdiff_t>(FData.size()));
    return 1 + static_cast<int>(std::count(FData.begin(), end, Byte('\n')));
  }

  [[noreturn]] void Fail(std::ptrdiff_t AOffset, std::string_view AWhat) const {
    int line = LineOf(AOffset);
    PacketError((line > 0 ? "line " + std::to_string(line) + ": " : String()) + String(AWhat));
  }
  [[noreturn]] void Fail(pugi::xml_node ANode, std::string_view AWhat) const {
    Fail(ANode ? ANode.offset_debug() : -1, AWhat);
  }

  void ReadMetadata(pugi::xml_node AMeta) {
    // The elements are collected first and read afterwards, so the fields come before the
    // parameters whatever their order in the text.
    pugi::xml_node fields;
    for (pugi::xml_node n : AMeta.children()) {
      if (n.type() != pugi::node_element) continue;
      if (sys::SameName(n.name(), "FIELDS") && !fields)
        fields = n;
      else if (sys::SameName(n.name(), "PARAMS") && !FParams)
        FParams = n;
      else
        Fail(n, "unexpected element " + String(n.name()) + " in METADATA");
    }
    if (!fields) Fail(AMeta, "METADATA has no FIELDS");
    int index = 0;
    for (pugi::xml_node n : fields.children()) {
      if (n.type() != pugi::node_element) continue;
      // Counts FIELD elements from 1 and passes over comments and blanks, so the number in an
      // error matches what a reader of the XML would count.
      ++index;
      if (!sys::SameName(n.name(), "FIELD")) Fail(n, "unexpected element " + String(n.name()) + " in FIELDS");
      ReadField(n, index);
    }
    if (FParams) {
      Decode(FParams, "PARAMS");
      ReadDataSetParams();
    }
    if (FParams)
      for (pugi::xml_attribute a : FParams.attributes()) {
        // Left for ReadChangeLog, which runs after the rows; here it would end up as an ordinary
        // parameter.
        if (sys::SameName(a.name(), "CHANGE_LOG")) continue;
        if (FPacket.FindParam(a.name())) Fail(FParams, "PARAMS has " + String(a.name()) + " twice");
        // SetParam can refuse a parameter but knows no position, so its error is raised again with
        // the line of PARAMS. The calls of AddField and SetChangeLog are wrapped for the same
        // reason.
        try {
          FPacket.SetParam(a.name(), a.value());
        } catch (const EDataPacketError& e) {
          Fail(FParams, "PARAMS: " + e.Message());
        }
      }
  }

  // The PARAM children of PARAMS: a table of one row, a column per parameter.
  void ReadDataSetParams() {
    // The parameters are gathered as a small packet of their own, so field checks and value
    // parsing are those of ordinary rows. Column i of table, types[i] and nodes[i] belong to the
    // same PARAM; all columns must exist before the single row is appended and filled.
    TDataPacket table;
    std::vector<data::db::TParamType> types;
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node n : FParams.children()) {
      if (n.type() != pugi::node_element) continue;
      if (!sys::SameName(n.name(), "PARAM")) Fail(n, "unexpected element " + String(n.name()) + " in PARAMS");
      const String where = "PARAM " + std::to_string(nodes.size() + 1);
      Decode(n, where);
      pugi::xml_attribute name = Attr(n, "Name"), fieldtype = Attr(n, "fieldtype"),
                          kind = Attr(n, "ParamType");
      if (!name || !*name.value()) Fail(n, where + " has no Name");
      std::optional<TPacketFieldType> type =
          fieldtype ? PacketFieldTypeOfName(fieldtype.value()) : std::nullopt;
      if (!type) Fail(n, where + " ('" + name.value() + "') has no valid fieldtype");
      std::int64_t direction = 0;
      // The number must lie between the first and last value of the enumeration, which makes the
      // cast further down valid. Without the attribute the direction is 0.
      if (kind && (!text::ParseInteger(kind.value(), direction) || direction < data::db::ptUnknown ||
                   direction > data::db::ptResult))
        Fail(n, where + " ('" + name.value() + "'): ParamType '" + kind.value() + "' is not valid");
      TPacketField f;
      f.Name = name.value();
      f.FieldType = *type;
      if (pugi::xml_attribute a = Attr(n, "SUBTYPE")) f.SubType = a.value();
      f.Width = Count(n, "WIDTH", where);
      f.Decimals = Count(n, "DECIMALS", where);
      try {
        table.AddField(std::move(f));
      } catch (const EDataPacketError& e) {
        Fail(n, where + ": " + e.Message());
      }
      types.push_back(static_cast<data::db::TParamType>(direction));
      nodes.push_back(n);
    }
    // PARAMS without PARAM children is normal and leaves the packet with no dataset parameters.
    if (nodes.empty()) return;
    table.AppendRow();
    // A second reader lends its SetValue to the other packet. It never calls Read, so its document
    // is empty; the nodes passed to it belong to this reader, and the shared data lets it count
    // lines for errors.
    TXmlReader values(FData, table);
    std::string scratch;
    // A PARAM without a Value attribute keeps the null that its cell has in the new row.
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (pugi::xml_attribute v = Attr(nodes[i], "Value")) {
        try {
          values.SetValue(nodes[i], 0, static_cast<int>(i), v.value(), scratch);
        } catch (const EDataPacketError& e) {
          String msg = e.Message();
          // An error with the prefix comes from Fail and already names its line, so it goes on
          // unchanged. One from a packet setter has no position yet and gets it here.
          if (msg.rfind("Invalid data packet: ", 0) == 0) throw;
          Fail(nodes[i], "PARAM " + std::to_string(i + 1) + ": " + msg);
        }
      }
    FPacket.SetDataSetParams(std::move(table), std::move(types));
  }

  void ReadField(pugi::xml_node ANode, int AIndex) {
    String where = "FIELD " + std::to_string(AIndex);
    Decode(ANode, where);
    pugi::xml_attribute attrname = Attr(ANode, "attrname"), fieldname = Attr(ANode, "fieldname"),
                        fieldtype = Attr(ANode, "fieldtype");
    if (!attrname || !*attrname.value()) Fail(ANode, where + " has no attrname");
    where += " ('" + String(fieldname ? fieldname.value() : attrname.value()) + "')";
    if (!fieldtype) Fail(ANode, where + " has no fieldtype");
    TPacketField f;
    // fieldname carries the real name where that could not serve as an XML attribute name;
    // attrname is what the rows use. Without a fieldname, or with an empty one, the two are the
    // same.
    f.Name = fieldname && *fieldname.value() ? fieldname.value() : attrname.value();
    std::optional<TPacketFieldType> type = PacketFieldTypeOfName(fieldtype.value());
    if (!type) {
      String t = fieldtype.value();
      Fail(ANode, where + ": fieldtype '" + t + "' is " +
                      (sys::SameName(t, "nested") || sys::SameName(t, "ADT") || sys::SameName(t, "ArrayOf")
                           ? "not supported"
                           : "unknown"));
    }
    f.FieldType = *type;
    if (pugi::xml_attribute a = Attr(ANode, "SUBTYPE")) f.SubType = a.value();
    f.Width = Count(ANode, "WIDTH", where);
    f.Decimals = Count(ANode, "DECIMALS", where);
    f.Required = Flag(ANode, "required", where);
    f.ReadOnly = Flag(ANode, "readonly", where);
    // PARAMS below a field is accepted and its contents ignored; any other child element would
    // describe a nested structure.
    for (pugi::xml_node c : ANode.children())
      if (c.type() == pugi::node_element && !sys::SameName(c.name(), "PARAMS"))
        Fail(c, where + ": nested " + String(c.name()) + " is not supported");
    if (FPacket.IndexOfField(f.Name) >= 0) Fail(ANode, where + ": duplicate field name");
    if (FAttrIndex.count(attrname.value())) Fail(ANode, where + ": duplicate attrname");
    // FieldCount is the index the new field is about to get, so this has to come before AddField.
    // FAttrNames grows in the same step and keeps the same index.
    FAttrIndex.emplace(attrname.value(), FPacket.FieldCount());
    FAttrNames.push_back(attrname.value());
    try {
      FPacket.AddField(std::move(f));
    } catch (const EDataPacketError& e) {
      Fail(ANode, where + ": " + e.Message());
    }
  }

  int Count(pugi::xml_node ANode, std::string_view AName, const String& AWhere) const {
    pugi::xml_attribute a = Attr(ANode, AName);
    if (!a) return 0;
    std::int64_t v;
    // The upper limit of 2^30 keeps the number within an int. An absent attribute counts as 0,
    // which is why the writer can leave zeros out.
    if (!text::ParseInteger(a.value(), v) || v < 0 || v > (1 << 30))
      Fail(ANode, AWhere + ": " + String(AName) + " '" + a.value() + "' is not a valid size");
    return static_cast<int>(v);
  }

  bool Flag(pugi::xml_node ANode, std::string_view AName, const String& AWhere) const {
    pugi::xml_attribute a = Attr(ANode, AName);
    bool v = false;
    if (a && !text::ParseBoolean(a.value(), v))
      Fail(ANode, AWhere + ": " + String(AName) + " '" + a.value() + "' is not a boolean");
    return v;
  }

  int FieldOf(const char* AName, int AExpected) const {
    // Rows usually list their attributes in field order, so the expected field is tried first with
    // one comparison. The map serves exact names out of order, and the last scan finds names that
    // SameName accepts but that are spelled differently. -1 means no field has the name.
    if (AExpected < static_cast<int>(FAttrNames.size()) &&
        std::strcmp(FAttrNames[static_cast<std::size_t>(AExpected)].c_str(), AName) == 0)
      return AExpected;
    auto it = FAttrIndex.find(AName);
    if (it != FAttrIndex.end()) return it->second;
    for (std::size_t i = 0; i < FAttrNames.size(); ++i)
      if (sys::SameName(FAttrNames[i], AName)) return static_cast<int>(i);
    return -1;
  }

  void ReadRows(pugi::xml_node ARowData) {
    // Holds, for each field, the last row that gave it a value. Comparing with the current row
    // finds a repeated attribute without clearing the list for every row; -1 matches no row.
    std::vector<int> seen(static_cast<std::size_t>(FPacket.FieldCount()), -1);
    std::string scratch;
    for (pugi::xml_node n : ARowData.children()) {
      if (n.type() != pugi::node_element) continue;
      if (!sys::SameName(n.name(), "ROW")) Fail(n, "unexpected element " + String(n.name()) + " in ROWDATA");
      const int row = FPacket.RowCount();
      const String where = "ROW " + std::to_string(row + 1);
      Decode(n, where);
      FPacket.AppendRow();
      int expected = 0;
      try {
        for (pugi::xml_attribute a : n.attributes()) {
          const char* name = a.name();
          // The exact spelling is tested first as the cheaper comparison. AttrNames gives no field
          // this name, so a written packet cannot confuse the two.
          if (std::strcmp(name, "RowState") == 0 || sys::SameName(name, "RowState")) {
            std::int64_t state;
            if (!text::ParseInteger(a.value(), state) || state < 0 || state > 255)
              Fail(n, where + ": RowState '" + a.value() + "' is not valid");
            FPacket.SetRowState(row, static_cast<TRowState>(state));
            continue;
          }
          int f = FieldOf(name, expected);
          if (f < 0) Fail(n, where + ": attribute " + String(name) + " is not a field of the packet");
          if (seen[static_cast<std::size_t>(f)] == row)
            Fail(n, where + ": field " + String(name) + " appears twice");
          seen[static_cast<std::size_t>(f)] = row;
          // Null fields are absent from a row, so the guess restarts after each match: with fields
          // A, B, C and a row holding A and C, C costs one map lookup and a D after it is guessed
          // right again.
          expected = f + 1;
          SetValue(n, row, f, a.value(), scratch);
        }
      } catch (const EDataPacketError& e) {
        String msg = e.Message();
        // The block catches its own calls of Fail as well as errors from the packet's setters. The
        // prefix marks the former, which already have their line; the others get the row's line
        // below.
        if (msg.rfind("Invalid data packet: ", 0) == 0) throw;
        Fail(n, msg);
      }
      // Asked only after the last attribute, because RowState may follow the values and decides
      // which fields the row needs.
      if (const String fault = RowFault(FPacket, row); !fault.empty()) Fail(n, where + ": " + fault);
    }
  }

  [[noreturn]] void BadValue(pugi::xml_node ANode, int ARow, int AField, const char* AText) const {
    const TPacketField& f = FPacket.Field(AField);
    String type(PacketFieldTypeName(f.FieldType));
    if (!f.SubType.empty()) type += " " + f.SubType;
    String shown(AText);
    // Keeps the message short when the value is a long text or base64 block.
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    Fail(ANode, "ROW " + std::to_string(ARow + 1) + ", field '" + f.Name + "': '" + shown +
                    "' is not a valid " + type + " value");
  }

  void SetValue(pugi::xml_node ANode, int ARow, int AField, const char* AText, std::string& AScratch) {
    const TPacketField& f = FPacket.Field(AField);
    std::string_view v(AText);
    switch (f.ValueKind()) {
      case pvkInteger: {
        std::int64_t i;
        if (!text::ParseInteger(v, i)) BadValue(ANode, ARow, AField, AText);
        FPacket.SetInteger(ARow, AField, i);
        break;
      }
      case pvkBoolean: {
        bool b;
        if (!text::ParseBoolean(v, b)) BadValue(ANode, ARow, AField, AText);
        FPacket.SetBoolean(ARow, AField, b);
        break;
      }
      case pvkFloat: {
        double d;
        float single;
        // A single is parsed as a float and then widened, which is exact, so d holds precisely the
        // float that was written. BadValue does not return, so d or single has a value whenever
        // the code goes on.
        if (f.FieldType == pftR4 ? !text::ParseSingle(v, single) : !text::ParseFloat(v, d))
          BadValue(ANode, ARow, AField, AText);
        if (f.FieldType == pftR4) d = single;
        FPacket.SetFloat(ARow, AField, d);
        break;
      }
      case pvkCurrency: {
        std::int64_t c;
        if (!text::ParseCurrency(v, c)) BadValue(ANode, ARow, AField, AText);
        FPacket.SetCurrency(ARow, AField, c);
        break;
      }
      case pvkDecimal:
      case pvkText:
        // Decimals and texts have no parser here; SetString takes them as they are, and an error
        // it raises gets its line from the caller.
        FPacket.SetString(ARow, AField, v);
        break;
      case pvkDateTime: {
        double d;
        bool ok = f.FieldType == pftDate   ? text::ParseDate(v, d)
                  : f.FieldType == pftTime ? text::ParseTime(v, d)
                                           : text::ParseDateTime(v, d);
        if (!ok) BadValue(ANode, ARow, AField, AText);
        FPacket.SetDateTime(ARow, AField, d);
        break;
      }
      case pvkBytes: {
        // The scratch string belongs to the caller and is used again for every value, which saves
        // an allocation per cell.
        if (!text::DecodeBase64(v, AScratch)) BadValue(ANode, ARow, AField, AText);
        FPacket.SetBytes(ARow, AField, {reinterpret_cast<const Byte*>(AScratch.data()), AScratch.size()});
        break;
      }
    }
  }

  void ReadChangeLog() {
    if (!FParams) return;
    pugi::xml_attribute a = Attr(FParams, "CHANGE_LOG");
    if (!a) return;
    std::vector<std::int64_t> numbers;
    std::string_view s = a.value();
    while (!s.empty()) {
      std::size_t start = s.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) break;
      s.remove_prefix(start);
      // find_first_of answers npos for the last number, and the minimum turns that into the rest
      // of the text.
      std::size_t len = std::min(s.find_first_of(" \t\r\n"), s.size());
      std::int64_t v;
      // The limit is that of int, so the casts of the row numbers below lose nothing.
      if (!text::ParseInteger(s.substr(0, len), v) || v < 0 || v > std::numeric_limits<int>::max())
        Fail(FParams, "CHANGE_LOG holds '" + String(s.substr(0, std::min<std::size_t>(len, 20))) +
                          "', which is not a row number");
      numbers.push_back(v);
      s.remove_prefix(len);
    }
    if (numbers.size() % 3 != 0) Fail(FParams, "CHANGE_LOG does not hold triples of numbers");
    std::vector<TChangeLogEntry> log;
    log.reserve(numbers.size() / 3);
    for (std::size_t i = 0; i < numbers.size(); i += 3) {
      TChangeLogEntry e;
      // The text counts rows from 1 and the packet from 0: "4 0 4" gives Row 3, Original -1 and
      // Kind 4, so an original of 0 means there is none.
      e.Row = static_cast<int>(numbers[i]) - 1;
      e.Original = static_cast<int>(numbers[i + 1]) - 1;
      if (numbers[i + 2] > 255)
        Fail(FParams, "CHANGE_LOG kind " + std::to_string(numbers[i + 2]) + " is not valid");
      e.Kind = static_cast<TRowState>(numbers[i + 2]);
      log.push_back(e);
    }
    try {
      FPacket.SetChangeLog(std::move(log));
    } catch (const EDataPacketError& e) {
      Fail(FParams, "CHANGE_LOG: " + e.Message());
    }
  }

  // The undecoded input, kept beside the document because LineOf counts line ends in it.
  std::span<const Byte> FData;
  TDataPacket& FPacket;
  // Owns all nodes; FParams and every other node handle are valid only as long as it lives.
  pugi::xml_document FDoc;
  // Empty until ReadMetadata meets PARAMS, and so also the sign that there is a PARAMS element at
  // all.
  pugi::xml_node FParams;
  // Field index by attrname, in exact spelling; FAttrNames holds the same names by index.
  std::unordered_map<std::string, int> FAttrIndex;
  std::vector<String> FAttrNames;
  std::string FDecoded;
};

}  // namespace

void WriteXmlPacket(const TDataPacket& P, bool AUtf8, std::string& AOut) {
  // A first guess at the size (texts, plus an attribute of some 24 bytes per value); it grows
  // beyond that as needed.
  AOut.reserve(AOut.size() + 1024 + TPacketAccess::ArenaSize(P) * 4 / 3 +
               static_cast<std::size_t>(P.RowCount()) * (12 + 24 * static_cast<std::size_t>(P.FieldCount())));
  const std::vector<String> names = AttrNames(P);
  AOut.append(AUtf8 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    : "<?xml version=\"1.0\" standalone=\"yes\"?>\n");
  AOut.append("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>\n");
  for (int i = 0; i < P.FieldCount(); ++i) {
    const TPacketField& f = P.Field(i);
    CheckUtf8(f.Name, "The field name '" + f.Name + "'");
    AOut.append("<FIELD");
    // The real name is added only where AttrNames had to change it, and ReadField puts it back
    // from there.
    if (f.Name != names[static_cast<std::size_t>(i)]) AppendAttr(AOut, "fieldname", f.Name, AUtf8);
    AppendAttr(AOut, "attrname", names[static_cast<std::size_t>(i)], AUtf8);
    AppendAttr(AOut, "fieldtype", PacketFieldTypeName(f.FieldType), AUtf8);
    if (!f.SubType.empty()) {
      CheckUtf8(f.SubType, "The SUBTYPE of field '" + f.Name + "'");
      AppendAttr(AOut, "SUBTYPE", f.SubType, AUtf8);
    }
    if (f.Width > 0) AppendAttr(AOut, "WIDTH", std::to_string(f.Width), AUtf8);
    if (f.Decimals > 0) AppendAttr(AOut, "DECIMALS", std::to_string(f.Decimals), AUtf8);
    if (f.Required) AppendAttr(AOut, "required", "true", AUtf8);
    if (f.ReadOnly) AppendAttr(AOut, "readonly", "true", AUtf8);
    AOut.append("/>\n");
  }
  AOut.append("</FIELDS>");
  // PARAMS is left out when there are no parameters, no change log and no dataset parameters.
  if (!P.Params().empty() || !P.ChangeLog().empty() || P.DataSetParamCount() > 0) {
    AOut.append("<PARAMS");
    for (const TPacketParam& p : P.Params()) {
      CheckUtf8(p.Name + p.Value, "The parameter '" + p.Name + "'");
      AppendAttr(AOut, p.Name, p.Value, AUtf8);
    }
    if (!P.ChangeLog().empty()) {
      AOut.append(" CHANGE_LOG=\"");
      bool first = true;
      for (const TChangeLogEntry& e : P.ChangeLog()) {
        if (!first) AOut.push_back(' ');
        first = false;
        // Row numbers are written from 1, the reverse of ReadChangeLog, so an original of -1
        // becomes 0.
        AppendNumber(AOut, e.Row + 1);
        AOut.push_back(' ');
        AppendNumber(AOut, e.Original + 1);
        AOut.push_back(' ');
        AppendNumber(AOut, static_cast<int>(e.Kind));
      }
      AOut.push_back('"');
    }
    // Dataset parameters are child elements, so the PARAMS tag is closed with '>' and gets an end
    // tag; without them it ends as an empty element.
    if (const TDataPacket* table = P.DataSetParams()) {
      AOut.push_back('>');
      for (int i = 0; i < table->FieldCount(); ++i) {
        const TPacketField& f = table->Field(i);
        CheckUtf8(f.Name + f.SubType, "The dataset parameter '" + f.Name + "'");
        AOut.append("<PARAM");
        AppendAttr(AOut, "Name", f.Name, AUtf8);
        AppendAttr(AOut, "fieldtype", PacketFieldTypeName(f.FieldType), AUtf8);
        if (!f.SubType.empty()) AppendAttr(AOut, "SUBTYPE", f.SubType, AUtf8);
        if (f.Width > 0) AppendAttr(AOut, "WIDTH", std::to_string(f.Width), AUtf8);
        if (f.Decimals > 0) AppendAttr(AOut, "DECIMALS", std::to_string(f.Decimals), AUtf8);
        AppendAttr(AOut, "ParamType", std::to_string(static_cast<int>(P.DataSetParamType(i))), AUtf8);
        // The table has one row, so row 0 holds the value of each parameter. A null one is written
        // without Value.
        const TDataPacket::TCell& c = TPacketAccess::Cell(*table, 0, i);
        if (c.Kind != TDataPacket::kNull) {
          AOut.append(" Value=\"");
          AppendValue(AOut, *table, f, c, AUtf8);
          AOut.push_back('"');
        }
        AOut.append("/>");
      }
      AOut.append("</PARAMS>");
    } else {
      AOut.append("/>");
    }
  }
  AOut.append("</METADATA>\n<ROWDATA>\n");
  const int nf = P.FieldCount();
  // Built once before the loop, so that no cell has to put its attribute name together again.
  std::vector<String> prefixes;  // ` attr="`
  for (const String& n : names) prefixes.push_back(" " + n + "=\"");
  for (int r = 0; r < P.RowCount(); ++r) {
    AOut.append("<ROW");
    // State 0 is not written, and the reader then leaves the row in the state AppendRow gave it.
    if (TRowState s = P.RowState(r)) {
      AOut.append(" RowState=\"");
      AppendNumber(AOut, static_cast<int>(s));
      AOut.push_back('"');
    }
    const TDataPacket::TCell* cells = TPacketAccess::RowCells(P, r);
    for (int f = 0; f < nf; ++f) {
      // A null is expressed by leaving the attribute out. An empty text is still written, as
      // attr="", and so stays distinct from null in the XML.
      if (cells[f].Kind == TDataPacket::kNull) continue;
      AOut.append(prefixes[static_cast<std::size_t>(f)]);
      AppendValue(AOut, P, P.Field(f), cells[f], AUtf8);
      AOut.push_back('"');
    }
    AOut.append("/>\n");
  }
  AOut.append("</ROWDATA></DATAPACKET>\n");
}

String TDataPacket::GetText(int ARow, int AField) const {
  const TCell& c = Cell(ARow, AField);
  String out;
  if (c.Kind == kNull) return out;
  const TPacketField& f = Field(AField);
  // Texts are returned raw, because AppendValue would escape them for an attribute. The other
  // kinds share the spelling of the XML packet. A null and an empty text both give an empty
  // result.
  if (f.ValueKind() == pvkText) return String(TPacketAccess::Blob(*this, c));
  AppendValue(out, *this, f, c, true);
  return out;
}

void ReadXmlPacket(std::span<const Byte> AData, TDataPacket& APacket) {
  std::size_t i = 0;
  // Steps over a UTF-8 byte order mark so that the first real character can be examined; the
  // parser still gets the data with the mark.
  if (AData.size() >= 3 && AData[0] == 0xEF && AData[1] == 0xBB && AData[2] == 0xBF) i = 3;
  while (i < AData.size() && (AData[i] == ' ' || AData[i] == '\t' || AData[i] == '\r' || AData[i] == '\n'))
    ++i;
  // In UTF-16 the byte order mark comes before the '<', so the test below would refuse such a
  // packet. It goes straight to pugixml, which detects the encoding.
  bool utf16 =
      AData.size() >= 2 && ((AData[0] == 0xFF && AData[1] == 0xFE) || (AData[0] == 0xFE && AData[1] == 0xFF));
  if (!utf16 && (i >= AData.size() || AData[i] != '<'))
    PacketError("the data is neither a binary nor an XML packet");
  TXmlReader(AData, APacket).Read();
}

}  // namespace datasnap::dspacket
