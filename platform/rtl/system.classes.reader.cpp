// system.classes.reader.cpp: TReader, the reader of the binary form format.
#include <algorithm>
#include <cstring>

#include "system.classes.filer.internal.hpp"
#include "system.classes.hpp"

namespace sys::classes {

KQ_CLASS_IMPL(TReader) {}

namespace {
const char* const kInvalidPropertyValue = "Invalid property value";
}

TReader::TReader(TStream* AStream) : TFiler(AStream) {
  std::int64_t left = AStream->Size() - AStream->Position();
  FStreamLeft = left > 0 ? left : 0;
}

TReader::~TReader() {
  // Unread look-ahead goes back to the stream, so that what follows the form can be read.
  if (FBufEnd > FBufPos) {
    try {
      FStream->Seek(-static_cast<std::int64_t>(FBufEnd - FBufPos), soCurrent);
    } catch (...) {
    }
  }
}

void TReader::Fill(std::int64_t ANeeded) {
  if (static_cast<std::int64_t>(FBufEnd - FBufPos) >= ANeeded) return;
  if (BytesLeft() < ANeeded) throw EReadError("Stream read error");
  std::size_t kept = FBufEnd - FBufPos;
  std::memmove(FBuffer, FBuffer + FBufPos, kept);
  FBufPos = 0;
  FBufEnd = kept;
  std::int64_t chunk = std::min<std::int64_t>(FStreamLeft, static_cast<std::int64_t>(sizeof FBuffer - kept));
  FStream->ReadBuffer(FBuffer + kept, chunk);
  FBufEnd += static_cast<std::size_t>(chunk);
  FStreamLeft -= chunk;
}

Byte TReader::ReadByte() {
  if (FBufPos == FBufEnd) Fill(1);
  return FBuffer[FBufPos++];
}

void TReader::Read(void* ABuffer, std::int64_t ACount) {
  if (ACount < 0 || BytesLeft() < ACount) throw EReadError("Stream read error");
  auto* out = static_cast<Byte*>(ABuffer);
  std::size_t inBuffer = std::min<std::size_t>(FBufEnd - FBufPos, static_cast<std::size_t>(ACount));
  std::memcpy(out, FBuffer + FBufPos, inBuffer);
  FBufPos += inBuffer;
  std::int64_t rest = ACount - static_cast<std::int64_t>(inBuffer);
  if (rest == 0) return;
  if (rest >= static_cast<std::int64_t>(sizeof FBuffer)) {
    FStream->ReadBuffer(out + inBuffer, rest);
    FStreamLeft -= rest;
    return;
  }
  Fill(rest);
  std::memcpy(out + inBuffer, FBuffer + FBufPos, static_cast<std::size_t>(rest));
  FBufPos += static_cast<std::size_t>(rest);
}

void TReader::SkipBytes(std::int64_t ACount) {
  if (ACount < 0 || BytesLeft() < ACount) throw EReadError("Stream read error");
  std::size_t inBuffer = std::min<std::size_t>(FBufEnd - FBufPos, static_cast<std::size_t>(ACount));
  FBufPos += inBuffer;
  std::int64_t rest = ACount - static_cast<std::int64_t>(inBuffer);
  if (rest > 0) {
    FStream->Seek(rest, soCurrent);
    FStreamLeft -= rest;
  }
}

// A 32-bit count of units; checked against the bytes the stream still holds.
std::uint32_t TReader::ReadCount(std::int64_t AUnitSize) {
  std::uint32_t n = 0;
  Read(&n, 4);
  if (static_cast<std::int64_t>(n) * AUnitSize > BytesLeft()) throw EReadError("Stream read error");
  return n;
}

void TReader::PropValueError() const {
  throw EReadError(kInvalidPropertyValue);
}

void TReader::ReadSignature() {
  char sig[4];
  if (BytesLeft() < 4) throw EReadError("Invalid stream format");
  Read(sig, 4);
  if (std::memcmp(sig, "TPF0", 4) != 0) throw EReadError("Invalid stream format");
}

void TReader::ReadPrefix(TFilerFlags& AFlags, int& AChildPos) {
  AFlags = {};
  AChildPos = 0;
  if (NextValue() == vaNull) return;  // never a prefix: the class name follows
  Fill(1);
  Byte b = FBuffer[FBufPos];
  if ((b & 0xF0) != 0xF0) return;
  ++FBufPos;
  AFlags = TFilerFlags::FromBits(b & 0x07);
  if (AFlags.Contains(ffChildPos)) {
    std::int64_t pos = ReadInt64();
    if (pos < INT32_MIN || pos > INT32_MAX) PropValueError();
    AChildPos = static_cast<int>(pos);
  }
}

TValueType TReader::ReadValue() {
  Byte b = ReadByte();
  if (b > vaQWord) throw EReadError(kInvalidPropertyValue);
  return static_cast<TValueType>(b);
}

TValueType TReader::NextValue() {
  Fill(1);
  Byte b = FBuffer[FBufPos];
  // Prefix bytes and anything else outside the tags read as "something", never as vaNull.
  return b > vaQWord ? vaList : static_cast<TValueType>(b);
}

void TReader::ReadListBegin() {
  if (ReadValue() != vaList) PropValueError();
}

void TReader::ReadListEnd() {
  if (ReadValue() != vaNull) PropValueError();
}

String TReader::ReadStr() {
  Byte n = ReadByte();
  String s(n, '\0');
  Read(s.data(), n);
  return s;
}

std::int64_t TReader::ReadInt64() {
  switch (ReadValue()) {
    case vaInt8: {
      std::int8_t v;
      Read(&v, 1);
      return v;
    }
    case vaInt16: {
      std::int16_t v;
      Read(&v, 2);
      return v;
    }
    case vaInt32: {
      std::int32_t v;
      Read(&v, 4);
      return v;
    }
    case vaInt64: {
      std::int64_t v;
      Read(&v, 8);
      return v;
    }
    default:
      PropValueError();
  }
}

std::int32_t TReader::ReadInteger() {
  std::int64_t v = ReadInt64();
  if (v < INT32_MIN || v > INT32_MAX) PropValueError();
  return static_cast<std::int32_t>(v);
}

TExtended80 TReader::ReadExtended() {
  TValueType t = NextValue();
  if (t == vaInt8 || t == vaInt16 || t == vaInt32 || t == vaInt64)
    return DoubleToExtended(static_cast<double>(ReadInt64()));
  ReadValue();
  switch (t) {
    case vaExtended: {
      TExtended80 e;
      Read(e.Bytes, 10);
      return e;
    }
    case vaSingle: {
      float f;
      Read(&f, 4);
      return DoubleToExtended(f);
    }
    case vaDate: {
      double d;
      Read(&d, 8);
      return DoubleToExtended(d);
    }
    case vaCurrency: {
      std::int64_t c;
      Read(&c, 8);
      long double v = static_cast<long double>(c) / 10000.0L;
      TExtended80 e;
      std::memcpy(e.Bytes, &v, 10);
      return e;
    }
    default:
      PropValueError();
  }
}

double TReader::ReadFloat() {
  return ExtendedToDouble(ReadExtended());
}

bool TReader::ReadBoolean() {
  TValueType t = ReadValue();
  if (t == vaTrue) return true;
  if (t == vaFalse) return false;
  PropValueError();
}

std::u16string TReader::ReadWideString(TValueType* AType) {
  TValueType t = ReadValue();
  if (AType) *AType = t;
  std::u16string result;
  switch (t) {
    case vaString:
    case vaLString:
    case vaUTF8String: {
      std::uint32_t n = 0;
      if (t == vaString)
        n = ReadByte();
      else
        n = ReadCount(1);
      String bytes(n, '\0');
      Read(bytes.data(), n);
      if (!detail::Utf8ToUtf16(bytes, result)) {
        if (t == vaUTF8String) throw EReadError("Invalid UTF-8 string");
        result.assign(bytes.begin(), bytes.end());  // not UTF-8: one code unit per byte
        for (std::size_t i = 0; i < bytes.size(); ++i) result[i] = static_cast<unsigned char>(bytes[i]);
      }
      return result;
    }
    case vaWString:
    case vaUString: {
      std::uint32_t n = ReadCount(2);
      result.resize(n);
      Read(result.data(), static_cast<std::int64_t>(n) * 2);
      return result;
    }
    default:
      PropValueError();
  }
}

String TReader::ReadString() {
  TValueType t = NextValue();
  if (t == vaString || t == vaLString || t == vaUTF8String) {
    ReadValue();
    std::uint32_t n = t == vaString ? ReadByte() : ReadCount(1);
    String s(n, '\0');
    Read(s.data(), n);
    return s;
  }
  std::u16string w = ReadWideString();
  String s;
  if (!detail::Utf16ToUtf8(w, s)) throw EReadError("Invalid UTF-16 string");
  return s;
}

String TReader::ReadIdent() {
  switch (ReadValue()) {
    case vaIdent:
      return ReadStr();
    case vaFalse:
      return "False";
    case vaTrue:
      return "True";
    case vaNil:
      return "nil";
    case vaNull:
      return "Null";
    default:
      PropValueError();
  }
}

TBytes TReader::ReadBinary() {
  if (ReadValue() != vaBinary) PropValueError();
  std::uint32_t n = ReadCount(1);
  TBytes b(n);
  Read(b.data(), n);
  return b;
}

void TReader::SkipValue() {
  SkipNested(0);
}

void TReader::SkipNested(int ADepth) {
  if (ADepth > FMaxDepth) throw EReadError("Form nesting too deep");
  switch (ReadValue()) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
      return;
    case vaList:
      while (!EndOfList()) SkipNested(ADepth + 1);
      ReadValue();
      return;
    case vaInt8:
      return SkipBytes(1);
    case vaInt16:
      return SkipBytes(2);
    case vaInt32:
    case vaSingle:
      return SkipBytes(4);
    case vaInt64:
    case vaCurrency:
    case vaDate:
    case vaQWord:
      return SkipBytes(8);
    case vaExtended:
      return SkipBytes(10);
    case vaString:
    case vaIdent:
      return SkipBytes(ReadByte());
    case vaLString:
    case vaUTF8String:
    case vaBinary:
      return SkipBytes(ReadCount(1));
    case vaWString:
    case vaUString:
      return SkipBytes(static_cast<std::int64_t>(ReadCount(2)) * 2);
    case vaSet:
      while (!ReadStr().empty()) {
      }
      return;
    case vaCollection:
      while (!EndOfList()) {
        TValueType t = NextValue();
        if (t == vaInt8 || t == vaInt16 || t == vaInt32) ReadInteger();
        ReadListBegin();
        while (!EndOfList()) {
          ReadStr();
          SkipNested(ADepth + 1);
        }
        ReadListEnd();
      }
      ReadValue();
      return;
  }
}

void TReader::DefineProperty(const String&, const TReaderProc&, const TWriterProc&, bool) {}
void TReader::DefineBinaryProperty(const String&, const TStreamProc&, const TStreamProc&, bool) {}

}  // namespace sys::classes
