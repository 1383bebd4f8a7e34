// Fuzz target: Format and FormatDateTime with hostile format strings. Input: a format, a 0 byte,
// then one byte per argument choosing its kind and value. Format may only raise EConvertError;
// FormatDateTime raises nothing on any format. Neither may read past its arguments.
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz.hpp"
#include "system.sysutils.hpp"
#include "system.variants.hpp"

using namespace sys;
using namespace sys::sysutils;

// Turns one input into a format string and at most twelve TVarRec arguments, then gives the same
// format to Format and to FormatDateTime. The low four bits of an argument byte pick the kind, the
// high four bits the value within that kind. The XOR of the argument bytes read picks the time
// stamp, so the argument bytes steer both calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  fuzz::TInput in(AData, ASize);
  const std::string_view format = in.Part();
  static const String strings[] = {"", "x", "\xC3\xA9t\xC3\xA9", "a longer string of text", "\xFF\xFE"};
  static const variants::Variant variants[] = {variants::Variant(), variants::Variant(12),
                                               variants::Variant(2.5), variants::Variant(String("text"))};
  static const double doubles[] = {0.0,
                                   -0.0,
                                   1.5,
                                   -1e300,
                                   1e-320,
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   123456789.125};
  std::vector<TVarRec> args;
  std::uint8_t dtByte = 0;
  // Bytes after the twelfth argument stay unread and do not count in dtByte.
  while (!in.AtEnd() && args.size() < 12) {
    const std::uint8_t b = in.Byte();
    dtByte ^= b;
    // v runs from 0 to 15: byte 0x35 is kind 5 with v 3, which passes strings[3].
    const int v = b >> 4;
    switch (b & 15) {
      case 0:
        args.emplace_back(v - 8);
        break;
      case 1:
        // v is never negative, so adding it to the minimum cannot overflow; the unsigned case
        // below subtracts from the maximum for the same reason.
        args.emplace_back(std::numeric_limits<int>::min() + v);
        break;
      case 2:
        args.emplace_back(static_cast<long long>(std::numeric_limits<long long>::min() + v));
        break;
      case 3:
        args.emplace_back(
            static_cast<unsigned long long>(std::numeric_limits<unsigned long long>::max() - v));
        break;
      case 4:
        args.emplace_back(doubles[v & 7]);
        break;
      case 5:
        args.emplace_back(strings[v % 5]);
        break;
      case 6:
        args.emplace_back(static_cast<char>('a' + v));
        break;
      case 7:
        args.emplace_back(v & 1 ? true : false);
        break;
      case 8:
        args.emplace_back(Currency::FromRaw(std::numeric_limits<std::int64_t>::min() + v));
        break;
      case 9:
        // An even v passes a null character pointer, an odd one real text.
        args.emplace_back(v & 1 ? "pchar" : static_cast<const char*>(nullptr));
        break;
      case 10:
        args.emplace_back(variants[v & 3]);
        break;
      case 11:
        args.emplace_back(static_cast<const void*>(&args));
        break;
      case 12:
        args.emplace_back(nullptr);
        break;
      case 13:
        args.emplace_back(static_cast<TObject*>(nullptr));
        break;
      default:
        // Kinds 14 and 15 both land here and give integers from 0 to 15000000.
        args.emplace_back(v * 1000000);
        break;
    }
  }
  fuzz::Accepts<EConvertError>([&] { Format(format, args.data(), args.size()); });
  // Eight stamps match the mask 7: argument bytes 0x35 and 0x11 XOR to 0x24, which picks
  // stamps[4]. Without arguments it is stamps[0].
  static const double stamps[] = {0.0, -693593.5, 2958465.99999999, 45000.123456, -1.25, 1e300, -0.0, 0.5};
  fuzz::Accepts<>([&] { FormatDateTime(format, TDateTime(stamps[dtByte & 7])); });
  return 0;
}
