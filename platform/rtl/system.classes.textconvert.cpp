// system.classes.textconvert.cpp: conversion of forms between the text format and the binary
// format, writing the canonical text other tools of the framework write.
#include <cstring>

#include "system.classes.filer.internal.hpp"
#include "system.classes.hpp"

namespace sys::classes {

namespace {

// The nesting of lists and collections inside one property value.
constexpr int kMaxValueDepth = 1000;
// Objects inside objects; the converters keep their own stack, so this only bounds memory.
constexpr int kMaxObjectDepth = 1000000;

// These three words open an object, so in an object's body they end the property list just as
// "end" does.
bool IsObjectKeyword(const TParser& AParser) {
  return AParser.TokenSymbolIs("object") || AParser.TokenSymbolIs("inherited") ||
         AParser.TokenSymbolIs("inline");
}

// --- text to binary ------------------------------------------------------------------------

class TTextToBinary {
 public:
  TTextToBinary(TParser& AParser, TWriter& AWriter, std::vector<std::pair<std::int64_t, int>>* ALines)
      : FParser(AParser), FWriter(AWriter), FLines(ALines) {}

  // Walks the object tree with a counter instead of recursion, so deep nesting cannot exhaust the
  // call stack. Each round writes one header with its properties, then either starts a child or
  // closes objects until a sibling's header or the end of the root.
  void Convert() {
    FWriter.WriteSignature();
    int depth = 0;
    for (;;) {
      ConvertHeader();
      while (!FParser.TokenSymbolIs("end") && !IsObjectKeyword(FParser)) ConvertProperty();
      // Ends the property list. The child list that follows gets its own end mark when "end" is
      // read, so an object without children is written with two marks in a row.
      FWriter.WriteListEnd();
      ++depth;
      for (;;) {
        if (IsObjectKeyword(FParser)) {
          // depth counts the objects still open, so this refuses the header that would go beyond
          // the limit before it is read.
          if (depth >= kMaxObjectDepth) FParser.Error("Objects nested too deep");
          break;
        }
        // A plain word here is most likely a property placed after a child object, which the
        // binary layout has no room for, so the message says so.
        if (FParser.Token() == TParser::toSymbol && !FParser.TokenSymbolIs("end"))
          FParser.Error("'end' expected, not '" + FParser.TokenString() +
                        "' (properties come before child objects)");
        FParser.CheckTokenSymbol("end");
        FWriter.WriteListEnd();
        FParser.NextToken();
        if (--depth == 0) {
          if (FParser.Token() != TParser::toEOF) FParser.Error("Text after the end of the root object");
          return;
        }
      }
    }
  }

 private:
  // The binary about to be written comes from the current token's line.
  void NoteLine() {
    // Pairs a position in the binary with a source line. Nothing is collected when the caller
    // passed no list.
    if (FLines) FLines->emplace_back(FWriter.Position(), FParser.SourceLine());
  }

