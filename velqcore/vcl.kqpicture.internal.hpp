// vcl.kqpicture.internal.hpp: the compiled form of a picture and the character functions that the
// compiler and the matcher share.
#pragma once

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "vcl.kqpicture.hpp"

namespace vcl::kqpicture {

// A byte that is not valid UTF-8 is a character of its own, numbered above every code point.
inline constexpr std::uint32_t kInvalidByte = 0x110000;

enum TOp : std::uint8_t {
  opLiteral,      // the character Char, compared case-insensitively
  opDigit,        // #
  opLetter,       // ?
  opUpperLetter,  // &
  opLowerLetter,  // ~
  opAny,          // @
  opAnyUpper,     // !
  opSplit,        // go on at X, and (later in picture order) at Y
  opJump,         // go on at X; only while compiling
  opMatch,        // the picture ends here
};

struct TkqPicture::TInstr {
  TOp Op = opJump;
  std::uint8_t TextLen = 0;   // literal: length in bytes of its text in the picture
  std::uint32_t TextOff = 0;  // literal: offset of its text in the picture
  std::uint32_t X = 0;        // next position (the preferred one for a split)
  std::uint32_t Y = 0;        // split: the other position
  std::uint32_t Char = 0;     // literal: the character and its simple case mappings
  std::uint32_t Lower = 0;
  std::uint32_t Upper = 0;
};

// Decodes one character at AText (AEnd > AText); ALen receives its length in bytes. Overlong forms,
// surrogates and values above U+10FFFF are not valid: their first byte becomes a character.
inline std::uint32_t DecodeChar(const unsigned char* AText, const unsigned char* AEnd,
                                unsigned& ALen) noexcept {
  const unsigned b0 = AText[0];
  if (b0 < 0x80) {
    ALen = 1;
    return b0;
  }
  const std::ptrdiff_t avail = AEnd - AText;
  auto cont = [&](std::ptrdiff_t i) { return i < avail && (AText[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    ALen = 2;
    return ((b0 & 0x1F) << 6) | (AText[1] & 0x3F);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const std::uint32_t c = ((b0 & 0x0F) << 12) | ((AText[1] & 0x3F) << 6) | (AText[2] & 0x3F);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      ALen = 3;
      return c;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const std::uint32_t c =
        ((b0 & 0x07) << 18) | ((AText[1] & 0x3F) << 12) | ((AText[2] & 0x3F) << 6) | (AText[3] & 0x3F);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      ALen = 4;
      return c;
    }
  }
  ALen = 1;
  return kInvalidByte + b0;
}

// Writes AChar as UTF-8 (an invalid byte as itself) at AOut, which has room for four bytes; returns
// the end of what was written.
inline char* EncodeChar(std::uint32_t AChar, char* AOut) noexcept {
  if (AChar >= kInvalidByte) {
    *AOut++ = static_cast<char>(AChar - kInvalidByte);
  } else if (AChar < 0x80) {
    *AOut++ = static_cast<char>(AChar);
  } else if (AChar < 0x800) {
    *AOut++ = static_cast<char>(0xC0 | (AChar >> 6));
    *AOut++ = static_cast<char>(0x80 | (AChar & 0x3F));
  } else if (AChar < 0x10000) {
    *AOut++ = static_cast<char>(0xE0 | (AChar >> 12));
    *AOut++ = static_cast<char>(0x80 | ((AChar >> 6) & 0x3F));
    *AOut++ = static_cast<char>(0x80 | (AChar & 0x3F));
  } else {
    *AOut++ = static_cast<char>(0xF0 | (AChar >> 18));
    *AOut++ = static_cast<char>(0x80 | ((AChar >> 12) & 0x3F));
    *AOut++ = static_cast<char>(0x80 | ((AChar >> 6) & 0x3F));
    *AOut++ = static_cast<char>(0x80 | (AChar & 0x3F));
  }
  return AOut;
}

// Unicode general category L; an invalid byte is no letter.
inline bool IsLetterChar(std::uint32_t AChar) noexcept {
  if (AChar < 0x80) return ((AChar | 0x20) - 'a') < 26;
  if (AChar >= kInvalidByte) return false;
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(AChar));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

// Simple (one-to-one) case mappings; an invalid byte maps to itself.
inline std::uint32_t ToLowerChar(std::uint32_t AChar) noexcept {
  if (AChar < 0x80) return AChar - 'A' < 26 ? AChar + 32 : AChar;
  if (AChar >= kInvalidByte) return AChar;
  return static_cast<std::uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(AChar)));
}

