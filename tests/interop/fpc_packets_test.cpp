// Interoperability of XML data packets with Free Pascal's TBufDataset: a packet it writes with
// every field type it keeps loads here with the same values, and one we write loads there.
// Skipped when fpc is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "datasnap.dspacket.hpp"

namespace {

using namespace datasnap::dspacket;

#ifdef VELQ_BUFPACKET
// Path of the peer program from the build. Without the macro it is null, and SetUp skips the tests
// as it does for a missing file.
const char* const kBufPacket = VELQ_BUFPACKET;
#else
const char* const kBufPacket = nullptr;
#endif

// Gives each test a scratch directory for the packet files and for the peer's output. The process
// id in its name keeps concurrent test processes apart.
class FpcPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns from SetUp with FDir still empty, which TearDown takes as nothing to remove.
    if (!kBufPacket || !std::filesystem::exists(kBufPacket)) GTEST_SKIP() << "fpc is not installed";
    FDir = std::filesystem::temp_directory_path() / ("velq_packets_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override {
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
  }
  // Runs the peer in a UTF-8 locale (its Unicode conversions follow the locale); its output.
  std::string Peer(const std::string& AMode, const std::string& AFile) {
    const std::string out = (FDir / "out").string();
    // The order of the redirections matters: stdout goes to the file first and 2>&1 then sends
    // stderr to the same place, so error messages end up in the returned text.
    int rc = std::system(
        ("LC_ALL=C.UTF-8 " + std::string(kBufPacket) + " " + AMode + " " + AFile + " >" + out + " 2>&1")
            .c_str());
    std::ifstream f(out, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    // Not fatal: a failing peer is reported with its output, and the caller goes on with whatever
    // text there is.
    EXPECT_EQ(rc, 0) << s.str();
    return s.str();
  }
  std::filesystem::path FDir;
};

// Milliseconds since midnight. Ms(13, 14, 15, 16) is 47655 seconds, so 47655016; divided by the
// 86400000 of a day it gives about 0.5516, the fraction a date-time uses.
double Ms(int AHour, int AMin, int ASec, int AMs) {
  return ((AHour * 60 + AMin) * 60 + ASec) * 1000.0 + AMs;
}

TEST_F(FpcPackets, APacketTheyWriteLoadsHereWithTheSameValues) {
  const std::string file = (FDir / "theirs.xml").string();
  Peer("write", file);
  TDataPacket p;
  p.LoadFromFile(file);

  // Expected metadata in packet order. The row number here is the field index in the Get calls
  // below, so an entry inserted in the middle shifts all the later indexes.
  struct Column {
    const char* Name;
    TPacketFieldType Type;
    const char* SubType;
    int Width;
  } const columns[] = {
      {"s", pftString, "", 20},
      {"si", pftI2, "", 0},
      {"i", pftI4, "", 0},
      {"w", pftI4, "", 0},
      {"b", pftBoolean, "", 0},
      {"f", pftR8, "", 0},
      {"c", pftR8, "Money", 0},
      {"bcd", pftFixed, "", 4},
      {"d", pftDate, "", 0},
      {"t", pftTime, "", 0},
      {"dt", pftDateTime, "", 0},
      {"ai", pftI4, "Autoinc", 0},
      {"bl", pftBinHex, "Binary", 0},
      {"m", pftBinHex, "Text", 0},
      {"fc", pftString, "", 5},
      {"ws", pftWideString, "", 10},
      {"li", pftI8, "", 0},
      {"wm", pftBinHex, "WideText", 0},
      {"fmt", pftFixedFMT, "", 4},
  };
  // Has to be fatal, since the loop indexes the table by the packet's field count.
  ASSERT_EQ(p.FieldCount(), static_cast<int>(std::size(columns)));
  for (int i = 0; i < p.FieldCount(); ++i) {
    SCOPED_TRACE(columns[i].Name);
    EXPECT_EQ(p.Field(i).Name, columns[i].Name);
    EXPECT_EQ(p.Field(i).FieldType, columns[i].Type);
    EXPECT_EQ(p.Field(i).SubType, columns[i].SubType);
    EXPECT_EQ(p.Field(i).Width, columns[i].Width);
  }
  ASSERT_EQ(p.RowCount(), 2);
  EXPECT_EQ(p.GetString(0, 0), "héllo \"x\" <y> & z");
  EXPECT_EQ(p.GetInteger(0, 1), -5);
  EXPECT_EQ(p.GetInteger(0, 2), 123456);
  EXPECT_EQ(p.GetInteger(0, 3), 65535);
  EXPECT_TRUE(p.GetBoolean(0, 4));
  EXPECT_EQ(p.GetFloat(0, 5), 0.1);
  EXPECT_EQ(p.GetCurrency(0, 6), 123456);
  EXPECT_EQ(p.GetString(0, 7), "99.5");
  EXPECT_EQ(p.GetDateTime(0, 8), 45351.0);
  EXPECT_EQ(p.GetDateTime(0, 9), Ms(13, 14, 15, 16) / 86400000.0);
  // Whole days plus the fraction for 23:59:58.999, which is 86398999 ms or about 0.99999 of a day.
  // A reader that rounds to seconds or drops milliseconds fails here.
  EXPECT_EQ(p.GetDateTime(0, 10), 36525 + Ms(23, 59, 58, 999) / 86400000.0);
  EXPECT_EQ(p.GetInteger(0, 11), 1);
  const auto blob = p.GetBytes(0, 12);
  // The literal is split because a hex escape takes every hex digit that follows: "\x03abc" would
  // be read as one number.
  EXPECT_EQ(std::string(blob.begin(), blob.end()),
            "\x01\x02\x03"
            "abc");
  EXPECT_EQ(p.GetString(0, 13), "line1\r\nline2");
  EXPECT_EQ(p.GetString(0, 14), "ab");
  EXPECT_EQ(p.GetString(0, 15), "wíde");
  // Too large for 32 bits, so a value cut to an int would show.
  EXPECT_EQ(p.GetInteger(0, 16), -9000000000000);
  EXPECT_EQ(p.GetString(0, 17), "wide ✓");
  EXPECT_EQ(p.GetString(0, 18), "123.45");
  // The second row: an empty string is a value, everything but the auto-increment is null.
  EXPECT_EQ(p.GetString(1, 0), "");
  // Starts at 1 because field 0 holds the empty string checked above. Field 11 is the
  // auto-increment column, which has a value in this row too.
  for (int i = 1; i < p.FieldCount(); ++i) EXPECT_EQ(p.IsNull(1, i), i != 11) << columns[i].Name;
  EXPECT_EQ(p.RowState(0), rsInserted);
  // One entry for each of the two rows, in row order, both as insertions.
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{0, -1, rsInserted}, {1, -1, rsInserted}}));
  // The first row took 1, and after two rows the counter stands at 3.
  EXPECT_EQ(*p.FindParam("AUTOINCVALUE"), "3");
}

