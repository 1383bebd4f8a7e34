// vcl.kqpicture.match.cpp: the matcher. The positions the match may be at are kept as a list in
// picture order (the first way of matching first); each character of the value moves every position
// that takes it on to the positions that follow, a position reached twice in one step being kept
// only for the earlier way. Lists the compiler worked out are followed through its tables; any other
// step is made here by the stepper. When the written text is wanted, every step keeps for each
// position the one it came from, and the first way is traced back at the end.
#include <cstring>

#include "vcl.kqpicture.internal.hpp"
#include "vcl.kqpicture.threadstate.internal.hpp"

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
  std::vector<std::pair<std::size_t, std::size_t>> Inserted;  // when tracing: inserted text written
};

inline char* CopyBytes(const void* AFrom, std::size_t ACount, char* AOut) {
  const auto* from = static_cast<const char*>(AFrom);
  for (std::size_t i = 0; i < ACount; ++i) AOut[i] = from[i];
  return AOut + ACount;
}

// Writes what AIns makes of the ASCII character AChar it took (a literal writes its own text).
inline char* WriteAscii(const TkqPicture::TInstr& AIns, const char* APic, unsigned char AChar, char* AOut) {
  switch (AIns.Op) {
    case opLiteral:
      return CopyBytes(APic + AIns.TextOff, AIns.TextLen, AOut);
    case opUpperLetter:
    case opAnyUpper:
      *AOut = static_cast<char>(static_cast<unsigned>(AChar - 'a') < 26u ? AChar - 32 : AChar);
      break;
    case opLowerLetter:
      *AOut = static_cast<char>(static_cast<unsigned>(AChar - 'A') < 26u ? AChar + 32 : AChar);
      break;
    default:
      *AOut = static_cast<char>(AChar);
  }
  return AOut + 1;
}

template <bool kTrack>
class TMachine {
 public:
  // When tracing, the text goes to AText as the value is read: a character whose way is certain
  // (the list before it has one thread) is written at once; the others wait until the ways meet
  // again in a list of one thread, or until the end.
  TMachine(const std::vector<TInstr>& AProgram, const TDfa& ADfa, TScratch& AScratch,
           std::string_view AValue = {}, std::string_view APicture = {}, String* AText = nullptr)
      : FProg(AProgram.data()), FSize(static_cast<std::uint32_t>(AProgram.size())), D(ADfa), S(AScratch) {
    S.Pc.clear();
    if constexpr (kTrack) {
      S.Parent.clear();
      S.Steps.clear();
      S.Stepped.clear();
      S.Inserted.clear();
      FPic = APicture.data();
      FWp = reinterpret_cast<const unsigned char*>(AValue.data());
      FValueEnd = FWp + AValue.size();
      FText = AText;
      FText->resize(std::max(FText->capacity(), 4 * AValue.size() + 16));
      FOut = FText->data();
      FOutEnd = FOut + FText->size();
    }
  }

  TList Start() const { return StateList(0); }

  // Follows the tables over ASCII characters from state AState as far as they go; advances AText
  // and APos past the characters taken, and returns the list reached.
  // With AAutoFill, a character that does not fit a state of one thread is also taken here when
  // the literals to insert before it lead through states of one thread, so their way is certain.
  TList Run(std::uint32_t AState, const unsigned char*& AText, const unsigned char* AEnd, std::size_t& APos,
            bool AAutoFill) {
    const std::uint32_t* trans = D.Trans.data();
    const std::uint8_t* cls = D.AsciiClass;
    const std::uint32_t width = D.Width;
    std::uint32_t s = AState;
    const unsigned char* p = AText;
    while (p < AEnd && *p < 0x80) {
      std::uint32_t idx = s * width + cls[*p];
      std::uint32_t t = trans[idx];
      if (t == TDfa::kDead && AAutoFill && D.SinglePc[s] != kNone) {
        const std::uint32_t filled = CertainFill(s, cls[*p]);
        if (filled == kNone) break;
        if constexpr (kTrack) WriteFill(s, filled);
        s = filled;
        idx = s * width + cls[*p];
        t = trans[idx];
      }
      if (t >= TDfa::kUnbuilt) break;
      if constexpr (kTrack) {
        const std::uint32_t single = D.SinglePc[s];
        if (single != kNone) {
          WriteAscii(FProg[single], *p);
        } else {
          Pend(StateList(s));
          S.Steps.push_back(idx);
          if (D.SinglePc[t] != kNone) Flush(0);
        }
      }
      s = t;
      ++p;
    }
    APos += static_cast<std::size_t>(p - AText);
    AText = p;
    return StateList(s);
  }

