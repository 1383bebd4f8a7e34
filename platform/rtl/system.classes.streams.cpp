// system.classes.streams.cpp: TStream and the memory, bytes, string and file streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system.classes.hpp"

namespace sys::classes {

KQ_CLASS_IMPL(TStream) {}
KQ_CLASS_IMPL(TMemoryStream) {}
KQ_CLASS_IMPL(TBytesStream) {}
KQ_CLASS_IMPL(TStringStream) {}
KQ_CLASS_IMPL(TFileStream) {}

namespace {
// Shared by the memory and file streams, so a failed seek raises the same error in both.
[[noreturn]] void RaiseSeekError() {
  throw EStreamError("Invalid stream operation");
}
}  // namespace

// --- TStream ---------------------------------------------------------------------------------

std::int64_t TStream::Size() {
  std::int64_t pos = Seek(0, soCurrent);
  std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// The default for streams of fixed size; those that can be resized override it.
void TStream::SetSize(std::int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

// Read may deliver less than asked, and here that is an error. Bytes that did arrive have already
// been consumed from the stream.
void TStream::ReadBuffer(void* ABuffer, std::int64_t ACount) {
  if (ACount < 0 || Read(ABuffer, ACount) != ACount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, std::int64_t ACount) {
  if (ACount < 0 || Write(ABuffer, ACount) != ACount) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream* ASource, std::int64_t ACount) {
  // Zero means the whole source from its start; any other count copies from the source's current
  // position.
  if (ACount == 0) {
    ASource->SetPosition(0);
    ACount = ASource->Size();
  }
  constexpr std::int64_t kChunk = 64 * 1024;
  std::vector<Byte> buffer(static_cast<std::size_t>(std::min(ACount, kChunk)));
  std::int64_t left = ACount;
  while (left > 0) {
    // The last round takes the remainder: 150000 bytes go as 65536, 65536 and 18928.
    std::int64_t n = std::min(left, kChunk);
    ASource->ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return ACount;
}

// --- TMemoryStream ---------------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* ABuffer, std::int64_t ACount) {
  // Limits the count to what is left: size 10, position 8 and a request for 5 give 2. A position
  // past the end makes the difference negative and yields 0. The inner max keeps the upper bound
  // from falling below the lower one, which clamp requires.
  std::int64_t n = std::clamp<std::int64_t>(Size() - FPosition, 0, std::max<std::int64_t>(ACount, 0));
  if (n > 0) std::memcpy(ABuffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  // The position may lie past the end, and the gap then becomes part of the stream: size 4,
  // position 10 and 3 bytes written give size 13.
  std::int64_t end = FPosition + ACount;
  if (end > Size()) {
    try {
      // Grow geometrically so that a stream written piece by piece stays linear.
      if (static_cast<std::size_t>(end) > FData.capacity())
        FData.reserve(std::max<std::size_t>(static_cast<std::size_t>(end), FData.capacity() * 2));
      FData.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
      throw EStreamError("Out of memory while expanding memory stream");
    }
  }
  // data() is fetched after the resize, since growing may have moved the storage. FPosition moves
  // last, so a failed expansion leaves it where it was.
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<std::size_t>(ACount));
  FPosition = end;
  return ACount;
}

// Seeking past the end is allowed and does not grow the data; only a write there does. With size
// 10, an offset of -3 from soEnd gives 7. A negative target raises before FPosition is touched.
std::int64_t TMemoryStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  std::int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : Size();
  if (base + AOffset < 0) RaiseSeekError();
  FPosition = base + AOffset;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0) RaiseSeekError();
  try {
    FData.resize(static_cast<std::size_t>(ANewSize));
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

// Replaces the whole content. The source is rewound first, so its current position does not
// matter, and this stream ends up at 0, ready to be read.
void TMemoryStream::LoadFromStream(TStream* AStream) {
  AStream->SetPosition(0);
  std::int64_t size = AStream->Size();
  SetSize(size);
  if (size > 0) AStream->ReadBuffer(FData.data(), size);
  FPosition = 0;
}

// Writes everything regardless of FPosition, which stays unchanged, at the target's current
// position.
void TMemoryStream::SaveToStream(TStream* AStream) const {
  if (!FData.empty()) AStream->WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

void TMemoryStream::LoadFromFile(const String& AFileName) {
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

void TMemoryStream::SaveToFile(const String& AFileName) const {
  // An existing file of that name is truncated. The handle closes when file leaves scope, also
  // when the write throws.
  TFileStream file(AFileName, fmCreate);
  SaveToStream(&file);
}

// Assigned in the body because FData is inherited and cannot appear in this initialiser list.
TBytesStream::TBytesStream(TBytes ABytes) {
  FData = std::move(ABytes);
}

TStringStream::TStringStream(std::string_view AString)
    : TBytesStream(TBytes(AString.begin(), AString.end())) {}

// Sizes the string with the same limits as Read, so near the end the result is shorter than ACount
// and has no padding.
String TStringStream::ReadString(std::int64_t ACount) {
  String result(static_cast<std::size_t>(
                    std::clamp<std::int64_t>(Size() - FPosition, 0, std::max<std::int64_t>(ACount, 0))),
                '\0');
  Read(result.data(), static_cast<std::int64_t>(result.size()));
  return result;
}

// --- TFileStream -----------------------------------------------------------------------------

TFileStream::TFileStream(const String& AFileName, std::uint16_t AMode) : FFileName(AFileName) {
  // Creation is tested before the access bits. It opens for both reading and writing, so a new
  // file can be read back through the same stream.
  bool create = (AMode & 0xFF00) == fmCreate;
  int flags = O_CLOEXEC;
  if (create)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else if ((AMode & 3) == fmOpenWrite)
    flags |= O_WRONLY;
  else if ((AMode & 3) == fmOpenReadWrite)
    flags |= O_RDWR;
  else
    flags |= O_RDONLY;
  // A signal can interrupt open before it finishes; that is no failure, so the call is repeated.
  do {
    FHandle = ::open(AFileName.c_str(), flags, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) {
    // The reason is taken before the message is built, because later calls may overwrite errno.
    String reason = std::strerror(errno);
    if (create) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + reason);
  }
  struct stat st {};
  // Opening a directory read-only succeeds on POSIX systems, so it has to be turned down here. The
  // handle is closed by hand because the destructor does not run when a constructor throws.
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    String reason = std::strerror(EISDIR);
    if (create) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + reason);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* ABuffer, std::int64_t ACount) {
  std::int64_t done = 0;
  auto* p = static_cast<char*>(ABuffer);
  // The system may return fewer bytes than asked before the end, so reading goes on until the
  // request is met. End of file and errors both stop the loop and show up as a short count, which
  // ReadBuffer turns into an exception.
  while (done < ACount) {
    ssize_t n = ::read(FHandle, p + done, static_cast<std::size_t>(ACount - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* ABuffer, std::int64_t ACount) {
  std::int64_t done = 0;
  const auto* p = static_cast<const char*>(ABuffer);
  // A partial write resumes at the first unwritten byte: if 4096 of 10000 bytes are accepted, the
  // next call offers the other 5904.
  while (done < ACount) {
    ssize_t n = ::write(FHandle, p + done, static_cast<std::size_t>(ACount - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  int whence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  // Descriptors that cannot seek, such as pipes, end up here as well.
  if (pos < 0) RaiseSeekError();
  return pos;
}

void TFileStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0)
    throw EStreamError("Stream size cannot be changed: " + String(std::strerror(errno)));
  // ftruncate does not move the file offset, so a position past the new end is brought back, as in
  // the memory stream.
  if (Position() > ANewSize) SetPosition(ANewSize);
}

}  // namespace sys::classes
