// vcl.kqpicture.match.cpp: the matcher. The positions the match may be at are kept as a list in
// picture order (the first way of matching first); each character of the value moves every position
// that takes it on to the positions that follow, a position reached twice in one step being kept
// only for the earlier way. When the written text is wanted, each list remembers for every position
// the one it came from, and the first way is traced back at the end.
#include <algorithm>
#include <limits>

#include "vcl.kqpicture.internal.hpp"

namespace vcl::kqpicture {

namespace {

using TInstr = TkqPicture::TInstr;

constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

enum TStepKind : std::uint8_t { skStart, skTyped, skInserted };

struct TStep {
  std::uint32_t Begin;  // first thread of the list
  std::uint32_t Count;
  TStepKind Kind;  // how the list was reached from the one before
};

// Working memory of the matcher, kept per thread so that matching allocates nothing once it has
// grown to the sizes the thread's values need.
struct TScratch {
  std::vector<std::uint32_t> Mark;  // per instruction: the step that reached it last
  std::uint32_t Stamp = 0;
  std::vector<std::uint32_t> Stack;
  std::vector<std::uint32_t> Pc;      // the lists' positions
  std::vector<std::uint32_t> Parent;  // when tracing: the thread (index into Pc) each came from
  std::vector<TStep> Steps;
  std::vector<std::uint32_t> Path;  // when tracing: the position that took each step

  void Prepare(std::size_t AInstrs) {
    if (Mark.size() < AInstrs) Mark.resize(AInstrs, 0);
    if (Stack.size() < 2 * AInstrs + 2) Stack.resize(2 * AInstrs + 2);
  }
  std::uint32_t NextStamp() {
    if (++Stamp == 0) {
      std::fill(Mark.begin(), Mark.end(), 0);
      Stamp = 1;
    }
    return Stamp;
  }
};

thread_local TScratch tScratch;

// One character of the value with its properties, worked out when first asked for.
class TValueChar {
 public:
  explicit TValueChar(std::uint32_t AChar) : FChar(AChar) {}
  std::uint32_t Char() const { return FChar; }
  std::uint32_t Lower() {
    if (FLower == kUnknown) FLower = ToLowerChar(FChar);
    return FLower;
  }
  std::uint32_t Upper() {
    if (FUpper == kUnknown) FUpper = ToUpperChar(FChar);
    return FUpper;
  }
  bool Letter() {
    if (FLetter < 0) FLetter = IsLetterChar(FChar) ? 1 : 0;
    return FLetter == 1;
  }

