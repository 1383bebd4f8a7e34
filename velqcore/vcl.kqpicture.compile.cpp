// vcl.kqpicture.compile.cpp: the picture compiler. One left-to-right pass checks the syntax and
// emits the program; counted repetitions are copied out, so the program is as large as the picture
// multiplied out (hence the size limit). The parser keeps its nesting on a heap stack, so a deeply
// nested picture cannot overflow the call stack.
#include <algorithm>
#include <limits>

#include "vcl.kqpicture.internal.hpp"

namespace vcl::kqpicture {

namespace {

using TInstr = TkqPicture::TInstr;

constexpr std::uint64_t kSizeCap = std::uint64_t{1} << 40;  // sizes saturate here
// Every character of a picture emits at most two instructions (besides one for the whole picture),
// so a program longer than this belongs to a picture that is too large.
constexpr std::size_t kProgramCap = 2 * kqMaxPictureSize + 1;

std::uint64_t SatAdd(std::uint64_t A, std::uint64_t B) {
  return std::min(A + B, kSizeCap);
}
std::uint64_t SatMul(std::uint64_t A, std::uint64_t B) {
  return std::min(A * B, kSizeCap);
}

struct TPicChar {
  std::uint32_t Char;
  std::uint32_t Off;
  std::uint8_t Len;
};

String QuotedPicture(std::string_view APicture) {
  // Messages quote a long picture only in part; the exception keeps the whole of it.
  constexpr std::size_t kShown = 80;
  if (APicture.size() <= kShown) return "'" + String(APicture) + "'";
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(APicture[cut]) & 0xC0) == 0x80) --cut;
  return "'" + String(APicture.substr(0, cut)) + "...'";
}

[[noreturn]] void SyntaxError(std::string_view APicture, std::size_t APos, const char* AWhat) {
  throw EkqPictureError(
      "Invalid picture " + QuotedPicture(APicture) + ": " + AWhat + " at position " + std::to_string(APos),
      String(APicture), APos);
}

class TCompiler {
 public:
  explicit TCompiler(std::string_view APicture) : FPicture(APicture) {}

  // Checks the syntax and builds the program; the positions in FProgram are still relative.
  void Parse() {
    Decode();
    if (FChars.empty()) SyntaxError(FPicture, 0, "empty picture");
    OpenGroup(fkRoot, 0);
    const std::size_t n = FChars.size();
    std::size_t i = 0;
    while (i < n) {
      const std::uint32_t ch = FChars[i].Char;
      switch (ch) {
        case '#':
        case '?':
        case '&':
        case '~':
        case '@':
        case '!':
          EmitClass(ch);
          ItemDone(FProgram.size() - 1, 1);
          ++i;
          break;
        case ';':
          if (i + 1 == n) SyntaxError(FPicture, i, "';' at the end");
          EmitLiteral(FChars[i + 1]);
          ItemDone(FProgram.size() - 1, 2);
          i += 2;
          break;
        case '*':
          FStructured = true;
          i = Repeat(i);
          break;
        case '[':
          FStructured = true;
          OpenGroup(fkOptional, i++);
          break;
        case '{':
          FStructured = true;
          OpenGroup(fkGroup, i++);
          break;
        case ',':
          FStructured = true;
          NextAlternative();
          ++i;
          break;
        case ']':
        case '}':
          CloseGroup(i++, ch == ']' ? fkOptional : fkGroup);
          break;
        default:
          EmitLiteral(FChars[i]);
          ItemDone(FProgram.size() - 1, 1);
          ++i;
      }
    }
    // A '*' always has its item by now, so the frame left open is a bracket or brace.
    if (FFrames.size() > 1) {
      const TFrame& f = FFrames.back();
      SyntaxError(FPicture, f.Pos, f.Kind == fkOptional ? "'[' is not closed" : "'{' is not closed");
    }
    FinishGroup(FFrames.back());
    FSize = FFrames.back().Size;
    if (FSize > kqMaxPictureSize || !FEmitting)
      throw EkqPictureError("Invalid picture " + QuotedPicture(FPicture) + ": picture too large (over " +
                                std::to_string(kqMaxPictureSize) +
                                " characters multiplied out) at position 0",
                            String(FPicture), 0);
    Emit(opMatch);
  }