  // The state of one thread that inserting literals from AState (a state of one thread) reaches
  // and that takes a character of class AClass, as the filling in Run would find it; kNone when
  // the way leaves the tables or states of one thread, or no such state is found.
  std::uint32_t CertainFill(std::uint32_t AState, std::uint32_t AClass) const {
    const std::uint32_t* trans = D.Trans.data();
    const std::uint32_t width = D.Width;
    std::uint32_t f = AState;
    for (std::uint32_t k = 0; k < FSize; ++k) {
      const std::uint32_t filled = trans[f * width + D.NClasses];
      if (filled >= TDfa::kUnbuilt || D.SinglePc[filled] == kNone) return kNone;
      const std::uint32_t next = trans[filled * width + AClass];
      if (next == TDfa::kUnbuilt) return kNone;
      if (next != TDfa::kDead) return filled;
      if (filled == f) return kNone;
      f = filled;
    }
    return kNone;
  }

  // Writes the literals inserted from state AFrom until state ATo, all of them states of one thread.
  void WriteFill(std::uint32_t AFrom, std::uint32_t ATo) {
    for (std::uint32_t f = AFrom; f != ATo; f = D.Trans[f * D.Width + D.NClasses]) {
      const TInstr& ins = FProg[D.SinglePc[f]];
      RoomOut(ins.TextLen);
      S.Inserted.emplace_back(static_cast<std::size_t>(FOut - FText->data()), ins.TextLen);
      FOut = CopyBytes(FPic + ins.TextOff, ins.TextLen, FOut);
    }
  }

  TList Step(const TList& AFrom, TValueChar& AChar) {
    if (AFrom.State != kNone) {
      const std::uint32_t c = AChar.Char();
      const std::uint32_t cls = c < 128 ? D.AsciiClass[c] : D.ClassOf(AChar);
      if (cls != kNone) {
        const std::uint32_t idx = AFrom.State * D.Width + cls;
        const std::uint32_t t = D.Trans[idx];
        if (t != TDfa::kUnbuilt) return Table(AFrom, t, idx);
      }
    }
    return Stepped(AFrom, skTyped, [&](const TInstr& AIns) { return Accepts(AIns, AChar); });
  }

