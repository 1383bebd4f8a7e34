// vcl.kqpicture.hpp: picture masks. A picture is compiled once into a matcher that tells whether a
// value is complete, incomplete (a proper prefix of an acceptable value) or wrong, writes the value as
// the picture has it (case conversions, literals as written in the picture) and can fill in the
// literals the picture makes certain.
//
// Matching simulates the compiled picture as a set of positions, one step per character of the
// value, with the positions kept in picture order so that the first way of matching decides the
// written text. The cost is at most linear in the value's length times the picture's multiplied-out
// size; no value can make it exponential. The sets a picture reaches and their steps for each kind
// of character are worked out when it is compiled (up to a budget), so that a common value costs a
// table lookup per character. A compiled picture is immutable: threads may share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "system.hpp"

#ifndef VELQCORE_API
#define VELQCORE_API __attribute__((visibility("default")))
#endif

namespace vcl::kqpicture {

using sys::String;

// A picture with a syntax error, or one too large once its repetitions are multiplied out.
class VELQCORE_API EkqPictureError : public sys::Exception {
 public:
  EkqPictureError(String AMessage, String APicture, std::size_t APosition)
      : sys::Exception(std::move(AMessage)), FPicture(std::move(APicture)), FPosition(APosition) {}
  const char* ClassName() const noexcept override { return "EkqPictureError"; }
  const String& Picture() const noexcept { return FPicture; }
  // 0-based position of the error, counted in code points of the picture.
  std::size_t Position() const noexcept { return FPosition; }

 private:
  String FPicture;
  std::size_t FPosition;
};

KQ_ENUM(TkqPictureStatus, psComplete, psIncomplete, psError)

struct TkqPictureResult {
  TkqPictureStatus Status = psComplete;
  // The number of characters of the value (as typed, inserted literals not counted) accepted before
  // the first one that does not fit; the value's length when it is complete or incomplete.
  std::size_t Position = 0;
  bool operator==(const TkqPictureResult&) const noexcept = default;
};

// The largest multiplied-out size a picture may have.
inline constexpr std::size_t kqMaxPictureSize = 100000;

class VELQCORE_API TkqPicture {
 public:
  // Compiles APicture; raises EkqPictureError with the position of the first syntax error met from
  // the left, or with position 0 when the picture is larger than kqMaxPictureSize.
  explicit TkqPicture(std::string_view APicture);
  TkqPicture(TkqPicture&&) noexcept;
  TkqPicture& operator=(TkqPicture&&) noexcept;
  TkqPicture(const TkqPicture&) = delete;
  TkqPicture& operator=(const TkqPicture&) = delete;
  ~TkqPicture();

  const String& Picture() const noexcept { return FPicture; }
  // The multiplied-out size: one per character outside counted repetitions, N times the item for *N.
  std::size_t Size() const noexcept { return FSize; }

  // Status and error position of AValue, without building the written text. Allocates nothing once
  // the calling thread has matched a value of this length before.
  TkqPictureResult Check(std::string_view AValue, bool AAutoFill = false) const;

  // As Check, and writes the written text into AText (its capacity is reused). With AAutoFill the
  // text of a complete value includes the literals that were filled in; for a value that is not
  // complete the inserted literals are left out, and for a wrong value the part after the error
  // position stays as typed. An empty value is complete and written as it is.
  TkqPictureResult Match(std::string_view AValue, bool AAutoFill, String& AText) const;

  // Compiled form, opaque outside the matcher.
  struct TInstr;
  struct TDfa;
  struct TFlatItem;
  struct TFlatSlot;

 private:
  // The common values' short ways; Walk takes any value (kept apart so that the short ways cost
  // no more than they do).
  template <bool kTrack>
  TkqPictureResult Run(std::string_view AValue, bool AAutoFill, String* AText) const;
  template <bool kTrack>
  TkqPictureResult Walk(std::string_view AValue, bool AAutoFill, String* AText) const;

  String FPicture;
  std::size_t FSize = 0;
  std::vector<TInstr> FProgram;
  // A picture of plain literals and classes (no group, optional part, alternative or repetition)
  // has one way of matching: its items, walked directly for an ASCII value.
  bool FFlat = false;
  std::vector<TFlatItem> FFlatItems;
  // A value with one character for each class of a flat picture, each taken by its class and by
  // none of the literals before it, is complete: its text is the picture's literals with the
  // characters written into their places. FFlatSlots: the classes; FFlatText: the literals, with a
  // byte of room for each class.
  std::vector<TFlatSlot> FFlatSlots;
  String FFlatText;
  bool FFlatLiterals = false;        // the picture has a literal
  std::unique_ptr<const TDfa> FDfa;  // the lists of positions the program reaches, and their steps
};

// Status names as the host tool prints them: "complete", "incomplete", "error".
VELQCORE_API const char* kqPictureStatusName(TkqPictureStatus AStatus) noexcept;

}  // namespace vcl::kqpicture
