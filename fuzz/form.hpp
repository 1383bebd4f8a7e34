// form.hpp: what the form fuzz targets share: the converters over strings, and a description of
// a binary form's values by which two binaries holding the same values compare equal.
#pragma once

#include <cstring>

#include "fuzz.hpp"
#include "system.classes.hpp"

namespace fuzz {

using namespace sys;
using namespace sys::classes;

inline String ToBinary(std::string_view AText) {
  TStringStream in(AText), out;
  ObjectTextToBinary(&in, &out);
  return out.DataString();
}

inline String ToText(std::string_view ABinary) {
  TStringStream in(ABinary), out;
  ObjectBinaryToText(&in, &out);
  return out.DataString();
}

// The values of a binary form, written out so that equal values give equal text whatever tags
// hold them: strings as UTF-16, integers as 64 bits, floats by value.
class TDescriber {
 public:
  explicit TDescriber(TReader& AReader) : FReader(AReader) {}

  String Run() {
    FReader.ReadSignature();
    int open = 0;
    do {
      TFilerFlags flags;
      int position = 0;
      FReader.ReadPrefix(flags, position);
      FOut += "object " + std::to_string(flags.Contains(ffInherited)) +
              // The text writes an inherited inline child as inherited, as the framework does.
              std::to_string(flags.Contains(ffInline) && !flags.Contains(ffInherited));
      if (flags.Contains(ffChildPos)) FOut += "[" + std::to_string(position) + "]";
      FOut += FReader.ReadStr() + ":" + FReader.ReadStr() + "\n";
      while (!FReader.EndOfList()) Property();
      FReader.ReadValue();
      ++open;
      while (open > 0 && FReader.EndOfList()) {
        FReader.ReadValue();
        FOut += "end\n";
        --open;
      }
    } while (open > 0);
    return FOut;
  }

 private:
  void Property() {
    FOut += FReader.ReadStr() + "=";
    Value();
    FOut += "\n";
  }

  void Value() {
    switch (FReader.NextValue()) {
      case vaList:
        FReader.ReadValue();
        FOut += "(";
        while (!FReader.EndOfList()) Value();
        FReader.ReadValue();
        FOut += ")";
        return;
      case vaInt8:
      case vaInt16:
      case vaInt32:
      case vaInt64:
        FOut += "i" + std::to_string(FReader.ReadInt64()) + " ";
        return;
      case vaQWord: {
        FReader.ReadValue();
        std::int64_t v = 0;
        FReader.Read(&v, 8);
        FOut += "i" + std::to_string(v) + " ";
        return;
      }
      case vaExtended:
      case vaSingle:
      case vaCurrency:
      case vaDate: {
        // By value: an x87 pseudo-denormal reads back in its canonical encoding.
        const TExtended80 x = FReader.ReadExtended();
        long double v = 0;
        std::memcpy(&v, x.Bytes, sizeof x.Bytes);
        char text[64];
        std::snprintf(text, sizeof text, "f%La ", v);
        FOut += text;
        return;
      }
      case vaString:
      case vaLString:
      case vaWString:
      case vaUString:
      case vaUTF8String: {
        const std::u16string v = FReader.ReadWideString();
        FOut += "s" + std::to_string(v.size()) + ":" +
                String(reinterpret_cast<const char*>(v.data()), v.size() * 2);
        return;
      }
      case vaBinary: {
        const TBytes v = FReader.ReadBinary();
        FOut += "b" + std::to_string(v.size()) + ":" + String(v.begin(), v.end());
        return;
      }
      case vaSet:
        FReader.ReadValue();
        FOut += "[";
        for (String name = FReader.ReadStr(); !name.empty(); name = FReader.ReadStr()) FOut += name + ",";
        FOut += "]";
        return;
      case vaCollection:
        FReader.ReadValue();
        FOut += "<";
        while (!FReader.EndOfList()) {
          const TValueType n = FReader.NextValue();
          if (n == vaInt8 || n == vaInt16 || n == vaInt32)
            FOut += "#" + std::to_string(FReader.ReadInteger());
          FReader.ReadListBegin();
          FOut += "item\n";
          while (!FReader.EndOfList()) Property();
          FReader.ReadListEnd();
          FOut += "end\n";
        }
        FReader.ReadValue();
        FOut += ">";
        return;
      default: {
        // True, False and nil are their own tags however a vaIdent spelled them.
        String ident = FReader.ReadIdent();
        for (const char* keyword : {"True", "False", "nil"})
          if (SameName(ident, keyword)) ident = keyword;
        FOut += "n" + ident + " ";
        return;
      }
    }
  }

  TReader& FReader;
  String FOut;
};

inline String Describe(const String& ABinary) {
  TStringStream in(ABinary);
  TReader reader(&in);
  return TDescriber(reader).Run();
}

}  // namespace fuzz