  // The list after inserting the literal that the list's literal-expecting threads agree on.
  TList Fill(const TList& AFrom) {
    if (AFrom.State != kNone) {
      const std::uint32_t idx = AFrom.State * D.Width + D.NClasses;
      const std::uint32_t t = D.Trans[idx];
      if (t != TDfa::kUnbuilt) return Table(AFrom, t, idx | kInsertedStep);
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

  // Writes the steps still waiting, as the way that ends at thread AThread of the current list
  // took them.
  void Flush(std::uint32_t AThread) {
    const std::size_t n = S.Steps.size() - FBase;
    if (n == 0) return;
    S.Path.resize(n);
    std::uint32_t t = AThread;
    for (std::size_t j = S.Steps.size(); j > FBase; --j) {
      const std::uint32_t step = S.Steps[j - 1];
      if (step < kStepped) {
        const TDfa::TParent& parent = D.Parents[D.ParentOff[step & ~kInsertedStep] + t];
        t = parent.Thread;
        S.Path[j - 1 - FBase] = parent.Pc | (step & kInsertedStep);
      } else {
        const TStepRec& rec = S.Stepped[step - kStepped];
        t = S.Parent[rec.ParentOff + t];
        S.Path[j - 1 - FBase] = Pcs(ListBefore(j - 1))[t] | (rec.Kind == skInserted ? kInsertedStep : 0);
      }
    }
    FBase = S.Steps.size();
    for (const std::uint32_t entry : S.Path) {
      const TInstr& ins = FProg[entry & ~kInsertedStep];
      RoomOut(4);
      if (entry & kInsertedStep) {
        S.Inserted.emplace_back(static_cast<std::size_t>(FOut - FText->data()), ins.TextLen);
        FOut = CopyBytes(FPic + ins.TextOff, ins.TextLen, FOut);
        continue;
      }
      if (*FWp < 0x80) {
        WriteAscii(ins, *FWp);
        continue;
      }
      unsigned len = 1;
      const std::uint32_t c = DecodeChar(FWp, FValueEnd, len);
      switch (ins.Op) {
        case opLiteral:
          FOut = CopyBytes(FPic + ins.TextOff, ins.TextLen, FOut);
          break;
        case opUpperLetter:
        case opAnyUpper:
          FOut = EncodeChar(ToUpperChar(c), FOut);
          break;
        case opLowerLetter:
          FOut = EncodeChar(ToLowerChar(c), FOut);
          break;
        default:
          FOut = CopyBytes(FWp, len, FOut);
      }
      FWp += len;
    }
  }

  // Ends the text: the characters not reached stay as typed; the inserted literals stay only when
  // AInserted (a complete value).
  void Finish(bool AInserted) {
    char* base = FText->data();
    if (!AInserted && !S.Inserted.empty()) {
      char* to = base + S.Inserted.front().first;
      for (std::size_t k = 0; k < S.Inserted.size(); ++k) {
        const char* from = base + S.Inserted[k].first + S.Inserted[k].second;
        const char* until = k + 1 < S.Inserted.size() ? base + S.Inserted[k + 1].first : FOut;
        to = std::copy(from, until, to);
      }
      FOut = to;
    }
    const auto rest = static_cast<std::size_t>(FValueEnd - FWp);
    RoomOut(rest);
    FOut = CopyBytes(FWp, rest, FOut);
    FText->resize(static_cast<std::size_t>(FOut - FText->data()));
  }

 private:
  TList StateList(std::uint32_t AState) const {
    return TList{AState, D.StateOff[AState], D.StateCount[AState]};
  }

  const std::uint32_t* Pcs(const TList& AList) const {
    return (AList.State != kNone ? D.Pcs.data() : S.Pc.data()) + AList.Off;
  }

  TList Table(const TList& AFrom, std::uint32_t ATarget, std::uint32_t AIndex) {
    if (ATarget == TDfa::kDead) return TList{};
    if constexpr (kTrack) {
      Pend(AFrom);
      S.Steps.push_back(AIndex);
    }
    return StateList(ATarget);
  }

  // A step is about to wait for its way to be known; the first waiting step records its list.
  void Pend(const TList& AFrom) {
    if (FBase == S.Steps.size()) FPendingFrom = AFrom;
  }

  // The list that step AStep (a waiting one) started from.
  TList ListBefore(std::size_t AStep) const {
    if (AStep == FBase) return FPendingFrom;
    const std::uint32_t prev = S.Steps[AStep - 1];
    return prev < kStepped ? StateList(D.Trans[prev & ~kInsertedStep]) : S.Stepped[prev - kStepped].List;
  }

  void RoomOut(std::size_t ABytes) {
    if (static_cast<std::size_t>(FOutEnd - FOut) >= ABytes) return;
    const auto at = static_cast<std::size_t>(FOut - FText->data());
    FText->resize(2 * FText->size() + ABytes);
    FOut = FText->data() + at;
    FOutEnd = FText->data() + FText->size();
  }

  void WriteAscii(const TInstr& AIns, unsigned char AChar) {
    RoomOut(4);
    ++FWp;
    FOut = vcl::kqpicture::WriteAscii(AIns, FPic, AChar, FOut);
  }

  template <class TAccept>
  TList Stepped(const TList& AFrom, TStepKind AKind, TAccept&& AAccept) {
    // Room first: the list being stepped may lie in the pool that receives the new one.
    sys::ReserveMore(S.Pc, FSize);
    const auto off = static_cast<std::uint32_t>(S.Pc.size());
    const auto parentOff = static_cast<std::uint32_t>(S.Parent.size());
    if constexpr (kTrack) sys::ReserveMore(S.Parent, FSize);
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
      Pend(AFrom);
      S.Steps.push_back(kStepped + static_cast<std::uint32_t>(S.Stepped.size()));
      S.Stepped.push_back(TStepRec{l, parentOff, AKind});
    }
    return l;
  }

  const TInstr* FProg;
  std::uint32_t FSize;
  const TDfa& D;
  TScratch& S;
  // Tracing: the steps from FBase on wait for their way; FPendingFrom is the list they start from.
  std::size_t FBase = 0;
  TList FPendingFrom;
  const char* FPic = nullptr;
  const unsigned char* FWp = nullptr;  // the next character of the value to write
  const unsigned char* FValueEnd = nullptr;
  String* FText = nullptr;
  char* FOut = nullptr;
  char* FOutEnd = nullptr;
};

// The common case in one pass: an ASCII value that the tables take all the way (filled-in literals
// included) and that ends complete; with the text, through states of one thread, so that every way
// is certain and the text is written as the value is read. False, with nothing decided,
// for any other value: the machine then takes it from the start.
template <bool kTrack>
bool RunCertain(const TInstr* AProg, std::uint32_t ASize, const TDfa& D, const char* APic,
                std::string_view AValue, bool AAutoFill, String* AText) {
  const std::uint8_t* cls = D.AsciiClass;
  if (!kTrack && !AAutoFill && !D.Rows.empty()) {
    const std::uint32_t* rows = D.Rows.data();
    std::uint32_t row = 0;
    for (const char ch : AValue) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) return false;
      row = rows[row + cls[c]];
      if (row >= TDfa::kUnbuilt) return false;
    }
    return D.FirstMatch[row >> D.RowShift] != kNone;
  }
  const std::uint32_t* trans = D.Trans.data();
  const std::uint32_t* single = D.SinglePc.data();
  const std::uint32_t width = D.Width;
  const std::uint32_t fillSym = D.NClasses;
  // The text is made on the stack and copied once; a longer one is left to the machine.
  char buffer[kTrack ? 256 : 1];
  char* out = buffer;
  char* const outEnd = buffer + sizeof buffer;
  std::uint32_t s = 0;
  for (const char ch : AValue) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    // Without the text the number of threads does not matter.
    std::uint32_t pc = single[s];
    if (kTrack && pc == kNone) return false;
    const std::uint32_t k = cls[c];
    std::uint32_t t = trans[s * width + k];
    if (t == TDfa::kDead && AAutoFill) {
      // As the machine fills in: literals, while the character does not fit and the list moves.
      std::uint32_t f = s;
      for (std::uint32_t n = 0;; ++n) {
        if (n == ASize) return false;
        const std::uint32_t filled = trans[f * width + fillSym];
        if (filled >= TDfa::kUnbuilt || (kTrack && single[filled] == kNone)) return false;
        if constexpr (kTrack) {
          const TInstr& lit = AProg[single[f]];
          if (static_cast<std::size_t>(outEnd - out) < lit.TextLen) return false;
          out = CopyBytes(APic + lit.TextOff, lit.TextLen, out);
        }
        t = trans[filled * width + k];
        if (t != TDfa::kDead) {
          s = filled;
          pc = single[s];
          break;
        }
        if (filled == f) return false;
        f = filled;
      }
    }
    if (t >= TDfa::kUnbuilt) return false;
    if constexpr (kTrack) {
      const TInstr& ins = AProg[pc];
      if (outEnd - out < 4) return false;
      out = WriteAscii(ins, APic, static_cast<unsigned char>(c), out);
    }
    s = t;
  }
  if (D.FirstMatch[s] == kNone) return false;
  if constexpr (kTrack) AText->assign(buffer, static_cast<std::size_t>(out - buffer));
  return true;
}

