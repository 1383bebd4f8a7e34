// Picture masks against a reference: random small pictures and values, matched both by the
// compiled picture and by a plain backtracking matcher that tries the ways in picture order (which is
// exponential, and therefore only fit for tiny inputs). Status, error position and written text must
// agree; with auto-fill, what it completes must fit the picture.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vcl.kqpicture.hpp"

namespace {

using namespace vcl::kqpicture;

// Characters of the tests, as code points; every one is in the Basic Multilingual Plane.
using TText = std::u32string;

// Emits at most two bytes per character, so it holds only below code point 0x800. U+00E9 becomes
// 0xC3 0xA9: 0xC0 | 3, then 0x80 | 0x29.
std::string Utf8(const TText& AText) {
  std::string s;
  for (char32_t c : AText) {
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else {
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

// Upper, Lower and Letter know ASCII and the pair U+00E9/U+00C9 only; a generator character with
// other case forms must be added to them too.
char32_t Upper(char32_t c) {
  return c == U'\u00e9' ? U'\u00c9' : (c >= 'a' && c <= 'z') ? c - 32 : c;
}
char32_t Lower(char32_t c) {
  return c == U'\u00c9' ? U'\u00e9' : (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
bool Letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == U'\u00e9' || c == U'\u00c9';
}

// One item of a picture tree. The pointers in Alts and Item do not own: the nodes belong to the
// TGenerator that made them, which must outlive the tree.
struct TNode {
  enum TKind { nkClass, nkLiteral, nkOptional, nkGroup, nkRepeat } Kind;
  char32_t Char = 0;                            // class symbol or literal
  int Count = 0;                                // repeat: 0 any number
  std::vector<std::vector<const TNode*>> Alts;  // optional, group
  const TNode* Item = nullptr;                  // repeat
};

class TGenerator {
 public:
  explicit TGenerator(unsigned ASeed) : FGen(ASeed) {}

  std::vector<std::vector<const TNode*>> Alternatives(int ADepth) {
    // Above depth 0, Pick(3) % 3 / 2 turns 0, 1, 2 into 0, 0, 1, so a third of the lists gain an
    // alternative, and a quarter gain one more: one to three in all. At depth 0 the first term is
    // 0, leaving one or two.
    std::vector<std::vector<const TNode*>> alts(1 + Pick(ADepth > 0 ? 3 : 1) % 3 / 2 + (Pick(4) == 0));
    for (auto& seq : alts) seq = Sequence(ADepth);
    return alts;
  }

  std::string Render(const std::vector<std::vector<const TNode*>>& AAlts) {
    std::string s;
    for (std::size_t i = 0; i < AAlts.size(); ++i) {
      if (i) s += ',';
      for (const TNode* n : AAlts[i]) s += Render(*n);
    }
    return s;
  }

  TText Value() {
    static const char32_t kChars[] = {'a', 'A', 'b', '1', '2', '-', U'\u00e9', U'\u00c9', ' '};
    TText v;
    for (int i = Pick(6); i > 0; --i) v.push_back(kChars[Pick(std::size(kChars))]);
    return v;
  }

 private:
  int Pick(std::size_t AN) { return static_cast<int>(FGen() % AN); }

  std::vector<const TNode*> Sequence(int ADepth) {
    std::vector<const TNode*> seq;
    for (int i = Pick(4); i > 0; --i) seq.push_back(Item(ADepth));
    return seq;
  }

  const TNode* Item(int ADepth) {
    static const char32_t kClasses[] = {'#', '?', '&', '~', '@', '!'};
    static const char32_t kLiterals[] = {'a', 'A', '1', '-', U'\u00e9', ' '};
    auto n = std::make_unique<TNode>();
    // Depth 0 offers only a class or a literal, which ends the recursion. Above it, 3 is an
    // optional part, 4 a group, 5 an unlimited repeat, and 6 or 7 a repeat of one to three passes.
    const int k = ADepth > 0 ? Pick(8) : Pick(2);
    if (k == 0) {
      n->Kind = TNode::nkClass;
      n->Char = kClasses[Pick(std::size(kClasses))];
    } else if (k == 1 || k == 2) {
      n->Kind = TNode::nkLiteral;
      n->Char = kLiterals[Pick(std::size(kLiterals))];
    } else if (k == 3 || k == 4) {
      n->Kind = k == 3 ? TNode::nkOptional : TNode::nkGroup;
      n->Alts = Alternatives(ADepth - 1);
    } else {
      n->Kind = TNode::nkRepeat;
      n->Count = k == 5 ? 0 : Pick(3) + 1;
      n->Item = Item(ADepth - 1);
    }
    // Growing the vector moves the unique_ptrs, not the nodes, so pointers already handed out stay
    // valid.
    FNodes.push_back(std::move(n));
    return FNodes.back().get();
  }

  std::string Render(const TNode& ANode) {
    switch (ANode.Kind) {
      case TNode::nkClass:
        return std::string(1, static_cast<char>(ANode.Char));
      case TNode::nkLiteral:
        // Unescaped, the digit would be read as a repeat count: an unlimited repeat of this
        // literal has to be '*;1', since '*1' is a count that still lacks its item.
        return ANode.Char == '1' ? ";1" : Utf8(TText(1, ANode.Char));
      case TNode::nkOptional:
        return "[" + Render(ANode.Alts) + "]";
      case TNode::nkGroup:
        return "{" + Render(ANode.Alts) + "}";
      default:
        return "*" + (ANode.Count ? std::to_string(ANode.Count) : std::string()) + Render(*ANode.Item);
    }
  }

  std::mt19937 FGen;
  std::vector<std::unique_ptr<TNode>> FNodes;
};

// Tries every way in picture order; remembers the first way that completes the value, the first
// that takes all of it, and the first that gets furthest.
class TReference {
 public:
  explicit TReference(const TText& AValue) : FValue(AValue) {}

  // The continuation runs for each way through the whole picture, even if characters are left
  // over. The search does not stop at a success, so FComplete is set only while empty and keeps
  // the first way's text.
  void Run(const std::vector<std::vector<const TNode*>>& AAlts) {
    Alts(AAlts, 0, TText(), [this](std::size_t APos, const TText& AOut) {
      if (APos == FValue.size()) {
        if (!FComplete) FComplete = AOut;
        Reached(APos, AOut);
      } else {
        Reached(APos, AOut);
      }
    });
  }

  TkqPictureResult Result(std::string& AText) const {
    // An empty value is complete whatever the picture demands, so the findings of Run are ignored.
    if (FValue.empty()) {
      AText.clear();
      return {psComplete, 0};
    }
    if (FComplete) {
      AText = Utf8(*FComplete);
      return {psComplete, FValue.size()};
    }
    // The matched part is written as the picture has it, the rest stays as typed. For '[abc]x' and
    // 'ABx' the furthest way stops at 2 with 'ab', giving 'abx' and psError; for 'AB' it would be
    // psIncomplete.
    AText = Utf8(FFurthestOut + FValue.substr(FFurthest));
    return {FFurthest == FValue.size() ? psIncomplete : psError, FFurthest};
  }

 private:
  using TCont = std::function<void(std::size_t, const TText&)>;

  void Reached(std::size_t APos, const TText& AOut) {
    // Strictly greater, so of ways that get equally far the first keeps its text: '{~x,&y}' with
    // 'A' gives 'a', not 'A'.
    if (!FAny || APos > FFurthest) {
      FAny = true;
      FFurthest = APos;
      FFurthestOut = AOut;
    }
  }

  void Alts(const std::vector<std::vector<const TNode*>>& AAlts, std::size_t APos, const TText& AOut,
            const TCont& AK) {
    for (const auto& seq : AAlts) Seq(seq, 0, APos, AOut, AK);
  }

  // Hands item AAt a continuation that goes on with AAt + 1, so each way through one item tries
  // the whole rest of the picture. Capturing locals by reference works because continuations are
  // called before the frame that made them returns.
  void Seq(const std::vector<const TNode*>& ASeq, std::size_t AAt, std::size_t APos, const TText& AOut,
           const TCont& AK) {
    if (AAt == ASeq.size()) return AK(APos, AOut);
    Node(*ASeq[AAt], APos, AOut,
         [&](std::size_t APos2, const TText& AOut2) { Seq(ASeq, AAt + 1, APos2, AOut2, AK); });
  }

  void Repeat(const TNode& ANode, int ALeft, std::size_t APos, const TText& AOut, const TCont& AK) {
    if (ANode.Count == 0) {
      // One more pass first; a pass that takes no character does not count.
      Node(*ANode.Item, APos, AOut, [&](std::size_t APos2, const TText& AOut2) {
        // Without this test an empty pass, as in '*[#]', would come back at the same position and
        // recurse forever.
        if (APos2 > APos) Repeat(ANode, 0, APos2, AOut2, AK);
      });
      return AK(APos, AOut);
    }
    // In a counted repeat empty passes do count: '*2[#]' accepts '1' with its second pass empty.
    // The falling ALeft ends the recursion.
    if (ALeft == 0) return AK(APos, AOut);
    Node(*ANode.Item, APos, AOut,
         [&](std::size_t APos2, const TText& AOut2) { Repeat(ANode, ALeft - 1, APos2, AOut2, AK); });
  }

  void Node(const TNode& ANode, std::size_t APos, const TText& AOut, const TCont& AK) {
    switch (ANode.Kind) {
      case TNode::nkOptional:
        // Going through the part comes before skipping it, so '[&][~]' writes 'a' as 'A'.
        Alts(ANode.Alts, APos, AOut, AK);
        return AK(APos, AOut);
      case TNode::nkGroup:
        return Alts(ANode.Alts, APos, AOut, AK);
      case TNode::nkRepeat:
        return Repeat(ANode, ANode.Count, APos, AOut, AK);
      default:
        break;
    }
    // Recorded before the character is tested, so a way that fails here or runs out of value still
    // counts for the error position.
    Reached(APos, AOut);
    if (APos == FValue.size()) return;
    const char32_t c = FValue[APos];
    std::optional<char32_t> out;
    if (ANode.Kind == TNode::nkLiteral) {
      if (c == ANode.Char || Lower(c) == Lower(ANode.Char) || Upper(c) == Upper(ANode.Char)) out = ANode.Char;
    } else {
      switch (ANode.Char) {
        case '#':
          if (c >= '0' && c <= '9') out = c;
          break;
        case '?':
          if (Letter(c)) out = c;
          break;
        case '&':
          if (Letter(c)) out = Upper(c);
          break;
        case '~':
          if (Letter(c)) out = Lower(c);
          break;
        case '@':
          out = c;
          break;
        default:
          out = Upper(c);
      }
    }
    // One character taken, one written: AOut always holds APos characters.
    if (out) AK(APos + 1, AOut + *out);
  }

  const TText& FValue;
  std::optional<TText> FComplete;
  bool FAny = false;
  std::size_t FFurthest = 0;
  TText FFurthestOut;
};

TEST(PictureReference, RandomPicturesAgreeWithBacktracking) {
  // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
  TGenerator gen(20261218);
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const auto alts = gen.Alternatives(3);
    const std::string text = gen.Render(alts);
    if (text.empty()) continue;
    const TkqPicture picture(text);
    for (int v = 0; v < 4; ++v) {
      const TText value = gen.Value();
      TReference ref(value);
      ref.Run(alts);
      std::string expected, actual;
      const TkqPictureResult want = ref.Result(expected);
      const TkqPictureResult got = picture.Match(Utf8(value), false, actual);
      ASSERT_EQ(got, want) << "picture '" << text << "' value '" << Utf8(value) << "'";
      ASSERT_EQ(actual, expected) << "picture '" << text << "' value '" << Utf8(value) << "'";
      ASSERT_EQ(picture.Check(Utf8(value)), want) << "picture '" << text << "' value '" << Utf8(value) << "'";
      ++compared;
      // Auto-fill changes nothing that fits as typed, gets at least as far, and what it completes
      // fits the picture as it is written.
      std::string filled;
      const TkqPictureResult fill = picture.Match(Utf8(value), true, filled);
      if (want.Status == psComplete) {
        ASSERT_EQ(fill, want) << "picture '" << text << "' value '" << Utf8(value) << "'";
        ASSERT_EQ(filled, expected);
      } else {
        // Position counts typed characters, not written ones, so inserted literals do not raise
        // it.
        ASSERT_GE(fill.Position, want.Position) << "picture '" << text << "' value '" << Utf8(value) << "'";
      }
      if (fill.Status == psComplete) {
        std::string again;
        ASSERT_EQ(picture.Match(filled, false, again).Status, psComplete)
            << "picture '" << text << "' value '" << Utf8(value) << "' filled '" << filled << "'";
      }
      ASSERT_EQ(picture.Check(Utf8(value), true), fill);
    }
  }
  // At most 3000 * 4 = 12000 comparisons are possible; the bound catches a generator that yields
  // mostly empty pictures, which are skipped.
  EXPECT_GT(compared, 5000);
}

}  // namespace