  // Reads a header such as "object Button1: TButton [3]". The first word is taken as the class
  // name until a ':' shows that it was the object's name, so "object TButton" gives a nameless
  // object.
  void ConvertHeader() {
    if (!IsObjectKeyword(FParser)) FParser.Error("'object' expected");
    NoteLine();
    TFilerFlags flags;
    if (FParser.TokenSymbolIs("inherited"))
      flags.Include(ffInherited);
    else if (FParser.TokenSymbolIs("inline"))
      flags.Include(ffInline);
    FParser.NextToken();
    FParser.CheckToken(TParser::toSymbol);
    String className = FParser.TokenString(), objectName;
    // Kept because the parser has moved on, perhaps to another line, by the time the length is
    // checked.
    int classLine = FParser.SourceLine();
    FParser.NextToken();
    int position = 0;
    if (FParser.Token() == ':') {
      FParser.NextToken();
      FParser.CheckToken(TParser::toSymbol);
      objectName = className;
      className = FParser.TokenString();
      classLine = FParser.SourceLine();
      FParser.NextToken();
    }
    // Also after a lone class name: a nameless child may have a position, as the binary says.
    if (FParser.Token() == '[') {
      FParser.NextToken();
      FParser.CheckToken(TParser::toInteger);
      std::int64_t v = FParser.TokenInt();
      // TokenInt yields 64 bits while the prefix takes an int, so the range is checked before the
      // cast can cut the value.
      if (v < INT32_MIN || v > INT32_MAX) FParser.Error("Invalid child position " + FParser.TokenString());
      position = static_cast<int>(v);
      flags.Include(ffChildPos);
      FParser.NextToken();
      FParser.CheckToken(']');
      FParser.NextToken();
    }
    // A class name's length byte of $F0 or more would read back as a component's prefix byte.
    if (className.size() >= 0xF0)
      throw EParserError("Class name " + className.substr(0, 32) + "... is longer than 239 bytes on line " +
                         std::to_string(classLine));
    // The order is fixed by the reading side: prefix, class name, object name, although the text
    // puts the object name first.
    FWriter.WritePrefix(flags, position);
    WriteName(className);
    WriteName(objectName);
  }

  // The binary format cannot hold the name; it is never cut.
  [[noreturn]] void NameTooLong(const String& AName, int ALine) const {
    throw EWriteError("Name " + AName.substr(0, 32) + "... is longer than 255 bytes on line " +
                      std::to_string(ALine));
  }

  // For names written as soon as they are read: the line reported is that of the parser's current
  // token.
  void WriteName(const String& AName) {
    if (AName.size() > 255) NameTooLong(AName, FParser.SourceLine());
    FWriter.WriteStr(AName);
  }

  // Joins the parts of a dotted name into one string, so "Font.Name = 'x'" is stored under the
  // single name "Font.Name".
  void ConvertProperty() {
    // Tested first so that text ending too early is reported as a missing "end" and not as a
    // missing property name.
    if (FParser.Token() == TParser::toEOF) FParser.Error("'end' expected");
    FParser.CheckToken(TParser::toSymbol);
    NoteLine();
    String name = FParser.TokenString();
    FParser.NextToken();
    while (FParser.Token() == '.') {
      FParser.NextToken();
      FParser.CheckToken(TParser::toSymbol);
      name += '.';
      name += FParser.TokenString();
      FParser.NextToken();
    }
    WriteName(name);
    FParser.CheckToken('=');
    FParser.NextToken();
    ConvertValue(0);
  }