using TFlatItem = TkqPicture::TFlatItem;

// Writes what AItem makes of ASCII character AChar; AOut has room for four bytes.
inline char* WriteItem(const TFlatItem& AItem, unsigned AChar, char* AOut) {
  if (AItem.Write == TFlatItem::fwLiteral) {
    std::memcpy(AOut, AItem.Text, 4);
    return AOut + AItem.TextLen;
  }
  *AOut = kAsciiWrites.Map[AItem.Write][AChar];
  return AOut + 1;
}

// A flat picture (items AItems[0..ACount), then the end) has one way of matching, so the machine's
// rules come down to a walk: a character the next item takes is taken; with auto-fill, one that it
// does not take is preceded by the run of literals up to the first item that takes it, when the
// run reaches one; at the end, a run of literals up to the end of the picture is appended. A
// character the walk cannot place is the error position, and the rest stays as typed. With
// AInserted false the inserted literals are not written (a value that is not complete). Gives
// false, with nothing decided, for a value with a character that is not ASCII before any error.
// AOut has room for four bytes per item and per character of the value.
template <bool kTrack, bool kInserted>
bool RunFlat(const TFlatItem* AItems, std::uint32_t ACount, std::string_view AValue, bool AAutoFill,
             char*& AOut, TkqPictureResult& AResult, bool& AFilled) {
  const auto* p = reinterpret_cast<const unsigned char*>(AValue.data());
  const std::size_t n = AValue.size();
  char* out = AOut;
  std::uint32_t k = 0;
  AFilled = false;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = p[i];
    if (c >= 0x80) return false;
    if (k < ACount && AItems[k].TakesChar(c)) {
      if constexpr (kTrack) out = WriteItem(AItems[k], c, out);
      ++k;
      continue;
    }
    std::uint32_t j = k;
    bool fits = false;
    if (AAutoFill)
      while (j < ACount && AItems[j].Write == TFlatItem::fwLiteral)
        if (++j < ACount && AItems[j].TakesChar(c)) {
          fits = true;
          break;
        }
    if (!fits) {
      if constexpr (kTrack) out = CopyBytes(p + i, n - i, out);
      AOut = out;
      AResult = {psError, i};
      return true;
    }
    AFilled = true;
    if constexpr (kTrack) {
      if constexpr (kInserted)
        for (std::uint32_t m = k; m < j; ++m) out = WriteItem(AItems[m], 0, out);
      out = WriteItem(AItems[j], c, out);
    }
    k = j + 1;
  }
  if (k < ACount && AAutoFill) {
    std::uint32_t j = k;
    while (j < ACount && AItems[j].Write == TFlatItem::fwLiteral) ++j;
    if (j == ACount) {
      AFilled = true;
      if constexpr (kTrack && kInserted)
        for (; k < ACount; ++k) out = WriteItem(AItems[k], 0, out);
      k = ACount;
    }
  }
  AOut = out;
  AResult = {k == ACount ? psComplete : psIncomplete, n};
  return true;
}

}  // namespace