  // Makes the positions absolute and lets every position skip over jumps; AStart receives the
  // position the match starts from.
  void Link(std::vector<TInstr>& AProgram, std::uint32_t& AStart, std::size_t& ASize) {
    const auto count = static_cast<std::uint32_t>(FProgram.size());
    for (std::uint32_t i = 0; i < count; ++i) {
      TInstr& ins = FProgram[i];
      switch (ins.Op) {
        case opSplit:
          ins.X += i;
          ins.Y += i;
          break;
        case opJump:
          ins.X += i;
          break;
        case opMatch:
          ins.X = i;
          break;
        default:
          ins.X = i + 1;
      }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      TInstr& ins = FProgram[i];
      if (ins.Op == opJump || ins.Op == opMatch) continue;
      ins.X = Resolve(ins.X);
      if (ins.Op == opSplit) ins.Y = Resolve(ins.Y);
    }
    AStart = Resolve(0);
    AProgram = std::move(FProgram);
    ASize = static_cast<std::size_t>(FSize);
  }

  // Met only literals and classes: one way of matching.
  bool Flat() const noexcept { return !FStructured; }

 private:
  enum TFrameKind : std::uint8_t { fkRoot, fkOptional, fkGroup, fkRepeat };
  struct TFrame {
    TFrameKind Kind;
    std::size_t Pos;              // the opener's position in the picture
    std::uint32_t Count = 0;      // repetition: 0 for any number
    std::size_t BlockStart = 0;   // the frame's first instruction
    std::size_t Alt = 0;          // group: the current alternative's placeholder
    std::uint32_t Jumps = kNone;  // group: jumps to its end, chained through Y
    std::uint64_t Size = 0;       // group: size of its content so far
  };

  void Decode() {
    const auto* p = reinterpret_cast<const unsigned char*>(FPicture.data());
    const auto* e = p + FPicture.size();
    FChars.reserve(FPicture.size());
    for (const auto* q = p; q < e;) {
      unsigned len;
      const std::uint32_t c = DecodeChar(q, e, len);
      FChars.push_back(TPicChar{c, static_cast<std::uint32_t>(q - p), static_cast<std::uint8_t>(len)});
      q += len;
    }
  }

  std::size_t Emit(TOp AOp, std::uint32_t AX = 0, std::uint32_t AY = 0) {
    if (!FEmitting) return FProgram.size();
    TInstr ins;
    ins.Op = AOp;
    ins.X = AX;
    ins.Y = AY;
    FProgram.push_back(ins);
    return FProgram.size() - 1;
  }

  // A relative position: the distance from AFrom to ATo, kept in an unsigned field.
  static std::uint32_t Rel(std::size_t AFrom, std::size_t ATo) {
    return static_cast<std::uint32_t>(ATo) - static_cast<std::uint32_t>(AFrom);
  }

  void EmitClass(std::uint32_t ACh) {
    TOp op = ACh == '#'   ? opDigit
             : ACh == '?' ? opLetter
             : ACh == '&' ? opUpperLetter
             : ACh == '~' ? opLowerLetter
             : ACh == '@' ? opAny
                          : opAnyUpper;
    Emit(op);
  }

  void EmitLiteral(const TPicChar& AChar) {
    if (!FEmitting) return;
    TInstr ins;
    ins.Op = opLiteral;
    ins.Char = AChar.Char;
    ins.Lower = ToLowerChar(AChar.Char);
    ins.Upper = ToUpperChar(AChar.Char);
    ins.TextOff = AChar.Off;
    ins.TextLen = AChar.Len;
    FProgram.push_back(ins);
  }