  // Writes one value and leaves the parser on the token after it, which the surrounding loops rely
  // on. Recursion happens only for lists and collection items, each one level deeper, and the
  // depth limit protects the call stack.
  void ConvertValue(int ADepth) {
    if (ADepth > kMaxValueDepth) FParser.Error("Values nested too deep");
    switch (FParser.Token()) {
      case TParser::toInteger:
        FWriter.WriteInteger(FParser.TokenInt());
        FParser.NextToken();
        return;
      case TParser::toFloat:
        FWriter.WriteExtended(FParser.TokenFloat());
        FParser.NextToken();
        return;
      case TParser::toString:
      case TParser::toWString:
        ConvertString();
        return;
      case TParser::toSymbol: {
        // Taken before the identifier is read, since reading it moves the parser past the value,
        // and no NextToken follows here.
        int line = FParser.SourceLine();
        String ident = FParser.TokenComponentIdent();
        if (ident.size() > 255) NameTooLong(ident, line);
        FWriter.WriteIdent(ident);
        return;
      }
      case '[':
        FParser.NextToken();
        FWriter.WriteValue(vaSet);
        if (FParser.Token() != ']') {
          for (;;) {
            // Checked at the start of each round, so a comma has to be followed by a name and
            // "[a,]" is refused.
            FParser.CheckToken(TParser::toSymbol);
            WriteName(FParser.TokenString());
            FParser.NextToken();
            if (FParser.Token() == ']') break;
            FParser.CheckToken(',');
            FParser.NextToken();
          }
        }
        // The empty name ends the set, and the reader stops at it: "[a, b]" becomes vaSet, "a",
        // "b", "". An empty set is vaSet and "" alone.
        FWriter.WriteStr("");
        FParser.NextToken();
        return;
      case '(':
        FParser.NextToken();
        FWriter.WriteListBegin();
        while (FParser.Token() != ')') {
          // A list that is never closed is reported as a missing ')' instead of an invalid value.
          if (FParser.Token() == TParser::toEOF) FParser.CheckToken(')');
          ConvertValue(ADepth + 1);
        }
        FWriter.WriteListEnd();
        FParser.NextToken();
        return;
      case '<':
        FParser.NextToken();
        // A collection is a series of items, each an optional ordinal and a property list with its
        // own end mark, followed by one more end mark for the collection itself.
        FWriter.WriteValue(vaCollection);
        while (FParser.Token() != '>') {
          FParser.CheckTokenSymbol("item");
          FParser.NextToken();
          if (FParser.Token() == '[') {  // the item's ordinal
            FParser.NextToken();
            FParser.CheckToken(TParser::toInteger);
            const std::int64_t v = FParser.TokenInt();
            // The binary reader below accepts an ordinal only as an 8, 16 or 32 bit integer, so
            // anything wider is refused here.
            if (v < INT32_MIN || v > INT32_MAX)
              FParser.Error("Invalid item ordinal " + FParser.TokenString());
            FWriter.WriteInteger(v);
            FParser.NextToken();
            FParser.CheckToken(']');
            FParser.NextToken();
          }
          FWriter.WriteListBegin();
          while (!FParser.TokenSymbolIs("end")) {
            // Anything that is neither a property name nor "end" is reported as a missing "end",
            // end of text included. Unlike in an object's body, the words that open an object are
            // accepted as property names here.
            if (FParser.Token() != TParser::toSymbol) FParser.CheckTokenSymbol("end");
            String name = FParser.TokenString();
            FParser.NextToken();
            while (FParser.Token() == '.') {
              FParser.NextToken();
              FParser.CheckToken(TParser::toSymbol);
              name += '.' + FParser.TokenString();
              FParser.NextToken();
            }
            WriteName(name);
            FParser.CheckToken('=');
            FParser.NextToken();
            ConvertValue(ADepth + 1);
          }
          FWriter.WriteListEnd();
          FParser.NextToken();
        }
        FWriter.WriteListEnd();
        FParser.NextToken();
        return;
      case '{': {
        // HexToBinary has to consume the closing brace as well, because no NextToken follows.
        TBytes data = FParser.HexToBinary();
        FWriter.WriteBinary(data.data(), static_cast<std::int64_t>(data.size()));
        return;
      }
      default:
        FParser.Error("Invalid property value");
    }
  }

  // Pieces joined with '+'; wide as soon as one piece is.
  void ConvertString() {
    bool wide = FParser.Token() == TParser::toWString;
    String narrow = FParser.TokenString();
    std::u16string units = FParser.TokenWideString();
    FParser.NextToken();
    while (FParser.Token() == '+') {
      FParser.NextToken();
      // A '+' must be followed by another string. The token is known to be neither kind here, so
      // the check serves to raise the error.
      if (FParser.Token() != TParser::toString && FParser.Token() != TParser::toWString)
        FParser.CheckToken(TParser::toString);
      wide = wide || FParser.Token() == TParser::toWString;
      narrow += FParser.TokenString();
      units += FParser.TokenWideString();
      FParser.NextToken();
    }
    if (wide)
      FWriter.WriteWideString(units);
    else
      FWriter.WriteNarrowString(narrow);
  }