template <bool kTrack>
TkqPictureResult TkqPicture::Run(std::string_view AValue, bool AAutoFill, String* AText) const {
  if (AValue.empty()) {
    if constexpr (kTrack) AText->clear();
    return {psComplete, 0};
  }
  if (FFlat) {
    // One character for each class: without auto-fill only a picture without literals takes the
    // value that way (the walk would meet a literal first).
    const std::size_t n = AValue.size();
    if (n == FFlatSlots.size() && (AAutoFill || !FFlatLiterals)) {
      const auto* p = reinterpret_cast<const unsigned char*>(AValue.data());
      const TFlatSlot* slots = FFlatSlots.data();
      char* out = nullptr;
      if constexpr (kTrack) {
        AText->assign(FFlatText);
        out = AText->data();
      }
      std::size_t i = 0;
      for (; i < n; ++i) {
        const unsigned c = p[i];
        const TFlatSlot& slot = slots[i];
        if (c >= 0x80 || !((slot.Fits[c >> 6] >> (c & 63)) & 1)) break;
        if constexpr (kTrack) out[slot.Off] = slot.Writes[c];
      }
      if (i == n) return {psComplete, n};
    }
  }
  // A flat picture's walk is as short as the tables' way.
  if (!FFlat && RunCertain<kTrack>(FProgram.data(), static_cast<std::uint32_t>(FProgram.size()), *FDfa,
                                   FPicture.data(), AValue, AAutoFill, AText))
    return {psComplete, AValue.size()};
  return Walk<kTrack>(AValue, AAutoFill, AText);
}

