// datasnap.dspacket.text.internal.hpp: what the packet's formats share: the value texts of the XML
// packet (numbers, currency, decimals, dates, base64), UTF-8 checks, errors and raw access to a
// packet's storage.
#pragma once

#include <string>
#include <string_view>

#include "datasnap.dspacket.hpp"

namespace datasnap::dspacket {

[[noreturn]] void PacketError(std::string_view AWhat);

struct TPacketAccess {
  static std::vector<TPacketField>& Fields(TDataPacket& P) { return P.FFields; }
  static std::vector<TPacketParam>& Params(TDataPacket& P) { return P.FParams; }
  static std::vector<TChangeLogEntry>& ChangeLog(TDataPacket& P) { return P.FChangeLog; }
  static std::vector<TRowState>& RowStates(TDataPacket& P) { return P.FRowStates; }
  static std::vector<TDataPacket::TCell>& Cells(TDataPacket& P) { return P.FCells; }
  static const TDataPacket::TCell& Cell(const TDataPacket& P, int ARow, int AField) {
    return P.FCells[static_cast<std::size_t>(ARow) * P.FFields.size() + static_cast<std::size_t>(AField)];
  }
  static const TDataPacket::TCell* RowCells(const TDataPacket& P, int ARow) {
    return P.FCells.data() + static_cast<std::size_t>(ARow) * P.FFields.size();
  }
  static std::string_view Blob(const TDataPacket& P, const TDataPacket::TCell& C) {
    return {P.FArena.data() + C.Off, C.Len};
  }
  static std::size_t ArenaSize(const TDataPacket& P) { return P.FArena.size(); }
  static void StoreBlob(TDataPacket& P, TDataPacket::TCell& C, const void* AData, std::size_t ALen) {
    P.StoreBlob(C, AData, ALen);
  }
};

// What the packet's rules say against row ARow as its state has it, or an empty text: a row that
// holds a whole record (present, inserted, or the original or deleted values, which undoing the
// log brings back) needs a value in every required field; a modified row may hold only the
// fields that changed. Every reader asks it of every row, so that no format loads a packet
// another would refuse.
String RowFault(const TDataPacket& APacket, int ARow);

// The formats. Readers fill an empty packet and raise EDataPacketError on the first fault.
void WriteXmlPacket(const TDataPacket& APacket, bool AUtf8, std::string& AOut);
void ReadXmlPacket(std::span<const Byte> AData, TDataPacket& APacket);
void WriteBinaryPacket(const TDataPacket& APacket, std::string& AOut);
void ReadBinaryPacket(std::span<const Byte> AData, TDataPacket& APacket);
inline constexpr char kBinarySignature[4] = {'V', 'Q', 'D', 'P'};
inline constexpr std::uint16_t kBinaryVersion = 2;

namespace text {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
constexpr void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Shortest text that reads back as the same double (or single).
void AppendFloat(std::string& AOut, double AValue, bool ASingle);
bool ParseFloat(std::string_view AText, double& AValue);
// Straight to single precision: through a double the rounding could land on another float.
bool ParseSingle(std::string_view AText, float& AValue);
bool ParseInteger(std::string_view AText, std::int64_t& AValue);
// Currency in 1/10000 units: "-12.3456", "90020". Parsing rounds beyond four decimals.
void AppendCurrency(std::string& AOut, std::int64_t AScaled);
bool ParseCurrency(std::string_view AText, std::int64_t& AScaled);
// A decimal number without exponent, normalised (no leading or trailing zeros, no "-0").
bool NormalizeDecimal(std::string_view AText, std::string& AOut);
// yyyymmdd, hh:nn:ss.zzz and yyyymmddThh:nn:ss.zzz. Parsing also accepts the ISO forms with
// dashes, a space for the T, and times without milliseconds.
void AppendDate(std::string& AOut, double ADateTime);
void AppendTime(std::string& AOut, double ADateTime);
void AppendDateTime(std::string& AOut, double ADateTime);
bool ParseDate(std::string_view AText, double& AValue);
bool ParseTime(std::string_view AText, double& AValue);
bool ParseDateTime(std::string_view AText, double& AValue);
// The TDateTime range the formats can spell: 0001-01-01 to 9999-12-31.
bool DateTimeInRange(double AValue) noexcept;
void AppendBase64(std::string& AOut, std::string_view AData);
bool DecodeBase64(std::string_view AText, std::string& AOut);
bool ParseBoolean(std::string_view AText, bool& AValue);
// Code points of valid UTF-8, -1 for invalid UTF-8 and -2 for a NUL character (which no XML
// packet can carry); AUtf16 counts UTF-16 units instead.
std::int64_t Utf8Length(std::string_view AText, bool AUtf16) noexcept;

}  // namespace text
}  // namespace datasnap::dspacket