// TBufDataset reads dates with its locale's format settings and FIELD attributes only in lower
// case, so the framework's date texts and SUBTYPE do not reach it; the columns here are the ones
// whose meaning survives that.
TEST_F(FpcPackets, APacketWeWriteLoadsThere) {
  TDataPacket p;
  // Columns are added before any row, and the order of these calls fixes the field indexes used
  // below. A width of 0 is left for the types that are given none.
  auto add = [&](const char* AName, TPacketFieldType AType, int AWidth = 0) {
    TPacketField f;
    f.Name = AName;
    f.FieldType = AType;
    f.Width = AWidth;
    p.AddField(f);
  };
  add("Name", pftString, 30);
  add("Wide", pftWideString, 10);
  add("Small", pftI2);
  add("Int", pftI4);
  add("Large", pftI8);
  add("Flag", pftBoolean);
  add("Ratio", pftR8);
  add("Amount", pftFixed);
  p.AppendRow();
  // Mixes quotes, markup characters, a line break and non-ASCII letters, so both the XML escaping
  // and the encoding must hold for the text to arrive intact.
  p.SetString(0, 0, "Grüße \"q\" <&> a\r\nb");
  p.SetString(0, 1, "日本語");
  // The lowest 16-bit value, followed by the highest 32-bit value and one beyond 32 bits, so a
  // column written with too narrow a type shows up.
  p.SetInteger(0, 2, -32768);
  p.SetInteger(0, 3, 2147483647);
  p.SetInteger(0, 4, -9000000000000);
  p.SetBoolean(0, 5, false);
  p.SetFloat(0, 6, 0.1);
  p.SetString(0, 7, "-12.5");
  // In this row the name alone is set, to an empty string. The dump must tell it from the
  // untouched fields: "Name=" against "Wide=(null)".
  p.AppendRow();
  p.SetString(1, 0, "");
  // Both formats are saved under one file name and must give the same dump, so the expected text
  // does not depend on the encoding chosen.
  for (TDataPacketFormat format : {dfXML, dfXMLUTF8}) {
    const std::string file = (FDir / "ours.xml").string();
    p.SaveToFile(file, format);
    // The whole dump is compared as one string, which also fixes the order of fields and rows. The
    // peer prints the line break in Name as #13#10.
    EXPECT_EQ(Peer("dump", file),
              "field Name String 30\nfield Wide WideString 10\nfield Small Smallint 0\nfield Int Integer 0\n"
              "field Large Largeint 0\nfield Flag Boolean 0\nfield Ratio Float 0\nfield Amount BCD 0\n"
              "row\nName=Grüße \"q\" <&> "
              "a#13#10b\nWide=日本語\nSmall=-32768\nInt=2147483647\nLarge=-9000000000000\n"
              "Flag=False\nRatio=0.1\nAmount=-12.5\n"
              "row\nName=\nWide=(null)\nSmall=(null)\nInt=(null)\nLarge=(null)\nFlag=(null)\nRatio=(null)\n"
              "Amount=(null)\n")
        << sys::EnumTypeInfo<TDataPacketFormat>().NameOf(format);
  }
}

}  // namespace
