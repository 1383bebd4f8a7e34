// vcl.kqpicture.match.cpp: the matcher. The positions the match may be at are kept as a list in
// picture order (the first way of matching first); each character of the value moves every position
// that takes it on to the positions that follow, a position reached twice in one step being kept
// only for the earlier way. Lists the compiler worked out are followed through its tables; any other
// step is made here by the stepper. When the written text is wanted, every step keeps for each
// position the one it came from, and the first way is traced back at the end.
#include <cstring>

#include "vcl.kqpicture.internal.hpp"

namespace vcl::kqpicture {

namespace {

using TInstr = TkqPicture::TInstr;
using TDfa = TkqPicture::TDfa;

enum TStepKind : std::uint8_t { skTyped, skInserted };

// A list of positions: a state of the tables (its list in the tables' pool), or a list of the
// scratch pool. Count 0: no way goes on.
struct TList {
  std::uint32_t State = kNone;
  std::uint32_t Off = 0;
  std::uint32_t Count = 0;
};

// A step made by the stepper: the list it reached and where its threads' parents are.
struct TStepRec {
  TList List;
  std::uint32_t ParentOff;  // in the scratch pool
  TStepKind Kind;
};

// A step taken, when tracing: below kStepped the index of a step of the tables (state x Width +
// symbol), otherwise kStepped + the index of a TStepRec.
constexpr std::uint32_t kStepped = std::uint32_t{1} << 31;
constexpr std::uint32_t kInsertedStep = std::uint32_t{1} << 30;  // with a step of the tables

// Working memory of the matcher, per thread, so that matching allocates nothing once it has grown to
// the sizes the thread's values need.
struct TScratch {
  TStepper Stepper;
  std::vector<std::uint32_t> Pc;      // lists not in the tables
  std::vector<std::uint32_t> Parent;  // when tracing: their parents
  std::vector<std::uint32_t> Steps;   // when tracing: every step taken after the start
  std::vector<TStepRec> Stepped;      // when tracing: the steps the stepper made
  std::vector<std::uint32_t> Path;
};

// The pointer is plain so that reaching it costs no initialisation check; the owner frees the
// scratch when the thread ends.
thread_local TScratch* tScratch = nullptr;

struct TScratchOwner {
  TScratch* Scratch = nullptr;
  ~TScratchOwner() {
    delete Scratch;
    tScratch = nullptr;
  }
};

TScratch& ThreadScratch() {
  TScratch* s = tScratch;
  if (!s) [[unlikely]] {
    static thread_local TScratchOwner owner;
    owner.Scratch = s = tScratch = new TScratch;
  }
  return *s;
}

inline char* CopyBytes(const void* AFrom, std::size_t ACount, char* AOut) {
  const auto* from = static_cast<const char*>(AFrom);
  for (std::size_t i = 0; i < ACount; ++i) AOut[i] = from[i];
  return AOut + ACount;
}

template <class T>
void Room(std::vector<T>& AVector, std::size_t AMore) {
  if (AVector.capacity() < AVector.size() + AMore)
    AVector.reserve(std::max(2 * AVector.capacity(), AVector.size() + AMore));
}

template <bool kTrack>
class TMachine {
 public:
  TMachine(const std::vector<TInstr>& AProgram, const TDfa& ADfa, TScratch& AScratch)
      : FProg(AProgram.data()), FSize(static_cast<std::uint32_t>(AProgram.size())), D(ADfa), S(AScratch) {
    S.Pc.clear();
    if constexpr (kTrack) {
      S.Parent.clear();
      S.Steps.clear();
      S.Stepped.clear();
    }
  }

  TList Start() const { return StateList(0); }