  TParser& FParser;
  TWriter& FWriter;
  // Optional, may be null. Positions are relative to the start of the binary until
  // detail::ObjectTextToBinary shifts them.
  std::vector<std::pair<std::int64_t, int>>* FLines;
};

// --- binary to text ------------------------------------------------------------------------

// Names the text format can hold: identifiers ([A-Za-z_][A-Za-z0-9_]*), for property names and
// identifier values joined by dots. A binary form with any other name has no text form.
bool IsTextIdent(std::string_view AName) {
  if (AName.empty()) return false;
  for (std::size_t i = 0; i < AName.size(); ++i) {
    const char c = AName[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Each part between dots must be an identifier, so "Font.Name" passes while "Font." and "A..B"
// fail on their empty part. Without a dot the whole name is tested once.
bool IsTextDotted(std::string_view AName) {
  for (;;) {
    const std::size_t dot = AName.find('.');
    if (!IsTextIdent(AName.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    AName.remove_prefix(dot + 1);
  }
}

// A property name whose first part the text format reads as the end of the property list.
bool StartsWithKeyword(std::string_view AName, bool AInItem) {
  const std::string_view first = AName.substr(0, AName.find('.'));
  if (SameName(first, "end")) return true;
  // An item's property list is ended only by "end", so these words are harmless there.
  return !AInItem && (SameName(first, "object") || SameName(first, "inherited") || SameName(first, "inline"));
}

class TBinaryToText {
 public:
  TBinaryToText(TReader& AReader, TStream& AOutput) : FReader(AReader), FOutput(AOutput) {}

  // The counterpart of the text reader's loop, with a stack in place of recursion. After an
  // object's properties it is pushed as open. Each end mark found next closes the innermost open
  // object, and anything else is the header of a child.
  void Convert() {
    FReader.ReadSignature();
    std::vector<int> open;  // indents of the objects whose children are being written
    for (;;) {
      // Two spaces for each open object: the root starts at 0, its children at 2.
      int indent = static_cast<int>(open.size()) * 2;
      if (open.size() >= static_cast<std::size_t>(kMaxObjectDepth))
        throw EReadError("Objects nested too deep");
      ConvertHeader(indent);
      while (!FReader.EndOfList()) ConvertProperty(indent + 2);
      // Consumes the mark that ended the property list; EndOfList only looks at it.
      FReader.ReadValue();
      open.push_back(indent);
      while (FReader.EndOfList()) {
        FReader.ReadValue();
        Indent(open.back());
        Emit("end\n");
        open.pop_back();
        if (open.empty()) {
          // The text reaches the output only here, once the root object is closed.
          Flush();
          return;
        }
      }
    }
  }

 private:
  void Emit(std::string_view AText) { FText.append(AText); }
  void Flush() {
    FOutput.WriteBuffer(FText.data(), static_cast<std::int64_t>(FText.size()));
    FText.clear();
  }
  void Indent(int ACount) { FText.append(static_cast<std::size_t>(ACount), ' '); }

  void ConvertHeader(int AIndent) {
    TFilerFlags flags;
    int position = 0;
    FReader.ReadPrefix(flags, position);
    String className = FReader.ReadStr();
    String objectName = FReader.ReadStr();
    // Names are checked before the header is written out, since one that is not an identifier
    // would give text that cannot be read back. An empty object name is allowed and is left out
    // together with its colon.
    if (!IsTextIdent(className)) throw EReadError("'" + className + "' is not a valid class name");
    if (!objectName.empty() && !IsTextIdent(objectName))
      throw EReadError("'" + objectName + "' is not a valid component name");
    Indent(AIndent);
    Emit(flags.Contains(ffInherited) ? "inherited " : flags.Contains(ffInline) ? "inline " : "object ");
    if (!objectName.empty()) {
      Emit(objectName);
      Emit(": ");
    }
    Emit(className);
    // The position is written only when the flag says the form has one, so a stored position 0
    // still appears as "[0]".
    if (flags.Contains(ffChildPos)) Emit("[" + std::to_string(position) + "]");
    Emit("\n");
  }

  void ConvertProperty(int AIndent) {
    Indent(AIndent);
    EmitPropertyName(false);
    Emit(" = ");
    ConvertValue(AIndent, 0);
    Emit("\n");
  }

  // AInItem tells whether the name stands in a collection item, where fewer words are reserved.
  void EmitPropertyName(bool AInItem) {
    const String name = FReader.ReadStr();
    if (!IsTextDotted(name) || StartsWithKeyword(name, AInItem))
      throw EReadError("'" + name + "' is not a valid property name");
    Emit(name);
  }

  // One path for all floating values, told apart in the text only by ASuffix: "s" for single, "c"
  // for currency, "d" for date and none for extended.
  void EmitExtended(const char* ASuffix) {
    TExtended80 value = FReader.ReadExtended();
    try {
      Emit(ExtendedToText(value));
    } catch (const EConvertError&) {
      // Infinities and NaN: the text format has no way to write them.
      FReader.PropValueError();
    }
    Emit(ASuffix);
  }

  // AIndent is the indent of the line on which the value starts; closing brackets on their own
  // line return to it, and nested content goes two or more columns deeper. The type is only peeked
  // at, so each case consumes its own type mark.
  void ConvertValue(int AIndent, int ADepth) {
    if (ADepth > kMaxValueDepth) throw EReadError("Values nested too deep");
    TValueType t = FReader.NextValue();
    switch (t) {
      case vaList: {
        FReader.ReadValue();
        Emit("(");
        bool any = false;
        while (!FReader.EndOfList()) {
          Emit("\n");
          Indent(AIndent + 2);
          ConvertValue(AIndent + 2, ADepth + 1);
          any = true;
        }
        FReader.ReadValue();
        if (any) Emit("\n");
        Indent(AIndent);
        Emit(")");
        return;
      }
      case vaInt8:
      case vaInt16:
      case vaInt32:
      case vaInt64:
        Emit(std::to_string(FReader.ReadInt64()));
        return;
      // Read as raw bytes into an unsigned variable, because values above the signed 64 bit range
      // would come out negative through ReadInt64.
      case vaQWord: {
        FReader.ReadValue();
        std::uint64_t v = 0;
        FReader.Read(&v, 8);
        Emit(std::to_string(v));
        return;
      }
      case vaExtended:
        EmitExtended("");
        return;
      case vaSingle:
        EmitExtended("s");
        return;
      case vaCurrency:
        EmitExtended("c");
        return;
      case vaDate:
        EmitExtended("d");
        return;
      case vaString:
      case vaLString:
      case vaWString:
      case vaUString:
      case vaUTF8String:
        // The string types are all read as UTF-16, so the text form does not show which of them
        // the binary used.
        EmitString(FReader.ReadWideString());
        return;
      case vaIdent:
      case vaFalse:
      case vaTrue:
      case vaNil: {
        const String ident = FReader.ReadIdent();
        if (!IsTextDotted(ident)) FReader.PropValueError();
        Emit(ident);
        return;
      }
      case vaNull:
        FReader.PropValueError();
      case vaBinary: {
        TBytes data = FReader.ReadBinary();
        Emit("{");
        static const char kHex[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < data.size(); ++i) {
          // Breaks the line before each group of 32 bytes, giving 64 hex digits to a line. Each
          // byte is written high half first, so 175 becomes AF.
          if (i % 32 == 0) {
            Emit("\n");
            Indent(AIndent + 2);
          }
          char pair[2] = {kHex[data[i] >> 4], kHex[data[i] & 15]};
          Emit(std::string_view(pair, 2));
        }
        Emit("\n");
        Indent(AIndent);
        Emit("}");
        return;
      }
      case vaSet: {
        FReader.ReadValue();
        Emit("[");
        bool first = true;
        // An empty name is the end mark of a set, and reading it also consumes it.
        for (String name = FReader.ReadStr(); !name.empty(); name = FReader.ReadStr()) {
          if (!IsTextIdent(name)) FReader.PropValueError();
          if (!first) Emit(", ");
          Emit(name);
          first = false;
        }
        Emit("]");
        return;
      }
      case vaCollection: {
        FReader.ReadValue();
        Emit("<");
        while (!FReader.EndOfList()) {
          Indent(AIndent);
          Emit("\n");
          TValueType n = FReader.NextValue();
          Indent(AIndent + 2);
          Emit("item");
          // An item starts either with its ordinal or directly with its property list, and the
          // type of the next value tells which.
          if (n == vaInt8 || n == vaInt16 || n == vaInt32)  // the item's ordinal
            Emit(" [" + std::to_string(FReader.ReadInteger()) + "]");
          Emit("\n");
          FReader.ReadListBegin();
          while (!FReader.EndOfList()) {
            Indent(AIndent + 4);
            EmitPropertyName(true);
            Emit(" = ");
            ConvertValue(AIndent + 4, ADepth + 1);
            Emit("\n");
          }
          FReader.ReadListEnd();
          Indent(AIndent + 2);
          Emit("end");
        }
        FReader.ReadValue();
        Emit(">");
        return;
      }
    }
  }

  // Printable ASCII in quotes, everything else as #n of its UTF-16 code unit.
  void EmitString(const std::u16string& AText) {
    if (AText.empty()) {
      Emit("''");
      return;
    }
    bool quoted = false;
    for (char16_t c : AText) {
      if (c >= 32 && c <= 126) {
        if (!quoted) FText.push_back('\'');
        quoted = true;
        if (c == '\'') FText.push_back('\'');
        FText.push_back(static_cast<char>(c));
      } else {
        if (quoted) FText.push_back('\'');
        quoted = false;
        FText.push_back('#');
        FText += std::to_string(static_cast<unsigned>(c));
      }
    }
    // Closes a run of plain characters that reaches the end of the text.
    if (quoted) FText.push_back('\'');
  }

  TReader& FReader;
  TStream& FOutput;
  // Holds the entire text until Flush, so memory use grows with the size of the form.
  String FText;
};

}  // namespace

// Both converters build the whole result before writing it: a failed conversion writes nothing.
void detail::ObjectTextToBinary(TStream* AInput, TStream* AOutput,
                                std::vector<std::pair<std::int64_t, int>>* ALines) {
  TParser parser(AInput);
  TMemoryStream binary;
  // Taken before the conversion, since the binary may be appended to a stream that already holds
  // data.
  const std::int64_t start = AOutput->Position();
  {
    TWriter writer(&binary);
    TTextToBinary(parser, writer, ALines).Convert();
    // The writer buffers, so its bytes must be in the memory stream before the size is read below.
    writer.FlushBuffer();
  }
  if (binary.Size() > 0) AOutput->WriteBuffer(binary.Memory(), binary.Size());
  if (ALines)
    for (auto& l : *ALines) l.first += start;
}

void ObjectTextToBinary(TStream* AInput, TStream* AOutput) {
  detail::ObjectTextToBinary(AInput, AOutput, nullptr);
}

void ObjectBinaryToText(TStream* AInput, TStream* AOutput) {
  TReader reader(AInput);
  TBinaryToText(reader, *AOutput).Convert();
}

// Only looks: the stream position is put back, so the caller can go on to convert from the same
// place. A stream with fewer than four bytes left is not a binary form.
bool IsBinaryForm(TStream* AStream) {
  char sig[4] = {};
  std::int64_t pos = AStream->Position();
  std::int64_t n = AStream->Read(sig, 4);
  AStream->SetPosition(pos);
  return n == 4 && std::memcmp(sig, "TPF0", 4) == 0;
}

}  // namespace sys::classes
