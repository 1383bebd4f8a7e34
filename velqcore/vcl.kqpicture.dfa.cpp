// vcl.kqpicture.dfa.cpp: works out, when a picture is compiled, the lists of positions its program
// reaches and the step of each list for every class of characters, so that matching a common value
// is a table lookup per character. A budget bounds the work; what lies beyond it is stepped at match
// time instead, with the same result.
#include <functional>
#include <map>
#include <string>

#include "vcl.kqpicture.internal.hpp"

namespace vcl::kqpicture {

namespace {

using TInstr = TkqPicture::TInstr;
using TDfa = TkqPicture::TDfa;

constexpr std::uint32_t kMaxStates = 4096;
// Counted as row width times list length for each state expanded, so long lists use up the budget
// sooner than short ones.
constexpr std::uint64_t kMaxWork = std::uint64_t{1} << 22;  // positions stepped while building
// One bit per literal key in a 64-bit signature; bits 62 and 63 are taken by digit and letter.
constexpr std::size_t kMaxSignatureKeys = 62;
constexpr std::uint64_t kMaxRowEntries = std::uint64_t{1} << 15;

// Fills a TDfa in a fixed order: the constructor gathers the literal keys, Classes groups
// characters by them, and States lays out rows whose width depends on the final class count. It
// keeps a bare pointer to the program, which must outlive it.
class TBuilder {
 public:
  TBuilder(const std::vector<TInstr>& AProgram, TDfa& ADfa) : FProg(AProgram.data()), D(ADfa) {
    FStepper.Prepare(AProgram.size());
    for (const TInstr& ins : AProgram) {
      if (ins.Op != opLiteral) continue;
      const TDfa::TKey key{ins.Char, ins.Lower, ins.Upper};
      if (std::find(D.Keys.begin(), D.Keys.end(), key) == D.Keys.end()) D.Keys.push_back(key);
    }
    D.SignatureClasses = D.Keys.size() <= kMaxSignatureKeys;
  }

  void Classes() {
    // ASCII goes first, so its classes number at most 128 and their indices fit a byte.
    for (std::uint32_t b = 0; b < 128; ++b) D.AsciiClass[b] = static_cast<std::uint8_t>(AddClass(b));
    if (!D.SignatureClasses) return;
    // Characters beyond ASCII that get a class of their own: the picture's literals as written and
    // case-mapped, and typical letters and other characters that match no literal.
    std::vector<std::uint32_t> extra{0xE9, 0x4E00, 0xA0, 0x301, kInvalidByte + 0xFF};
    // If a literal claims one of the samples, such as 0xE9, another like 0x4E00 still stands for
    // the letters that match no literal.
    for (const TDfa::TKey& k : D.Keys) extra.insert(extra.end(), {k.Char, k.Lower, k.Upper});
    for (std::uint32_t c : extra)
      if (c >= 0x80) AddClass(c);
  }

  void States(std::uint32_t AStart) {
    D.Width = D.NClasses + 1;
    FTmp.clear();
    FTmpParents.clear();
    // The marks and the stepper's stamp both start at 0, so Closure would take each position for
    // visited and add nothing. A step over no threads raises the stamp to 1; the pointer is never
    // read.
    const std::uint32_t none = 0;
    FStepper.Step(
        FProg, &none, 0, [](const TInstr&) { return false; }, FAdd);  // a fresh stamp
    FStepper.Closure(FProg, AStart, 0, FAdd);
    Intern();
    std::uint64_t work = 0;
    // Build appends states while this loop runs, so the size is read again each time and states
    // are expanded in order of discovery, from the start list as state 0.
    for (std::uint32_t s = 0; s < D.StateCount.size(); ++s) {
      work += std::uint64_t{D.Width} * D.StateCount[s];
      // States from here on keep kUnbuilt in their whole row, the insertion step included.
      if (work > kMaxWork) break;
      for (std::uint32_t cls = 0; cls < D.NClasses; ++cls) {
        TValueChar ch(FReps[cls]);
        Build(s, cls, [&](const TInstr& ins) { return Accepts(ins, ch); });
      }
      // Threads that expect no literal are ignored here and drop out when the literal is inserted;
      // two different literals leave nothing certain.
      const std::uint32_t lit = CertainLiteral(FProg, D.Pcs.data() + D.StateOff[s], D.StateCount[s], false);
      if (lit != kNone)
        Build(s, D.NClasses, [&](const TInstr& ins) { return ins.Op == opLiteral && ins.Char == lit; });
      else
        D.Trans[s * D.Width + D.NClasses] = TDfa::kDead;
    }
    // The table that finds a state by its list.
    std::uint32_t buckets = 16;
    while (buckets < 2 * D.StateCount.size()) buckets *= 2;
    // A power of two at least twice the state count, so masking works and a probe always meets an
    // empty bucket: 9 states need 18, hence 32 buckets.
    D.Buckets.assign(buckets, kNone);
    D.BucketMask = buckets - 1;
    for (std::uint32_t s = 0; s < D.StateCount.size(); ++s) {
      std::uint32_t b = TDfa::HashList(D.Pcs.data() + D.StateOff[s], D.StateCount[s]) & D.BucketMask;
      while (D.Buckets[b] != kNone) b = (b + 1) & D.BucketMask;
      D.Buckets[b] = s;
    }
  }