inline std::uint32_t ToUpperChar(std::uint32_t AChar) noexcept {
  if (AChar < 0x80) return AChar - 'a' < 26 ? AChar - 32 : AChar;
  // utf8proc maps ß to ẞ, which Unicode's simple mapping does not: ß has no one-to-one upper case.
  if (AChar >= kInvalidByte || AChar == 0xDF) return AChar;
  return static_cast<std::uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(AChar)));
}

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Moves lists of positions: the positions that follow those of a list that take a character (or an
// inserted literal), in picture order, each position kept only for the earliest way that reaches it.
class TStepper {
 public:
  void Prepare(std::size_t AInstrs) {
    if (FMark.size() < AInstrs) FMark.resize(AInstrs, 0);
    if (FStack.size() < 2 * AInstrs + 2) FStack.resize(2 * AInstrs + 2);
  }

  // For each thread k of APcs[0..ACount) that AAccept(instruction) takes, adds the positions
  // reachable from its successor through AAdd(position, k).
  template <class TAccept, class TAdd>
  void Step(const TkqPicture::TInstr* AProg, const std::uint32_t* APcs, std::uint32_t ACount,
            TAccept&& AAccept, TAdd&& AAdd) {
    if (++FStamp == 0) {
      std::fill(FMark.begin(), FMark.end(), 0);
      FStamp = 1;
    }
    for (std::uint32_t k = 0; k < ACount; ++k) {
      const TkqPicture::TInstr& ins = AProg[APcs[k]];
      if (AAccept(ins)) Closure(AProg, ins.X, k, AAdd);
    }
  }

  template <class TAdd>
  void Closure(const TkqPicture::TInstr* AProg, std::uint32_t APc, std::uint32_t AParent, TAdd& AAdd) {
    std::uint32_t* mark = FMark.data();
    if (AProg[APc].Op != opSplit) {
      if (mark[APc] != FStamp) {
        mark[APc] = FStamp;
        AAdd(APc, AParent);
      }
      return;
    }
    std::uint32_t* stack = FStack.data();
    std::size_t top = 0;
    stack[top++] = APc;
    while (top > 0) {
      const std::uint32_t t = stack[--top];
      if (mark[t] == FStamp) continue;
      mark[t] = FStamp;
      const TkqPicture::TInstr& ins = AProg[t];
      if (ins.Op == opSplit) {
        stack[top++] = ins.Y;
        stack[top++] = ins.X;
      } else {
        AAdd(t, AParent);
      }
    }
  }

 private:
  std::vector<std::uint32_t> FMark;  // per instruction: the step that reached it last
  std::uint32_t FStamp = 0;
  std::vector<std::uint32_t> FStack;
};

// The literal every thread of a list that expects a literal expects (AStrict: every thread expects
// it), or kNone.
inline std::uint32_t CertainLiteral(const TkqPicture::TInstr* AProg, const std::uint32_t* APcs,
                                    std::uint32_t ACount, bool AStrict) {
  std::uint32_t lit = kNone;
  for (std::uint32_t k = 0; k < ACount; ++k) {
    const TkqPicture::TInstr& ins = AProg[APcs[k]];
    if (ins.Op == opLiteral) {
      if (lit == kNone)
        lit = ins.Char;
      else if (lit != ins.Char)
        return kNone;
    } else if (AStrict) {
      return kNone;
    }
  }
  return lit;
}

// The lists a picture reaches and their steps. Characters are grouped into classes that every
// instruction treats alike; a state is a list of positions; each state has a step for every class
// and one for inserting its certain literal (symbol NClasses). Steps not worked out (the budget ran
// out, or a character of no known class) are left to the stepper at match time.
struct TkqPicture::TDfa {
  static constexpr std::uint32_t kDead = kNone;         // no thread goes on
  static constexpr std::uint32_t kUnbuilt = kNone - 1;  // not worked out

  struct TKey {  // a literal as the classes see it
    std::uint32_t Char, Lower, Upper;
    bool operator==(const TKey&) const noexcept = default;
  };

  std::uint32_t NClasses = 0;
  std::uint32_t Width = 0;  // NClasses + 1
  std::uint8_t AsciiClass[128] = {};
  std::vector<TKey> Keys;
  bool SignatureClasses = false;          // other characters can be classed by signature (few literal keys)
  std::vector<std::uint64_t> Signatures;  // per class, when SignatureClasses
  static constexpr std::uint64_t kLetterBit = std::uint64_t{1} << 63;

  std::vector<std::uint32_t> Pcs;  // the states' lists
  std::vector<std::uint32_t> StateOff, StateCount;
  std::vector<std::uint32_t> FirstMatch;    // per state: index of its first thread at the end, or kNone
  std::vector<std::uint32_t> SinglePc;      // per state: the position of its only thread, or kNone
  std::vector<std::uint8_t> AllOneLiteral;  // per state: every thread expects the same literal
  std::vector<std::uint32_t> Trans;         // states x Width: the next state, kDead or kUnbuilt
  // Trans for a check without the text, each next state given as where its row starts (state <<
  // RowShift, rows padded to a power of two), so that a step needs no multiplication; empty when
  // the table would be large.
  std::vector<std::uint32_t> Rows;
  std::uint32_t RowShift = 0;
  std::vector<std::uint32_t> ParentOff;  // states x Width: where the next state's parents start
  struct TParent {
    std::uint32_t Thread;  // index in the list stepped from
    std::uint32_t Pc;      // that thread's position, which took the step
  };
  std::vector<TParent> Parents;
  std::vector<std::uint32_t> Buckets;  // hash of the lists, for finding a state by its list
  std::uint32_t BucketMask = 0;

  // The class of a character that is not ASCII, or kNone.
  template <class TChar>
  std::uint32_t ClassOf(TChar& AChar) const {
    if (!SignatureClasses) return kNone;
    const std::uint32_t c = AChar.Char();
    std::uint64_t sig = AChar.Letter() ? kLetterBit : 0;
    for (std::size_t k = 0; k < Keys.size(); ++k)
      if (c == Keys[k].Char ||
          (c < kInvalidByte && (AChar.Lower() == Keys[k].Lower || AChar.Upper() == Keys[k].Upper)))
        sig |= std::uint64_t{1} << k;
    for (std::uint32_t cls = 0; cls < NClasses; ++cls)
      if (Signatures[cls] == sig) return cls;
    return kNone;
  }

  static std::uint32_t HashList(const std::uint32_t* APcs, std::uint32_t ACount) {
    std::uint64_t h = 1469598103934665603ull ^ ACount;
    for (std::uint32_t k = 0; k < ACount; ++k) h = (h ^ APcs[k]) * 1099511628211ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  // The state whose list is APcs[0..ACount), or kNone.
  std::uint32_t FindState(const std::uint32_t* APcs, std::uint32_t ACount) const {
    for (std::uint32_t b = HashList(APcs, ACount) & BucketMask;; b = (b + 1) & BucketMask) {
      const std::uint32_t s = Buckets[b];
      if (s == kNone) return kNone;
      if (StateCount[s] == ACount && std::equal(APcs, APcs + ACount, Pcs.begin() + StateOff[s])) return s;
    }
  }
};

// One character of the value with its properties, worked out when first asked for.
class TValueChar {
 public:
  explicit TValueChar(std::uint32_t AChar) : FChar(AChar) {}
  std::uint32_t Char() const { return FChar; }
  std::uint32_t Lower() {
    if (FLower == kNone) FLower = ToLowerChar(FChar);
    return FLower;
  }
  std::uint32_t Upper() {
    if (FUpper == kNone) FUpper = ToUpperChar(FChar);
    return FUpper;
  }
  bool Letter() {
    if (FLetter < 0) FLetter = IsLetterChar(FChar) ? 1 : 0;
    return FLetter == 1;
  }

 private:
  std::uint32_t FChar;
  std::uint32_t FLower = kNone;
  std::uint32_t FUpper = kNone;
  int FLetter = -1;
};

inline bool Accepts(const TkqPicture::TInstr& AIns, TValueChar& AChar) {
  switch (AIns.Op) {
    case opLiteral:
      return AChar.Char() == AIns.Char ||
             (AChar.Char() < kInvalidByte && (AChar.Lower() == AIns.Lower || AChar.Upper() == AIns.Upper));
    case opDigit:
      return AChar.Char() - '0' < 10;
    case opLetter:
    case opUpperLetter:
    case opLowerLetter:
      return AChar.Letter();
    case opAny:
    case opAnyUpper:
      return true;
    default:
      return false;
  }
}

// An item of a flat picture as the walk over an ASCII value needs it: which ASCII characters it
// takes, and what it writes for one (a literal: its text in the picture).
struct TkqPicture::TFlatItem {
  enum TWrite : std::uint8_t { fwAsTyped, fwUpper, fwLower, fwLiteral };
  std::uint64_t Takes[2] = {};  // bit c: takes ASCII character c
  TWrite Write = fwAsTyped;
  std::uint8_t TextLen = 0;
  char Text[4] = {};
  bool TakesChar(unsigned AChar) const noexcept { return (Takes[AChar >> 6] >> (AChar & 63)) & 1; }
};

// A class of a flat picture, for a value that gives each class one character.
struct TkqPicture::TFlatSlot {
  // The ASCII characters the class takes and no literal between it and the class before takes.
  std::uint64_t Fits[2] = {};
  const char* Writes = nullptr;  // what the class writes for each ASCII character
  std::uint32_t Off = 0;         // its place in the text
};

// What each way of writing makes of an ASCII character.
struct TAsciiWrites {
  char Map[3][128];
  constexpr TAsciiWrites() : Map() {
    for (unsigned c = 0; c < 128; ++c) {
      Map[TkqPicture::TFlatItem::fwAsTyped][c] = static_cast<char>(c);
      Map[TkqPicture::TFlatItem::fwUpper][c] = static_cast<char>(c - 'a' < 26u ? c - 32 : c);
      Map[TkqPicture::TFlatItem::fwLower][c] = static_cast<char>(c - 'A' < 26u ? c + 32 : c);
    }
  }
};
inline constexpr TAsciiWrites kAsciiWrites;

// An ASCII character against an instruction, as Accepts has it (an ASCII character's case mappings
// are ASCII).
inline bool AcceptsAscii(const TkqPicture::TInstr& AIns, unsigned AChar) noexcept {
  switch (AIns.Op) {
    case opLiteral: {
      if (AChar == AIns.Char) return true;
      const unsigned lower = AChar - 'A' < 26u ? AChar + 32 : AChar;
      const unsigned upper = AChar - 'a' < 26u ? AChar - 32 : AChar;
      return lower == AIns.Lower || upper == AIns.Upper;
    }
    case opDigit:
      return AChar - '0' < 10u;
    case opLetter:
    case opUpperLetter:
    case opLowerLetter:
      return (AChar | 0x20) - 'a' < 26u;
    case opAny:
    case opAnyUpper:
      return true;
    default:
      return false;
  }
}

// Works out the states of APicture's program (up to a budget).
std::unique_ptr<const TkqPicture::TDfa> BuildDfa(const std::vector<TkqPicture::TInstr>& AProgram,
                                                 std::uint32_t AStart);

}  // namespace vcl::kqpicture
