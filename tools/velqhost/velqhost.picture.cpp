// velqhost.picture.cpp: the "picture" command, which matches values against a picture mask as the
// core library validates fields: per value the result and the written text.
//
//   velqhost picture PICTURE VALUE... [--autofill]
//   velqhost picture --batch        lines "picture<TAB>value[<TAB>T|F]" on stdin
//
// Each answer is one line "result<TAB>text", the result being "complete", "incomplete" or
// "error N" (N: the position of the first character that does not fit). A picture with a syntax
// error gives "picture-error N<TAB>message"; a batch line without a tab, or with a flag other than
// T or F, gives "bad-line<TAB>line".
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "vcl.kqpicture.hpp"

using vcl::kqpicture::EkqPictureError;
using vcl::kqpicture::TkqPicture;
using vcl::kqpicture::TkqPictureResult;

namespace {

struct TPictureOptions {
  std::string Picture;
  std::vector<std::string> Values;
  bool AutoFill = false;
  bool Batch = false;
};

void WriteResult(std::ostream& AOut, const TkqPicture& APicture, const std::string& AValue, bool AAutoFill,
                 std::string& AText) {
  const TkqPictureResult r = APicture.Match(AValue, AAutoFill, AText);
  AOut << vcl::kqpicture::kqPictureStatusName(r.Status);
  if (r.Status == vcl::kqpicture::psError) AOut << ' ' << r.Position;
  AOut << '\t' << AText << '\n';
}

void WritePictureError(std::ostream& AOut, const EkqPictureError& AError) {
  AOut << "picture-error " << AError.Position() << '\t' << AError.Message() << '\n';
}

int RunBatch(std::istream& AIn, std::ostream& AOut) {
  // Pictures repeat from line to line: each is compiled once (a bad one is remembered as its error).
  std::unordered_map<std::string, std::variant<std::unique_ptr<TkqPicture>, EkqPictureError>> cache;
  std::string line, text;
  while (std::getline(AIn, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      AOut << "bad-line\t" << line << '\n';
      continue;
    }
    std::string picture = line.substr(0, tab);
    std::string value = line.substr(tab + 1);
    bool fill = false;
    if (const std::size_t tab2 = value.find('\t'); tab2 != std::string::npos) {
      const std::string flag = value.substr(tab2 + 1);
      if (flag != "T" && flag != "F") {
        AOut << "bad-line\t" << line << '\n';
        continue;
      }
      fill = flag == "T";
      value.resize(tab2);
    }
    auto found = cache.find(picture);
    if (found == cache.end()) {
      try {
        found = cache.emplace(picture, std::make_unique<TkqPicture>(picture)).first;
      } catch (const EkqPictureError& e) {
        found = cache.emplace(picture, e).first;
      }
    }
    if (const auto* error = std::get_if<EkqPictureError>(&found->second))
      WritePictureError(AOut, *error);
    else
      WriteResult(AOut, *std::get<std::unique_ptr<TkqPicture>>(found->second), value, fill, text);
  }
  AOut.flush();
  return AOut ? 0 : 1;
}

}  // namespace

void AddPictureCommand(CLI::App& AApp) {
  CLI::App* cmd = AApp.add_subcommand("picture", "Match values against a picture mask");
  auto opts = std::make_shared<TPictureOptions>();
  cmd->add_option("picture", opts->Picture, "The picture mask");
  cmd->add_option("values", opts->Values, "Values to match");
  cmd->add_flag("--autofill", opts->AutoFill, "Fill in the literals the picture makes certain");
  cmd->add_flag("--batch", opts->Batch, "Read picture<TAB>value[<TAB>T|F] lines from standard input");
  cmd->callback([cmd, opts] {
    if (opts->Batch) {
      if (!opts->Picture.empty() || !opts->Values.empty())
        throw CLI::ValidationError("--batch", "takes its pictures and values from standard input");
      if (RunBatch(std::cin, std::cout) != 0) throw CLI::RuntimeError(1);
      return;
    }
    if (cmd->count("picture") == 0) throw CLI::RequiredError("picture");
    try {
      const TkqPicture picture(opts->Picture);
      std::string text;
      for (const std::string& value : opts->Values)
        WriteResult(std::cout, picture, value, opts->AutoFill, text);
    } catch (const EkqPictureError& e) {
      std::cerr << "velqhost picture: " << e.Message() << '\n';
      throw CLI::RuntimeError(1);
    }
  });
}
