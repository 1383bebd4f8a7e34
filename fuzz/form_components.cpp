// Fuzz target: reading components from a form (TReader's component layer through
// ReadComponentFromStream, text or binary by content) into a form class with a client dataset,
// fields, a handler and a component reference. A bad form may only raise the filer's and the
// dataset's documented errors and must leave nothing behind (the leak checker sees that); a form
// that reads must write canonical text that reads back and writes the same text.
#include "datasnap.dbclient.hpp"
#include "fuzz.hpp"

using namespace data::db;
using datasnap::dbclient::TClientDataSet;
using sys::String;
using sys::classes::TComponent;

namespace {

class TFuzzForm : public TComponent {
  KQ_CLASS(TFuzzForm, TComponent)
 public:
  explicit TFuzzForm(TComponent* AOwner) : TComponent(AOwner) {}
  TClientDataSet* CDS1 = nullptr;
  void CDS1FilterRecord(TDataSet*, bool& AAccept) { AAccept = true; }
  void DoNotify(sys::TObject*) {}
};

}  // namespace

KQ_CLASS_IMPL(TFuzzForm) {
  AClass.Field<&TFuzzForm::CDS1>("CDS1")
      .Method<&TFuzzForm::CDS1FilterRecord>("CDS1FilterRecord")
      .Method<&TFuzzForm::DoNotify>("DoNotify");
}

namespace {

template <class F>
bool Reads(F&& AFn) {
  // EComponentError: two children of the same name ("A component named X already exists").
  return fuzz::Accepts<sys::EFilerError, sys::EParserError, EDatabaseError, sys::EConvertError,
                       sys::EComponentError>(AFn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const bool registered = [] {
    sys::classes::RegisterClasses({TFuzzForm::StaticClass(), TClientDataSet::StaticClass(),
                                   TIntegerField::StaticClass(), TStringField::StaticClass(),
                                   TFloatField::StaticClass(), TBooleanField::StaticClass(),
                                   TDateTimeField::StaticClass()});
    return true;
  }();
  (void)registered;
  sys::TOwned<TComponent> root;
  if (!Reads([&] {
        sys::classes::TBytesStream in(sys::TBytes(AData, AData + ASize));
        root.reset(sys::classes::ReadComponentFromStream(&in));
      }))
    return 0;
  String text, again;
  fuzz::Accepts<>([&] { text = sys::classes::WriteComponentToText(root.get()); });
  root.reset();
  sys::TOwned<TComponent> back;
  fuzz::Accepts<>([&] { back.reset(sys::classes::ReadComponentFromText(text)); });
  fuzz::Accepts<>([&] { again = sys::classes::WriteComponentToText(back.get()); });
  fuzz::Check(again == text, "a form read from its own text writes other text", text);
  return 0;
}