 private:
  static constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t FChar;
  std::uint32_t FLower = kUnknown;
  std::uint32_t FUpper = kUnknown;
  int FLetter = -1;
};

inline bool Accepts(const TInstr& AIns, TValueChar& AChar) {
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

// Runs the lists. With kTrack every list is kept (with the thread each position came from) so that
// the written text can be traced; without, three lists are enough: the current one, and two for
// the steps of filling in literals, which may have to be given up.
template <bool kTrack>
class TRunner {
 public:
  TRunner(const std::vector<TInstr>& AProgram, TScratch& AScratch)
      : FProg(AProgram.data()), FSize(static_cast<std::uint32_t>(AProgram.size())), S(AScratch) {
    S.Prepare(FSize);
    if constexpr (kTrack) {
      S.Pc.clear();
      S.Parent.clear();
      S.Steps.clear();
    } else if (S.Pc.size() < 3 * std::size_t{FSize}) {
      S.Pc.resize(3 * std::size_t{FSize});
    }
  }

  TStep Start(const std::vector<std::uint32_t>& AStart) {
    TStep st{Region(kNone, kNone), static_cast<std::uint32_t>(AStart.size()), skStart};
    if constexpr (kTrack) {
      S.Pc.insert(S.Pc.end(), AStart.begin(), AStart.end());
      S.Parent.insert(S.Parent.end(), AStart.size(), kNoParent);
      S.Steps.push_back(st);
    } else {
      std::copy(AStart.begin(), AStart.end(), S.Pc.begin() + st.Begin);
    }
    return st;
  }

  // The list after AChar: every thread of AFrom that takes it goes on. AAvoid is a list (beside
  // AFrom) that must stay intact.
  TStep Step(const TStep& AFrom, TValueChar& AChar, const TStep* AAvoid = nullptr) {
    Open(AFrom, AAvoid, skTyped);
    for (std::uint32_t k = AFrom.Begin, e = AFrom.Begin + AFrom.Count; k < e; ++k) {
      const TInstr& ins = FProg[S.Pc[k]];
      if (Accepts(ins, AChar)) AddClosure(ins.X, k);
    }
    return Close();
  }

  // The list after inserting the literal ALiteral: the threads that expect it go on.
  TStep StepLiteral(const TStep& AFrom, std::uint32_t ALiteral, const TStep* AAvoid) {
    Open(AFrom, AAvoid, skInserted);
    for (std::uint32_t k = AFrom.Begin, e = AFrom.Begin + AFrom.Count; k < e; ++k) {
      const TInstr& ins = FProg[S.Pc[k]];
      if (ins.Op == opLiteral && ins.Char == ALiteral) AddClosure(ins.X, k);
    }
    return Close();
  }

  // The literal every thread expecting a literal expects (AStrict: every thread expects it), or
  // kNone.
  std::uint32_t CertainLiteral(const TStep& AList, bool AStrict) const {
    std::uint32_t lit = kNone;
    for (std::uint32_t k = AList.Begin, e = AList.Begin + AList.Count; k < e; ++k) {
      const TInstr& ins = FProg[S.Pc[k]];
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

  // The first thread of AList at the end of the picture, or kNone.
  std::uint32_t FirstMatch(const TStep& AList) const {
    for (std::uint32_t k = AList.Begin, e = AList.Begin + AList.Count; k < e; ++k)
      if (FProg[S.Pc[k]].Op == opMatch) return k;
    return kNone;
  }

  bool SameList(const TStep& A, const TStep& B) const {
    return A.Count == B.Count &&
           std::equal(S.Pc.begin() + A.Begin, S.Pc.begin() + A.Begin + A.Count, S.Pc.begin() + B.Begin);
  }

  // Forgets the lists made after AList (only when tracing; otherwise nothing refers to them).
  void Drop(const TStep& AList) {
    if constexpr (kTrack) {
      while (S.Steps.back().Begin != AList.Begin) S.Steps.pop_back();
      S.Pc.resize(AList.Begin + AList.Count);
      S.Parent.resize(AList.Begin + AList.Count);
    }
  }

  // Writes the text of the way that ends at thread AThread of the last list kept: the value's
  // characters as that way converts them (those it did not reach as typed), with the literals it
  // inserted when AInserted.
  void Write(std::uint32_t AThread, std::string_view AValue, std::string_view APicture, bool AInserted,
             String& AText) {
    if constexpr (kTrack) {
      // Steps are found from the threads' positions in Pc, walking back from the last list.
      std::size_t step = S.Steps.size() - 1;
      while (AThread < S.Steps[step].Begin) --step;
      S.Path.resize(step);
      for (std::uint32_t t = AThread; step > 0; --step) {
        t = S.Parent[t];
        S.Path[step - 1] = S.Pc[t];
      }
      const auto* p = reinterpret_cast<const unsigned char*>(AValue.data());
      const auto* e = p + AValue.size();
      for (std::size_t k = 0; k < S.Path.size(); ++k) {
        const TInstr& ins = FProg[S.Path[k]];
        if (S.Steps[k + 1].Kind == skInserted) {
          if (AInserted) AText.append(APicture.substr(ins.TextOff, ins.TextLen));
          continue;
        }
        unsigned len;
        const std::uint32_t c = DecodeChar(p, e, len);
        switch (ins.Op) {
          case opLiteral:
            AText.append(APicture.substr(ins.TextOff, ins.TextLen));
            break;
          case opUpperLetter:
          case opAnyUpper:
            EncodeChar(ToUpperChar(c), AText);
            break;
          case opLowerLetter:
            EncodeChar(ToLowerChar(c), AText);
            break;
          default:
            AText.append(reinterpret_cast<const char*>(p), len);
        }
        p += len;
      }
      AText.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(e - p));
    }
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // The region (untracked: one of three) where a new list goes.
  std::uint32_t Region(std::uint32_t AUsed1, std::uint32_t AUsed2) const {
    if constexpr (kTrack) {
      return static_cast<std::uint32_t>(S.Pc.size());
    } else {
      for (std::uint32_t r = 0;; r += FSize)
        if (r != AUsed1 && r != AUsed2) return r;
    }
  }

  void Open(const TStep& AFrom, const TStep* AAvoid, TStepKind AKind) {
    FOut = TStep{Region(AFrom.Begin, AAvoid ? AAvoid->Begin : kNone), 0, AKind};
    FStamp = S.NextStamp();
  }

  TStep Close() {
    if constexpr (kTrack) S.Steps.push_back(FOut);
    return FOut;
  }

  void Add(std::uint32_t APc, std::uint32_t AParent) {
    if constexpr (kTrack) {
      S.Pc.push_back(APc);
      S.Parent.push_back(AParent);
    } else {
      S.Pc[FOut.Begin + FOut.Count] = APc;
      (void)AParent;
    }
    ++FOut.Count;
  }

  // Adds the positions reachable from APc without taking a character, in picture order.
  void AddClosure(std::uint32_t APc, std::uint32_t AParent) {
    std::uint32_t* mark = S.Mark.data();
    if (FProg[APc].Op != opSplit) {
      if (mark[APc] != FStamp) {
        mark[APc] = FStamp;
        Add(APc, AParent);
      }
      return;
    }
    std::uint32_t* stack = S.Stack.data();
    std::size_t top = 0;
    stack[top++] = APc;
    while (top > 0) {
      const std::uint32_t t = stack[--top];
      if (mark[t] == FStamp) continue;
      mark[t] = FStamp;
      const TInstr& ins = FProg[t];
      if (ins.Op == opSplit) {
        stack[top++] = ins.Y;
        stack[top++] = ins.X;
      } else {
        Add(t, AParent);
      }
    }
  }

  const TInstr* FProg;
  std::uint32_t FSize;
  TScratch& S;
  TStep FOut{};
  std::uint32_t FStamp = 0;
};

}  // namespace

template <bool kTrack>
TkqPictureResult TkqPicture::Run(std::string_view AValue, bool AAutoFill, String* AText) const {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  if constexpr (kTrack) AText->clear();
  if (AValue.empty()) return {psComplete, 0};
  TRunner<kTrack> run(FProgram, tScratch);
  // A run of filled-in literals longer than the program has positions goes round in a loop.
  const std::size_t maxFill = FProgram.size();
  TStep cur = run.Start(FStart);
  const auto* p = reinterpret_cast<const unsigned char*>(AValue.data());
  const auto* e = p + AValue.size();
  std::size_t pos = 0;
  for (; p < e; ++pos) {
    unsigned len;
    TValueChar ch(DecodeChar(p, e, len));
    TStep next = run.Step(cur, ch);
    if (next.Count == 0 && AAutoFill) {
      run.Drop(cur);
      // Insert the literal every literal-expecting way agrees on, until the character fits.
      TStep trial = cur;
      for (std::size_t k = 0; k < maxFill; ++k) {
        const std::uint32_t lit = run.CertainLiteral(trial, false);
        if (lit == kNone) break;
        const TStep filled = run.StepLiteral(trial, lit, &cur);
        next = run.Step(filled, ch, &cur);
        if (next.Count != 0) break;
        run.Drop(filled);
        if (run.SameList(filled, trial)) break;
        trial = filled;
      }
    }
    if (next.Count == 0) {
      // Nothing is inserted at the point of the error; the first way that got this far writes the
      // accepted part, and the rest stays as typed.
      run.Drop(cur);
      if constexpr (kTrack) run.Write(cur.Begin, AValue, FPicture, false, *AText);
      return {psError, pos};
    }
    cur = next;
    p += len;
  }
  std::uint32_t match = run.FirstMatch(cur);
  if (match == kNone && AAutoFill) {
    // At the end, a run of literals that every way expects may complete the value.
    TStep trial = cur;
    for (std::size_t k = 0; k < maxFill && match == kNone; ++k) {
      const std::uint32_t lit = run.CertainLiteral(trial, true);
      if (lit == kNone) break;
      trial = run.StepLiteral(trial, lit, &cur);
      match = run.FirstMatch(trial);
    }
    if (match == kNone) run.Drop(cur);
  }
  if constexpr (kTrack)
    run.Write(match != kNone ? match : cur.Begin, AValue, FPicture, match != kNone, *AText);
  return {match != kNone ? psComplete : psIncomplete, pos};
}

TkqPictureResult TkqPicture::Check(std::string_view AValue, bool AAutoFill) const {
  return Run<false>(AValue, AAutoFill, nullptr);
}

TkqPictureResult TkqPicture::Match(std::string_view AValue, bool AAutoFill, String& AText) const {
  return Run<true>(AValue, AAutoFill, &AText);
}

}  // namespace vcl::kqpicture