  // '*' at AAt: reads the count and opens the repetition of the next item; returns where it starts.
  std::size_t Repeat(std::size_t AAt) {
    const std::size_t n = FChars.size();
    std::size_t j = AAt + 1;
    std::uint32_t count = 0;
    while (j < n && FChars[j].Char >= '0' && FChars[j].Char <= '9') {
      count = std::min<std::uint32_t>(count * 10 + (FChars[j].Char - '0'), 10000);
      ++j;
    }
    const bool counted = j > AAt + 1;
    if (counted && (count == 0 || count > 9999))
      SyntaxError(FPicture, AAt + 1, "repetition count not in 1..9999");
    if (j == n || FChars[j].Char == ',' || FChars[j].Char == ']' || FChars[j].Char == '}')
      SyntaxError(FPicture, AAt, "'*' without an item to repeat");
    TFrame f{fkRepeat, AAt};
    f.Count = counted ? count : 0;
    f.BlockStart = FProgram.size();
    if (!counted) Emit(opSplit);  // placeholder, set when the item is done
    FFrames.push_back(f);
    return j;
  }

  void OpenGroup(TFrameKind AKind, std::size_t APos) {
    TFrame f{AKind, APos};
    f.BlockStart = FProgram.size();
    if (AKind == fkOptional) Emit(opSplit);  // placeholder: take the part, or skip it
    f.Alt = Emit(opJump, 1);                 // placeholder: a split if another alternative follows
    FFrames.push_back(f);
  }

  void NextAlternative() {
    TFrame& f = FFrames.back();
    const std::size_t j = Emit(opJump, 0, f.Jumps);
    if (FEmitting) {
      f.Jumps = static_cast<std::uint32_t>(j);
      FProgram[f.Alt].Op = opSplit;
      FProgram[f.Alt].X = 1;
      FProgram[f.Alt].Y = Rel(f.Alt, j + 1);
    }
    f.Alt = Emit(opJump, 1);
    f.Size = SatAdd(f.Size, 1);
  }

  void FinishGroup(TFrame& AFrame) {
    if (!FEmitting) return;
    const std::size_t end = FProgram.size();
    for (std::uint32_t j = AFrame.Jumps; j != kNone;) {
      const std::uint32_t prev = FProgram[j].Y;
      FProgram[j].X = Rel(j, end);
      FProgram[j].Y = 0;
      j = prev;
    }
    if (AFrame.Kind == fkOptional) {
      FProgram[AFrame.BlockStart].X = 1;
      FProgram[AFrame.BlockStart].Y = Rel(AFrame.BlockStart, end);
    }
  }

  void CloseGroup(std::size_t APos, TFrameKind AKind) {
    TFrame& f = FFrames.back();
    if (f.Kind != AKind)
      SyntaxError(FPicture, APos, AKind == fkOptional ? "']' without its '['" : "'}' without its '{'");
    FinishGroup(f);
    const std::size_t start = f.BlockStart;
    const std::uint64_t size = SatAdd(f.Size, 2);
    FFrames.pop_back();
    ItemDone(start, size);
  }

  // An item (the block from AStart to the end of the program, of size ASize) is complete: the
  // repetitions waiting for it take it, then it joins the enclosing group.
  void ItemDone(std::size_t AStart, std::uint64_t ASize) {
    while (FFrames.back().Kind == fkRepeat) {
      const TFrame f = FFrames.back();
      FFrames.pop_back();
      if (f.Count == 0) {
        const std::size_t j = Emit(opJump, Rel(FProgram.size(), f.BlockStart));
        if (FEmitting) {
          FProgram[f.BlockStart].X = 1;  // one more pass first, then leave
          FProgram[f.BlockStart].Y = Rel(f.BlockStart, j + 1);
        }
        AStart = f.BlockStart;
        ASize = SatAdd(ASize, 1);
      } else {
        const std::size_t len = FProgram.size() - AStart;
        if (FEmitting && FProgram.size() + (f.Count - 1) * len > kProgramCap) {
          FEmitting = false;  // too large; only the syntax is still checked
          FProgram.clear();
        }
        if (FEmitting) {
          FProgram.reserve(FProgram.size() + (f.Count - 1) * len);
          for (std::uint32_t k = 1; k < f.Count; ++k)
            FProgram.insert(FProgram.end(), FProgram.begin() + static_cast<std::ptrdiff_t>(AStart),
                            FProgram.begin() + static_cast<std::ptrdiff_t>(AStart + len));
        }
        ASize = SatMul(ASize, f.Count);
      }
    }
    TFrame& g = FFrames.back();
    g.Size = SatAdd(g.Size, ASize);
  }

