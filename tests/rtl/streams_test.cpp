// Streams: memory, bytes, string and file streams, and the errors of short transfers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

// Only E and types derived from it are caught. Another exception leaves through the test body and
// fails the test there, and a call that raises nothing returns a text that matches none of the
// expected messages.
template <class E>
String MessageOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no exception)";
}

class FileStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and other tests out of this directory,
    // so TearDown can remove the whole tree.
    FDir = std::filesystem::temp_directory_path() /
           ("velq_streams_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  String Path(const char* AName) const { return (FDir / AName).string(); }
  std::filesystem::path FDir;
};

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream s;
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Position(), 11);
  EXPECT_EQ(s.Seek(-5, soEnd), 6);
  // Zeroed so that the five bytes read, 6 to 10, are followed by a terminator for EXPECT_STREQ.
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 5);  // only what is there
  EXPECT_STREQ(buf, "world");
  s.SetPosition(20);  // past the end: a write fills the gap
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 21);
  // The gap runs from byte 11 to byte 19 and must read as zeros.
  EXPECT_EQ(s.Memory()[15], 0);
  // Shrinking pulls the position back from 21 to 5. Six bytes further back would be -1, which Seek
  // refuses.
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_THROW(s.Seek(-6, soCurrent), EStreamError);
}

TEST(Streams, ShortTransfersRaiseTheFrameworksErrors) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[4];
  // From position 1 only two of the three bytes asked for are left.
  EXPECT_EQ(MessageOf<EReadError>([&] { s.ReadBuffer(buf, 3); }), "Stream read error");
  TFileStream* f = nullptr;
  TOwned<TFileStream> ro(f = new TFileStream("/dev/null", fmOpenRead));
  EXPECT_EQ(MessageOf<EWriteError>([&] { ro->WriteBuffer("x", 1); }), "Stream write error");
}

TEST(Streams, CopyFromCopiesACountOrEverything) {
  TStringStream src("0123456789");
  src.SetPosition(2);
  TMemoryStream dst;
  // A positive count copies from the source's current position, here bytes 2 to 4, and leaves src
  // at 5.
  EXPECT_EQ(dst.CopyFrom(&src, 3), 3);
  EXPECT_EQ(String(reinterpret_cast<const char*>(dst.Memory()), 3), "234");
  TStringStream all;
  // A count of 0 takes the whole source from its start, although src stands at 5.
  EXPECT_EQ(all.CopyFrom(&src, 0), 10);
  EXPECT_EQ(all.DataString(), "0123456789");
  EXPECT_THROW(all.CopyFrom(&src, 1), EReadError);  // src is at its end
}

TEST(Streams, BytesAndStringStreamsHoldTheirData) {
  TBytesStream b(TBytes{1, 2, 3});
  EXPECT_EQ(b.Size(), 3);
  EXPECT_EQ(b.Position(), 0);
  // The stream starts at position 0, so without this seek the write would replace the first byte.
  b.Seek(0, soEnd);
  Byte four = 4;
  b.WriteBuffer(&four, 1);
  EXPECT_EQ(b.Bytes(), (TBytes{1, 2, 3, 4}));
  TStringStream s("abc");
  EXPECT_EQ(s.ReadString(2), "ab");
  // Asking for more than is left returns the rest. The position is then at the end, so the next
  // write appends.
  EXPECT_EQ(s.ReadString(5), "c");
  s.WriteString("de");
  EXPECT_EQ(s.DataString(), "abcde");
}

TEST_F(FileStreams, FileStreamModes) {
  String name = Path("a.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abcdef", 6);
  }
  {
    TFileStream f(name, fmOpenReadWrite);
    EXPECT_EQ(f.Size(), 6);
    f.Seek(2, soBeginning);
    f.WriteBuffer("XY", 2);
    // The write turned abcdef into abXYef; cutting it to five bytes drops the f.
    f.SetSize(5);
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(String(reinterpret_cast<const char*>(m.Memory()), 5), "abXYe");
  {
    TFileStream f(name, fmOpenWrite);
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0);  // opened for writing only
  }
  {
    TFileStream f(name, fmCreate);  // truncates
    EXPECT_EQ(f.Size(), 0);
  }
}

TEST_F(FileStreams, FileStreamErrorsNameTheFileAndTheReason) {
  String missing = Path("missing.txt");
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream f(missing, fmOpenRead); }),
            "Cannot open file \"" + missing + "\". No such file or directory");
  String bad = Path("no/such/dir.txt");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream f(bad, fmCreate); }),
            "Cannot create file \"" + bad + "\". No such file or directory");
  // On POSIX systems a plain open for reading accepts a directory, so the stream has to detect
  // this case by itself.
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream f(FDir.string(), fmOpenRead); }),
            "Cannot open file \"" + FDir.string() + "\". Is a directory");
}

}  // namespace
