// system.classes.writer.cpp: TWriter, the writer of the binary form format.
#include <cstring>

#include "system.classes.filer.internal.hpp"
#include "system.classes.hpp"

namespace sys::classes {

KQ_CLASS_IMPL(TWriter) {}

TWriter::TWriter(TStream* AStream) : TFiler(AStream) {}

TWriter::~TWriter() {
  try {
    FlushBuffer();
  } catch (...) {
  }
}

void TWriter::FlushBuffer() {
  if (FBufPos == 0) return;
  std::size_t n = FBufPos;
  FBufPos = 0;
  FStream->WriteBuffer(FBuffer, static_cast<std::int64_t>(n));
}

void TWriter::Write(const void* ABuffer, std::int64_t ACount) {
  const auto* p = static_cast<const Byte*>(ABuffer);
  std::size_t n = static_cast<std::size_t>(ACount);
  if (FBufPos + n <= sizeof FBuffer) {
    std::memcpy(FBuffer + FBufPos, p, n);
    FBufPos += n;
    return;
  }
  FlushBuffer();
  if (n >= sizeof FBuffer) {
    FStream->WriteBuffer(p, ACount);
    return;
  }
  std::memcpy(FBuffer, p, n);
  FBufPos = n;
}

void TWriter::WriteSignature() {
  Write("TPF0", 4);
}

void TWriter::WritePrefix(TFilerFlags AFlags, int AChildPos) {
  if (AFlags.Empty()) return;
  Byte b = static_cast<Byte>(0xF0 | (AFlags.Bits() & 0x07));
  Write(&b, 1);
  if (AFlags.Contains(ffChildPos)) WriteInteger(AChildPos);
}

void TWriter::WriteValue(TValueType AValue) {
  Byte b = static_cast<Byte>(AValue);
  Write(&b, 1);
}

void TWriter::WriteStr(std::string_view AValue) {
  if (AValue.size() > 255)
    throw EWriteError("Name '" + String(AValue.substr(0, 32)) + "...' is longer than 255 bytes");
  Byte n = static_cast<Byte>(AValue.size());
  Write(&n, 1);
  Write(AValue.data(), static_cast<std::int64_t>(AValue.size()));
}

void TWriter::WriteInteger(std::int64_t AValue) {
  if (AValue >= INT8_MIN && AValue <= INT8_MAX) {
    WriteValue(vaInt8);
    auto v = static_cast<std::int8_t>(AValue);
    Write(&v, 1);
  } else if (AValue >= INT16_MIN && AValue <= INT16_MAX) {
    WriteValue(vaInt16);
    auto v = static_cast<std::int16_t>(AValue);
    Write(&v, 2);
  } else if (AValue >= INT32_MIN && AValue <= INT32_MAX) {
    WriteValue(vaInt32);
    auto v = static_cast<std::int32_t>(AValue);
    Write(&v, 4);
  } else {
    WriteValue(vaInt64);
    Write(&AValue, 8);
  }
}

void TWriter::WriteExtended(const TExtended80& AValue) {
  WriteValue(vaExtended);
  Write(AValue.Bytes, 10);
}

void TWriter::WriteNarrowString(std::string_view AValue) {
  if (AValue.size() <= 255) {
    WriteValue(vaString);
    Byte n = static_cast<Byte>(AValue.size());
    Write(&n, 1);
  } else {
    if (AValue.size() > UINT32_MAX) throw EWriteError("String too long for the form format");
    WriteValue(vaLString);
    auto n = static_cast<std::uint32_t>(AValue.size());
    Write(&n, 4);
  }
  Write(AValue.data(), static_cast<std::int64_t>(AValue.size()));
}

void TWriter::WriteWideString(std::u16string_view AValue) {
  if (AValue.size() > UINT32_MAX) throw EWriteError("String too long for the form format");
  WriteValue(vaWString);
  auto n = static_cast<std::uint32_t>(AValue.size());
  Write(&n, 4);
  Write(AValue.data(), static_cast<std::int64_t>(AValue.size()) * 2);
}

void TWriter::WriteString(std::string_view AValue) {
  std::u16string wide;
  if (detail::IsAscii(AValue) || !detail::Utf8ToUtf16(AValue, wide))
    WriteNarrowString(AValue);
  else
    WriteWideString(wide);
}

void TWriter::WriteIdent(std::string_view AValue) {
  if (SameName(AValue, "False"))
    WriteValue(vaFalse);
  else if (SameName(AValue, "True"))
    WriteValue(vaTrue);
  else if (SameName(AValue, "nil"))
    WriteValue(vaNil);
  else {
    WriteValue(vaIdent);
    WriteStr(AValue);
  }
}

void TWriter::WriteBinary(const void* AData, std::int64_t ACount) {
  if (ACount < 0 || ACount > UINT32_MAX) throw EWriteError("Binary value too long for the form format");
  WriteValue(vaBinary);
  auto n = static_cast<std::uint32_t>(ACount);
  Write(&n, 4);
  Write(AData, ACount);
}

void TWriter::DefineProperty(const String&, const TReaderProc&, const TWriterProc&, bool) {}
void TWriter::DefineBinaryProperty(const String&, const TStreamProc&, const TStreamProc&, bool) {}

}  // namespace sys::classes