  // The position a jump chain ends at; chains are shortened as they are followed.
  std::uint32_t Resolve(std::uint32_t APos) {
    std::uint32_t t = APos;
    while (FProgram[t].Op == opJump) t = FProgram[t].X;
    for (std::uint32_t u = APos; FProgram[u].Op == opJump;) {
      const std::uint32_t next = FProgram[u].X;
      FProgram[u].X = t;
      u = next;
    }
    return t;
  }

  std::string_view FPicture;
  std::vector<TPicChar> FChars;
  std::vector<TFrame> FFrames;
  std::vector<TInstr> FProgram;
  std::uint64_t FSize = 0;
  bool FEmitting = true;
  bool FStructured = false;  // a repetition, optional part, group or alternative was met
};

}  // namespace

TkqPicture::TkqPicture(std::string_view APicture) : FPicture(APicture) {
  TCompiler compiler(APicture);
  compiler.Parse();
  std::uint32_t start = 0;
  compiler.Link(FProgram, start, FSize);
  FDfa = BuildDfa(FProgram, start);
  if (compiler.Flat()) {
    // The items follow each other from the start to the closing match.
    FFlat = !FProgram.empty() && FProgram.back().Op == opMatch;
    for (std::size_t i = start; FFlat && i + 1 < FProgram.size(); ++i) {
      const TInstr& ins = FProgram[i];
      FFlat = ins.Op < opSplit && ins.X == i + 1;
      if (!FFlat) break;
      TFlatItem item;
      for (unsigned c = 0; c < 128; ++c)
        if (AcceptsAscii(ins, c)) item.Takes[c >> 6] |= std::uint64_t{1} << (c & 63);
      switch (ins.Op) {
        case opLiteral:
          item.Write = TFlatItem::fwLiteral;
          item.TextLen = ins.TextLen;
          std::copy_n(FPicture.data() + ins.TextOff, ins.TextLen, item.Text);
          break;
        case opUpperLetter:
        case opAnyUpper:
          item.Write = TFlatItem::fwUpper;
          break;
        case opLowerLetter:
          item.Write = TFlatItem::fwLower;
          break;
        default:
          break;
      }
      FFlatItems.push_back(item);
    }
    if (!FFlat) FFlatItems.clear();
    std::uint64_t before[2] = {};
    for (const TFlatItem& item : FFlatItems) {
      if (item.Write == TFlatItem::fwLiteral) {
        FFlatLiterals = true;
        FFlatText.append(item.Text, item.TextLen);
        before[0] |= item.Takes[0];
        before[1] |= item.Takes[1];
        continue;
      }
      TFlatSlot slot;
      slot.Fits[0] = item.Takes[0] & ~before[0];
      slot.Fits[1] = item.Takes[1] & ~before[1];
      slot.Writes = kAsciiWrites.Map[item.Write];
      slot.Off = static_cast<std::uint32_t>(FFlatText.size());
      FFlatText.push_back(' ');
      FFlatSlots.push_back(slot);
      before[0] = before[1] = 0;
    }
  }
}

TkqPicture::TkqPicture(TkqPicture&&) noexcept = default;
TkqPicture& TkqPicture::operator=(TkqPicture&&) noexcept = default;
TkqPicture::~TkqPicture() = default;

const char* kqPictureStatusName(TkqPictureStatus AStatus) noexcept {
  switch (AStatus) {
    case psComplete:
      return "complete";
    case psIncomplete:
      return "incomplete";
    default:
      return "error";
  }
}

}  // namespace vcl::kqpicture
