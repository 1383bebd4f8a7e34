// velqhost packet show/convert/check on the command line: output, formats and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Packet XML is written into a temporary folder, the velqhost program is run on it through the
// shell, and its exit code, standard output and standard error are compared with fixed texts. The
// tests share one sample packet or make their own, and each starts with an empty folder that is
// removed again afterwards. Run overwrites FOut and FErr, so a test has to check one run's output
// before it starts the next. A conversion test chains its runs: the file one command writes is the
// input of a later one.
class PacketCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart; tests of one process use
    // the same name one after another, which works because TearDown removes the folder in between.
    FDir = std::filesystem::temp_directory_path() / ("velq_packet_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string File(const char* AName, const std::string& AContent) {
    auto path = FDir / AName;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before velqhost is started with the returned path. Binary mode keeps line ends and non-ASCII
    // bytes as given.
    std::ofstream(path, std::ios::binary) << AContent;
    return path.string();
  }
  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string Read(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  int Run(const std::string& AArgs) {
    std::string out = (FDir / "stdout").string(), err = (FDir / "stderr").string();
    // The shell splits AArgs into words, so paths put into it must hold no spaces or shell
    // characters.
    int status = std::system((std::string(VELQHOST) + " " + AArgs + " >" + out + " 2>" + err).c_str());
    FOut = Read(out);
    FErr = Read(err);
    // Anything but a normal exit becomes -1, which cannot be mistaken for a real exit code (0 to
    // 255).
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::path FDir;
  std::string FOut, FErr;
};

const char* const kPacket =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>\n"
    "<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/>\n"
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"10\"/>\n"
    "</FIELDS><PARAMS LCID=\"1033\" CHANGE_LOG=\"3 0 4\"/></METADATA>\n<ROWDATA>\n"
    "<ROW ID=\"1\" Name=\"a&#009;b\"/>\n<ROW ID=\"2\"/>\n<ROW RowState=\"4\" ID=\"3\" Name=\"&#233;\"/>\n"
    "</ROWDATA></DATAPACKET>\n";

TEST_F(PacketCommands, ShowPrintsMetadataAndRows) {
  const std::string in = File("p.xml", kPacket);
  // With --rows 2 the third row is only counted: the total stays "rows: 3" and the last line
  // reports 3 - 2 = 1 more.
  ASSERT_EQ(Run("packet show " + in + " --rows 2"), 0) << FErr;
  // The tab inside Name comes out as a backslash and t, so that real tabs only separate columns. A
  // missing attribute shows as (null), a missing RowState as 0, and the three numbers of
  // CHANGE_LOG count as one change instead of being listed as a param.
  EXPECT_EQ(FOut,
            "fields: 2\n  ID\ti4\trequired\n  Name\tstring\tWIDTH=10\nparam: LCID=1033\nchanges: 1\nrows: 3\n"
            "#\tRowState\tID\tName\n1\t0\t1\ta\\tb\n2\t0\t2\t(null)\n... 1 more rows\n");
}

// An error packet from a provider: the failed change, its message and the source's current row;
// dataset parameters too.
TEST_F(PacketCommands, ShowPrintsErrorPacketsAndDataSetParams) {
  // Two fields have a fieldname that differs from their attrname. The rows carry their values
  // under the attrname (_DeltaRow), while show is expected to head the columns with the fieldname
  // (@DeltaRow).
  const std::string in =
      File("e.xml",
           "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>\n"
           "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>\n"
           "<FIELD fieldname=\"@ErrorMessage\" attrname=\"_ErrorMessage\" fieldtype=\"bin.hex\" "
           "SUBTYPE=\"Text\"/>\n"
           "<FIELD fieldname=\"@DeltaRow\" attrname=\"_DeltaRow\" fieldtype=\"i4\"/>\n"
           "</FIELDS><PARAMS><PARAM Name=\"Total\" fieldtype=\"r8\" SUBTYPE=\"Money\" ParamType=\"2\" "
           "Value=\"12.5\"/></PARAMS></METADATA>\n<ROWDATA>\n"
           "<ROW RowState=\"2\" ID=\"3\" _ErrorMessage=\"Record not found\" _DeltaRow=\"1\"/>\n"
           "<ROW ID=\"3\" _DeltaRow=\"1\"/>\n</ROWDATA></DATAPACKET>\n");
  ASSERT_EQ(Run("packet show " + in), 0) << FErr;
  // ParamType 2 is spelled ptOutput, a packet without CHANGE_LOG has 0 changes, and without --rows
  // both rows are printed.
  EXPECT_EQ(FOut,
            "fields: 3\n  ID\ti4\n  @ErrorMessage\tbin.hex Text\n  @DeltaRow\ti4\n"
            "dataset param: Total\tr8 Money\tptOutput\t12.5\nchanges: 0\nrows: 2\n"
            "#\tRowState\tID\t@ErrorMessage\t@DeltaRow\n1\t2\t3\tRecord not found\t1\n"
            "2\t0\t3\t(null)\t1\n");
}

TEST_F(PacketCommands, ConvertGoesThroughBinaryAndBack) {
  const std::string in = File("p.xml", kPacket), bin = (FDir / "p.cds").string(),
                    back = (FDir / "q.xml").string();
  // Without --to the conversion goes to the other format: XML becomes binary here, recognised by
  // its first four bytes, and the binary becomes XML below.
  ASSERT_EQ(Run("packet convert " + in + " " + bin), 0) << FErr;
  EXPECT_EQ(Read(bin).substr(0, 4), "VQDP");
  ASSERT_EQ(Run("packet convert " + bin + " " + back), 0) << FErr;
  // 55 is the length of the expected declaration, so only the start of the file is compared.
  EXPECT_EQ(Read(back).substr(0, 55), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  // The input spelled this letter as the reference &#233;; after the round trip it is the two
  // UTF-8 bytes C3 A9, and RowState is kept.
  EXPECT_NE(Read(back).find("<ROW RowState=\"4\" ID=\"3\" Name=\"\xC3\xA9\"/>"), std::string::npos);
  // Asking for xml by name writes the same letter as a character reference, unlike the default
  // above, which writes UTF-8.
  ASSERT_EQ(Run("packet convert --to xml " + bin + " " + back), 0) << FErr;
  EXPECT_NE(Read(back).find("Name=\"&#233;\""), std::string::npos);
  // The field, row and change counts of the original packet must have survived both formats.
  EXPECT_EQ(Run("packet check " + back), 0);
  EXPECT_EQ(FOut, back + ": OK (2 fields, 3 rows, 1 changes)\n");
}

TEST_F(PacketCommands, FaultsGiveTheErrorAndExitCodeOne) {
  std::string bad = kPacket;
  bad.replace(bad.find("ID=\"2\""), 6, "ID=\"x\"");
  const std::string in = File("bad.xml", bad), out = (FDir / "out.cds").string();
  EXPECT_EQ(Run("packet check " + in), 1);
  EXPECT_EQ(FErr, in + ": EDataPacketError: Invalid data packet: line 8: ROW 2, field 'ID': 'x' is not a "
                       "valid i4 value\n");
  EXPECT_EQ(Run("packet convert " + in + " " + out), 1);
  // A conversion that fails must not leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(Run("packet show " + (FDir / "missing.xml").string()), 1);
  EXPECT_NE(FErr.find("EFOpenError: Cannot open file"), std::string::npos);
  // For a format that --to does not know, only a non-zero code is required, not a particular one.
  EXPECT_NE(Run("packet convert --to json " + in + " " + out), 0);
}

}  // namespace
