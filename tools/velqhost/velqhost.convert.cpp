// velqhost.convert.cpp: `convert` (form files between the text and the binary format) and `check`
// (parse a form file, report the first error with its line).
#include <iostream>
#include <memory>

#include "commands.hpp"
#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

struct TConvertOptions {
  std::string Input, Output, To;
};

// The whole file in memory; raises EFOpenError naming it.
TOwned<TMemoryStream> Load(const std::string& AFileName) {
  TOwned<TMemoryStream> stream(new TMemoryStream);
  stream->LoadFromFile(AFileName);
  return stream;
}

// Takes whatever is written and keeps nothing: `check` only wants the conversion's errors.
class TNullStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t ACount) override {
    FSize += ACount;
    return ACount;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return FSize; }

 private:
  std::int64_t FSize = 0;
};

[[noreturn]] void Fail(const std::string& AFileName, const sys::Exception& AError) {
  std::cerr << AFileName << ": " << AError.ClassName() << ": " << AError.Message() << "\n";
  throw CLI::RuntimeError(1);
}

void RunConvert(const TConvertOptions& AOptions) {
  TOwned<TMemoryStream> input;
  try {
    input = Load(AOptions.Input);
  } catch (const sys::Exception& e) {
    Fail(AOptions.Input, e);
  }
  bool binaryIn = IsBinaryForm(input.get());
  bool binaryOut = AOptions.To.empty() ? !binaryIn : AOptions.To == "binary";
  TMemoryStream output;
  try {
    // Through the other format and back when the target is the same format: the result is the
    // canonical form of the input, and the input has been checked on the way.
    if (binaryIn) {
      TMemoryStream text;
      ObjectBinaryToText(input.get(), binaryOut ? &text : &output);
      if (binaryOut) {
        text.SetPosition(0);
        ObjectTextToBinary(&text, &output);
      }
    } else {
      TMemoryStream binary;
      ObjectTextToBinary(input.get(), binaryOut ? &output : &binary);
      if (!binaryOut) {
        binary.SetPosition(0);
        ObjectBinaryToText(&binary, &output);
      }
    }
  } catch (const sys::Exception& e) {
    Fail(AOptions.Input, e);
  }
  try {
    output.SaveToFile(AOptions.Output);
  } catch (const sys::Exception& e) {
    Fail(AOptions.Output, e);
  }
}

void RunCheck(const std::string& AFileName) {
  try {
    TOwned<TMemoryStream> input = Load(AFileName);
    TNullStream sink;
    if (IsBinaryForm(input.get()))
      ObjectBinaryToText(input.get(), &sink);
    else
      ObjectTextToBinary(input.get(), &sink);
  } catch (const sys::Exception& e) {
    Fail(AFileName, e);
  }
  std::cout << AFileName << ": OK\n";
}

}  // namespace

void AddConvertCommands(CLI::App& AApp) {
  auto options = std::make_shared<TConvertOptions>();
  CLI::App* convert =
      AApp.add_subcommand("convert", "Convert a form file between the text and the binary format");
  convert->add_option("IN", options->Input, "Form file to read (text or binary, told by its content)")
      ->required()
      ->check(CLI::ExistingFile);
  convert->add_option("OUT", options->Output, "File to write")->required();
  convert->add_option("--to", options->To, "Format to write (default: the other one)")
      ->check(CLI::IsMember({"text", "binary"}));
  convert->callback([options] { RunConvert(*options); });

  auto file = std::make_shared<std::string>();
  CLI::App* check = AApp.add_subcommand("check", "Parse a form file and report the first error");
  check->add_option("FILE", *file, "Form file (text or binary)")->required();
  check->callback([file] { RunCheck(*file); });
}