  // Follows the tables over ASCII characters from state AState as far as they go; advances AText
  // and APos past the characters taken, and returns the list reached.
  TList Run(std::uint32_t AState, const unsigned char*& AText, const unsigned char* AEnd, std::size_t& APos) {
    const std::uint32_t* trans = D.Trans.data();
    const std::uint8_t* cls = D.AsciiClass;
    const std::uint32_t width = D.Width;
    std::uint32_t s = AState;
    const unsigned char* p = AText;
    while (p < AEnd && *p < 0x80) {
      const std::uint32_t idx = s * width + cls[*p];
      const std::uint32_t t = trans[idx];
      if (t >= TDfa::kUnbuilt) break;
      if constexpr (kTrack) S.Steps.push_back(idx);
      s = t;
      ++p;
    }
    APos += static_cast<std::size_t>(p - AText);
    AText = p;
    return StateList(s);
  }

  TList Step(const TList& AFrom, TValueChar& AChar) {
    if (AFrom.State != kNone) {
      const std::uint32_t c = AChar.Char();
      const std::uint32_t cls = c < 128 ? D.AsciiClass[c] : D.ClassOf(AChar);
      if (cls != kNone) {
        const std::uint32_t idx = AFrom.State * D.Width + cls;
        const std::uint32_t t = D.Trans[idx];
        if (t != TDfa::kUnbuilt) return Table(t, idx);
      }
    }
    return Stepped(AFrom, skTyped, [&](const TInstr& AIns) { return Accepts(AIns, AChar); });
  }

  // The list after inserting the literal that the list's literal-expecting threads agree on.
  TList Fill(const TList& AFrom) {
    if (AFrom.State != kNone) {
      const std::uint32_t idx = AFrom.State * D.Width + D.NClasses;
      const std::uint32_t t = D.Trans[idx];
      if (t != TDfa::kUnbuilt) return Table(t, idx | kInsertedStep);
    }
    const std::uint32_t lit = CertainLiteral(FProg, Pcs(AFrom), AFrom.Count, false);
    if (lit == kNone) return TList{};
    return Stepped(AFrom, skInserted,
                   [lit](const TInstr& AIns) { return AIns.Op == opLiteral && AIns.Char == lit; });
  }

  // Every thread of the list expects the same literal.
  bool AllOneLiteral(const TList& AList) const {
    if (AList.State != kNone) return D.AllOneLiteral[AList.State];
    return CertainLiteral(FProg, Pcs(AList), AList.Count, true) != kNone;
  }

  // The index of the list's first thread at the end of the picture, or kNone.
  std::uint32_t FirstMatch(const TList& AList) const {
    if (AList.State != kNone) return D.FirstMatch[AList.State];
    const std::uint32_t* pcs = Pcs(AList);
    for (std::uint32_t k = 0; k < AList.Count; ++k)
      if (FProg[pcs[k]].Op == opMatch) return k;
    return kNone;
  }

  bool Same(const TList& A, const TList& B) const {
    // A list that the tables know is always taken as their state.
    if (A.State != kNone || B.State != kNone) return A.State == B.State;
    return A.Count == B.Count && std::equal(Pcs(A), Pcs(A) + A.Count, Pcs(B));
  }

  // The steps taken so far, to give up the ones of a failed attempt.
  std::size_t Mark() const {
    if constexpr (kTrack) return S.Steps.size();
    return 0;
  }
  void Rollback(std::size_t AMark) {
    if constexpr (kTrack) S.Steps.resize(AMark);
  }

  // Without tracing, only the current list is needed between characters: the pool is emptied now
  // and then so that a long value does not keep every list.
  void Compact(TList& ACur) {
    if constexpr (!kTrack) {
      if (S.Pc.size() > 8 * std::size_t{FSize} + 256) {
        if (ACur.State == kNone) {
          std::memmove(S.Pc.data(), S.Pc.data() + ACur.Off, ACur.Count * sizeof(std::uint32_t));
          ACur.Off = 0;
          S.Pc.resize(ACur.Count);
        } else {
          S.Pc.clear();
        }
      }
    }
  }