 private:
  // The signature records the answer to each test Accepts can make, so one representative can
  // stand for its whole class. The string holds them all, even when the keys outnumber the bits.
  std::uint32_t AddClass(std::uint32_t AChar) {
    TValueChar ch(AChar);
    std::string sig;
    sig.push_back(AChar - '0' < 10);
    sig.push_back(ch.Letter());
    std::uint64_t bits = ch.Letter() ? TDfa::kLetterBit : 0;
    // ClassOf never sets this bit, so a character beyond ASCII cannot fall into a digit's class.
    if (AChar - '0' < 10) bits |= std::uint64_t{1} << 62;
    for (std::size_t k = 0; k < D.Keys.size(); ++k) {
      TInstr lit;
      lit.Op = opLiteral;
      lit.Char = D.Keys[k].Char;
      lit.Lower = D.Keys[k].Lower;
      lit.Upper = D.Keys[k].Upper;
      const bool takes = Accepts(lit, ch);
      sig.push_back(takes);
      if (takes && k < kMaxSignatureKeys) bits |= std::uint64_t{1} << k;
    }
    const auto found = FClassBySig.find(sig);
    if (found != FClassBySig.end()) return found->second;
    const std::uint32_t cls = D.NClasses++;
    FClassBySig.emplace(std::move(sig), cls);
    FReps.push_back(AChar);
    D.Signatures.push_back(bits);
    return cls;
  }

  // Makes FTmp a new state (within the budget); returns it, or kUnbuilt.
  std::uint32_t Intern() {
    // Order is part of the key: the same positions in another order are another state, because
    // earlier threads are preferred.
    const auto found = FStateByList.find(FTmp);
    if (found != FStateByList.end()) return found->second;
    // Only new lists are refused at the limit; steps to known ones are still recorded.
    if (D.StateCount.size() >= kMaxStates) return TDfa::kUnbuilt;
    const auto s = static_cast<std::uint32_t>(D.StateCount.size());
    D.StateOff.push_back(static_cast<std::uint32_t>(D.Pcs.size()));
    D.StateCount.push_back(static_cast<std::uint32_t>(FTmp.size()));
    D.Pcs.insert(D.Pcs.end(), FTmp.begin(), FTmp.end());
    std::uint32_t match = kNone;
    for (std::uint32_t k = 0; k < FTmp.size() && match == kNone; ++k)
      if (FProg[FTmp[k]].Op == opMatch) match = k;
    D.FirstMatch.push_back(match);
    D.SinglePc.push_back(FTmp.size() == 1 ? FTmp[0] : kNone);
    D.AllOneLiteral.push_back(
        CertainLiteral(FProg, FTmp.data(), static_cast<std::uint32_t>(FTmp.size()), true) != kNone);
    D.Trans.resize(D.Trans.size() + D.Width, TDfa::kUnbuilt);
    D.ParentOff.resize(D.ParentOff.size() + D.Width, 0);
    FStateByList.emplace(FTmp, s);
    return s;
  }

  template <class TAccept>
  void Build(std::uint32_t AState, std::uint32_t ASymbol, TAccept&& AAccept) {
    FTmp.clear();
    FTmpParents.clear();
    FStepper.Step(FProg, D.Pcs.data() + D.StateOff[AState], D.StateCount[AState], AAccept, FAdd);
    const std::size_t idx = std::size_t{AState} * D.Width + ASymbol;
    // An empty list never becomes a state.
    if (FTmp.empty()) {
      D.Trans[idx] = TDfa::kDead;
      return;
    }
    const std::uint32_t next = Intern();
    D.Trans[idx] = next;
    if (next == TDfa::kUnbuilt) return;
    D.ParentOff[idx] = static_cast<std::uint32_t>(D.Parents.size());
    // Parents run parallel to the next state's list but belong to the step, since several steps
    // may reach one state. With FTmpParents {0, 2}, the next state's second thread came from
    // thread 2 here.
    for (std::uint32_t k : FTmpParents) D.Parents.push_back(TDfa::TParent{k, D.Pcs[D.StateOff[AState] + k]});
  }

  const TInstr* FProg;
  TDfa& D;
  TStepper FStepper;
  std::vector<std::uint32_t> FTmp, FTmpParents;
  // Captures this, so a copied builder would still append to the original's lists.
  std::function<void(std::uint32_t, std::uint32_t)> FAdd = [this](std::uint32_t APc, std::uint32_t AParent) {
    FTmp.push_back(APc);
    FTmpParents.push_back(AParent);
  };
  std::map<std::string, std::uint32_t> FClassBySig;
  std::vector<std::uint32_t> FReps;  // a character of each class
  std::map<std::vector<std::uint32_t>, std::uint32_t> FStateByList;
};

}  // namespace

std::unique_ptr<const TkqPicture::TDfa> BuildDfa(const std::vector<TkqPicture::TInstr>& AProgram,
                                                 std::uint32_t AStart) {
  auto dfa = std::make_unique<TDfa>();
  TBuilder builder(AProgram, *dfa);
  builder.Classes();
  builder.States(AStart);
  TDfa& d = *dfa;
  const auto states = static_cast<std::uint32_t>(d.StateCount.size());
  while ((std::uint32_t{1} << d.RowShift) < d.Width) ++d.RowShift;
  // With Width 11 the shift is 4 and rows take 16 entries, so 2048 states just fit.
  if ((std::uint64_t{states} << d.RowShift) <= kMaxRowEntries) {
    d.Rows.assign(std::size_t{states} << d.RowShift, TDfa::kDead);
    for (std::uint32_t s = 0; s < states; ++s)
      for (std::uint32_t sym = 0; sym < d.Width; ++sym) {
        const std::uint32_t t = d.Trans[std::size_t{s} * d.Width + sym];
        // State 3 with shift 4 becomes 48. The two markers stay unshifted, and the entry limit
        // keeps row starts far below them.
        d.Rows[(std::size_t{s} << d.RowShift) + sym] = t < TDfa::kUnbuilt ? t << d.RowShift : t;
      }
  }
  return dfa;
}

}  // namespace vcl::kqpicture
