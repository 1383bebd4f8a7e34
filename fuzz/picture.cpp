// Fuzz target: the picture-mask compiler and matcher. Input: a picture, a 0 byte, a value. A bad
// picture may only raise EkqPictureError, with a position inside the picture. For a good one,
// Check and Match agree; a complete value's written text is complete again and written the same;
// auto-fill never turns an acceptable value into an error nor accepts less of a wrong one.
// (The written-text checks hold for valid UTF-8.)
#include "fuzz.hpp"
#include "vcl.kqpicture.hpp"

using namespace vcl::kqpicture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  fuzz::TInput in(AData, ASize);
  const std::string_view picture = in.Part();
  const std::string_view value = in.Rest();
  TkqPicture* compiled = nullptr;
  try {
    compiled = new TkqPicture(picture);
  } catch (const EkqPictureError& e) {
    fuzz::Check(e.Position() <= picture.size(), "error position beyond the picture", picture);
    fuzz::Check(e.Picture() == picture, "error names another picture", e.Picture());
    return 0;
  }
  const TkqPicture pic(std::move(*compiled));
  delete compiled;
  fuzz::Check(pic.Size() <= kqMaxPictureSize, "picture larger than allowed compiled");

  String plain, filled;
  const TkqPictureResult r = pic.Match(value, false, plain);
  const TkqPictureResult f = pic.Match(value, true, filled);
  fuzz::Check(pic.Check(value, false) == r, "Check and Match disagree");
  fuzz::Check(pic.Check(value, true) == f, "Check and Match disagree with auto-fill");
  fuzz::Check(r.Position <= value.size() && f.Position <= value.size(), "position beyond the value");
  if (value.empty())
    fuzz::Check(r.Status == psComplete && plain.empty() && f.Status == psComplete && filled.empty(),
                "an empty value is not complete as it is");
  if (r.Status != psError) {
    fuzz::Check(r.Position == f.Position, "auto-fill moved the position of an acceptable value");
    fuzz::Check(f.Status != psError, "auto-fill made an acceptable value wrong");
  } else {
    fuzz::Check(f.Status != psError || f.Position >= r.Position, "auto-fill accepted less of a wrong value");
  }
  if (r.Status == psComplete)
    fuzz::Check(f.Status == psComplete && filled == plain, "auto-fill changed a complete value");
  // A picture or value that is not valid UTF-8 may write bytes that join into one character.
  if (f.Status == psComplete && fuzz::IsUtf8(picture) && fuzz::IsUtf8(value)) {
    String again;
    const TkqPictureResult g = pic.Match(filled, false, again);
    fuzz::Check(g.Status == psComplete, "the filled text of a complete value is not complete", filled);
    fuzz::Check(again == filled, "the written text of a complete value is written differently", filled);
  }
  return 0;
}