  // Writes the text of the way that ends at thread AThread of the last step: the value's characters
  // as that way converts them (those it did not reach as typed), with the literals it inserted when
  // AInserted.
  void Write(std::uint32_t AThread, std::string_view AValue, std::string_view APicture, bool AInserted,
             String& AText) {
    // Back from the last step: each step's parent index gives the thread of the list before it,
    // whose position took the step.
    std::size_t j = S.Steps.size();
    S.Path.resize(j);
    for (std::uint32_t t = AThread; j > 0; --j) {
      const std::uint32_t step = S.Steps[j - 1];
      if (step < kStepped) {
        const TDfa::TParent& parent = D.Parents[D.ParentOff[step & ~kInsertedStep] + t];
        t = parent.Thread;
        S.Path[j - 1] = parent.Pc | (step & kInsertedStep);
      } else {
        t = S.Parent[S.Stepped[step - kStepped].ParentOff + t];
        S.Path[j - 1] =
            Pcs(ListBefore(j - 1))[t] | (S.Stepped[step - kStepped].Kind == skInserted ? kInsertedStep : 0);
      }
    }
    // Every step writes at most four bytes (a character or a literal); the rest goes as it is.
    const auto* p = reinterpret_cast<const unsigned char*>(AValue.data());
    const auto* e = p + AValue.size();
    AText.resize(4 * S.Path.size() + AValue.size());
    char* out = AText.data();
    const char* pic = APicture.data();
    for (std::size_t k = 0; k < S.Path.size(); ++k) {
      const TInstr& ins = FProg[S.Path[k] & ~kInsertedStep];
      if (S.Path[k] & kInsertedStep) {
        if (AInserted) out = CopyBytes(pic + ins.TextOff, ins.TextLen, out);
        continue;
      }
      unsigned len = 1;
      const std::uint32_t c = *p < 0x80 ? *p : DecodeChar(p, e, len);
      switch (ins.Op) {
        case opLiteral:
          out = CopyBytes(pic + ins.TextOff, ins.TextLen, out);
          break;
        case opUpperLetter:
        case opAnyUpper:
          out = EncodeChar(ToUpperChar(c), out);
          break;
        case opLowerLetter:
          out = EncodeChar(ToLowerChar(c), out);
          break;
        default:
          out = CopyBytes(p, len, out);
      }
      p += len;
    }
    if (p < e) out = std::copy(p, e, out);
    AText.resize(static_cast<std::size_t>(out - AText.data()));
  }

 private:
  TList StateList(std::uint32_t AState) const {
    return TList{AState, D.StateOff[AState], D.StateCount[AState]};
  }

  const std::uint32_t* Pcs(const TList& AList) const {
    return (AList.State != kNone ? D.Pcs.data() : S.Pc.data()) + AList.Off;
  }

  TList Table(std::uint32_t ATarget, std::uint32_t AIndex) {
    if (ATarget == TDfa::kDead) return TList{};
    if constexpr (kTrack) S.Steps.push_back(AIndex);
    return StateList(ATarget);
  }

  // The list that step AStep started from.
  TList ListBefore(std::size_t AStep) const {
    if (AStep == 0) return StateList(0);
    const std::uint32_t prev = S.Steps[AStep - 1];
    return prev < kStepped ? StateList(D.Trans[prev & ~kInsertedStep]) : S.Stepped[prev - kStepped].List;
  }