template <bool kTrack>
[[gnu::noinline]] TkqPictureResult TkqPicture::Walk(std::string_view AValue, bool AAutoFill,
                                                    String* AText) const {
  if (FFlat) {
    const TFlatItem* items = FFlatItems.data();
    const auto count = static_cast<std::uint32_t>(FFlatItems.size());
    TkqPictureResult r;
    bool filled = false;
    char* out = nullptr;
    if constexpr (kTrack) {
      AText->resize(4 * (AValue.size() + count));
      out = AText->data();
    }
    if (RunFlat<kTrack, true>(items, count, AValue, AAutoFill, out, r, filled)) {
      if constexpr (kTrack) {
        if (filled && r.Status != psComplete) {
          // Inserted literals stay only in a complete value: the walk again, without them.
          out = AText->data();
          RunFlat<kTrack, false>(items, count, AValue, AAutoFill, out, r, filled);
        }
        AText->resize(static_cast<std::size_t>(out - AText->data()));
      }
      return r;
    }
  }
  TScratch& scratch = ThreadState<TScratch>();
  scratch.Stepper.Prepare(FProgram.size());
  TMachine<kTrack> m(FProgram, *FDfa, scratch, AValue, FPicture, AText);
  // A run of filled-in literals longer than the program has positions goes round in a loop.
  const std::size_t maxFill = FProgram.size();
  TList cur = m.Start();
  const auto* p = reinterpret_cast<const unsigned char*>(AValue.data());
  const auto* e = p + AValue.size();
  std::size_t pos = 0;
  for (; p < e; ++pos) {
    if (cur.State != kNone) {
      cur = m.Run(cur.State, p, e, pos, AAutoFill);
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
      if constexpr (kTrack) {
        m.Flush(0);
        m.Finish(false);
      }
      return {psError, pos};
    }
    cur = next;
    if constexpr (kTrack)
      if (cur.Count == 1) m.Flush(0);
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
  if constexpr (kTrack) {
    m.Flush(match != kNone ? match : 0);
    m.Finish(match != kNone);
  }
  return {match != kNone ? psComplete : psIncomplete, pos};
}

TkqPictureResult TkqPicture::Check(std::string_view AValue, bool AAutoFill) const {
  return Run<false>(AValue, AAutoFill, nullptr);
}

TkqPictureResult TkqPicture::Match(std::string_view AValue, bool AAutoFill, String& AText) const {
  return Run<true>(AValue, AAutoFill, &AText);
}

}  // namespace vcl::kqpicture