  template <class TAccept>
  TList Stepped(const TList& AFrom, TStepKind AKind, TAccept&& AAccept) {
    // Room first: the list being stepped may lie in the pool that receives the new one.
    Room(S.Pc, FSize);
    const auto off = static_cast<std::uint32_t>(S.Pc.size());
    const auto parentOff = static_cast<std::uint32_t>(S.Parent.size());
    if constexpr (kTrack) Room(S.Parent, FSize);
    auto add = [this](std::uint32_t APc, std::uint32_t AParent) {
      S.Pc.push_back(APc);
      if constexpr (kTrack) S.Parent.push_back(AParent);
      (void)AParent;
    };
    S.Stepper.Step(FProg, Pcs(AFrom), AFrom.Count, AAccept, add);
    const auto count = static_cast<std::uint32_t>(S.Pc.size() - off);
    if (count == 0) return TList{};
    TList l{kNone, off, count};
    const std::uint32_t state = D.FindState(S.Pc.data() + off, count);
    if (state != kNone) {
      l = StateList(state);
      S.Pc.resize(off);
    }
    if constexpr (kTrack) {
      S.Steps.push_back(kStepped + static_cast<std::uint32_t>(S.Stepped.size()));
      S.Stepped.push_back(TStepRec{l, parentOff, AKind});
    }
    return l;
  }

  const TInstr* FProg;
  std::uint32_t FSize;
  const TDfa& D;
  TScratch& S;
};

}  // namespace

template <bool kTrack>
TkqPictureResult TkqPicture::Run(std::string_view AValue, bool AAutoFill, String* AText) const {
  if constexpr (kTrack) AText->clear();
  if (AValue.empty()) return {psComplete, 0};
  TScratch& scratch = ThreadScratch();
  scratch.Stepper.Prepare(FProgram.size());
  TMachine<kTrack> m(FProgram, *FDfa, scratch);
  // A run of filled-in literals longer than the program has positions goes round in a loop.
  const std::size_t maxFill = FProgram.size();
  TList cur = m.Start();
  const auto* p = reinterpret_cast<const unsigned char*>(AValue.data());
  const auto* e = p + AValue.size();
  std::size_t pos = 0;
  if constexpr (kTrack) Room(scratch.Steps, AValue.size());
  for (; p < e; ++pos) {
    if (cur.State != kNone) {
      cur = m.Run(cur.State, p, e, pos);
      if (p == e) break;
    }
    unsigned len = 1;
    TValueChar ch(*p < 0x80 ? *p : DecodeChar(p, e, len));
    TList next = m.Step(cur, ch);
    if (next.Count == 0 && AAutoFill) {
      // Insert the literal every literal-expecting way agrees on, until the character fits.
      const std::size_t mark = m.Mark();
      TList trial = cur;
      for (std::size_t k = 0; k < maxFill; ++k) {
        const TList filled = m.Fill(trial);
        if (filled.Count == 0) break;
        next = m.Step(filled, ch);
        if (next.Count != 0 || m.Same(filled, trial)) break;
        trial = filled;
      }
      if (next.Count == 0) m.Rollback(mark);
    }
    if (next.Count == 0) {
      // Nothing is inserted at the point of the error; the first way that got this far writes the
      // accepted part, and the rest stays as typed.
      if constexpr (kTrack) m.Write(0, AValue, FPicture, false, *AText);
      return {psError, pos};
    }
    cur = next;
    m.Compact(cur);
    p += len;
  }
  std::uint32_t match = m.FirstMatch(cur);
  if (match == kNone && AAutoFill) {
    // At the end, a run of literals that every way expects may complete the value.
    const std::size_t mark = m.Mark();
    TList trial = cur;
    for (std::size_t k = 0; k < maxFill && match == kNone && m.AllOneLiteral(trial); ++k) {
      trial = m.Fill(trial);
      match = m.FirstMatch(trial);
    }
    if (match == kNone) m.Rollback(mark);
  }
  if constexpr (kTrack) m.Write(match != kNone ? match : 0, AValue, FPicture, match != kNone, *AText);
  return {match != kNone ? psComplete : psIncomplete, pos};
}

TkqPictureResult TkqPicture::Check(std::string_view AValue, bool AAutoFill) const {
  return Run<false>(AValue, AAutoFill, nullptr);
}

TkqPictureResult TkqPicture::Match(std::string_view AValue, bool AAutoFill, String& AText) const {
  return Run<true>(AValue, AAutoFill, &AText);
}

}  // namespace vcl::kqpicture
