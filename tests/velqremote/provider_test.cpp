// TkqProvider is the platform's TProvider under the pack's name: the same form text but for the
// class name, and the same behaviour after reading it back.
#include <gtest/gtest.h>

#include <cstring>

#include "system.classes.hpp"
#include "vcl.kqprovider.hpp"

namespace {

using namespace data::db;
using datasnap::dbclient::TClientDataSet;
using datasnap::provider::TProvider;
using sys::String;
using vcl::kqprovider::TkqProvider;

// A data module holding a source dataset and one provider over it.
class TProviderModule : public sys::classes::TComponent {
  KQ_CLASS(TProviderModule, sys::classes::TComponent)
 public:
  using TComponent::TComponent;
  TClientDataSet* Source = nullptr;
  // Declared with the base class so that one module type can hold either provider; the read-back
  // test uses Is to find out which class was created.
  TProvider* Provider = nullptr;
};

KQ_CLASS_IMPL(TProviderModule) {
  AClass.Field<&TProviderModule::Source>("Source").Field<&TProviderModule::Provider>("Provider");
}

// Builds the same module around either provider class, so a difference between the two written
// texts can only come from P. The module owns both components and frees them.
template <class P>
sys::TOwned<TProviderModule> MakeModule() {
  sys::TOwned<TProviderModule> module(new TProviderModule(nullptr));
  module->SetName("Module");
  auto* source = new TClientDataSet(module.get());
  source->SetName("Source");
  source->FieldDefs()->Add("ID", ftInteger);
  // Creates and opens the dataset in memory from the definitions, so they must be added first and
  // records can only be appended afterwards.
  source->CreateDataSet();
  for (int id : {1, 2, 3}) {
    source->Append();
    source->FieldByName("ID")->SetAsInteger(id);
    source->Post();
  }
  auto* provider = new P(module.get());
  provider->SetName("Provider");
  provider->SetDataSet(source);
  // Streaming skips properties at their defaults, so these settings give the written text and the
  // read-back checks something to show.
  provider->SetUpdateMode(upWhereKeyOnly);
  provider->SetResolveToDataSet(true);
  provider->SetOptions({datasnap::provider::poReadOnly, datasnap::provider::poUseQuoteChar});
  return module;
}

TEST(KqProvider, WritesWhatTProviderWritesButItsClassName) {
  String theirs = sys::classes::WriteComponentToText(MakeModule<TProvider>().get());
  String ours = sys::classes::WriteComponentToText(MakeModule<TkqProvider>().get());
  std::size_t at = theirs.find("object Provider: TProvider");
  // Needed before the replace below, which would throw on npos.
  ASSERT_NE(at, String::npos) << theirs;
  theirs.replace(at, std::strlen("object Provider: TProvider"), "object Provider: TkqProvider");
  EXPECT_EQ(ours, theirs);
  EXPECT_NE(ours.find("UpdateMode = upWhereKeyOnly"), String::npos) << ours;
}

TEST(KqProvider, ReadsBackAndProvidesAsTProviderDoes) {
  String text = sys::classes::WriteComponentToText(MakeModule<TkqProvider>().get());
  data::db::Initialization();
  // Lets the reader find the classes by the names in the text. Registration and initialisation are
  // both undone right after reading, so that other tests do not see them.
  sys::classes::RegisterClasses({TClientDataSet::StaticClass(), TkqProvider::StaticClass()});
  sys::TOwned<TProviderModule> module(new TProviderModule(nullptr));
  sys::classes::ReadComponentFromText(text, module.get());
  sys::classes::UnRegisterClasses({TClientDataSet::StaticClass(), TkqProvider::StaticClass()});
  data::db::Finalization();
  ASSERT_NE(module->Provider, nullptr);
  EXPECT_TRUE(module->Provider->Is<TkqProvider>());
  // The text holds only the name Source, which the reader turns into a pointer to the dataset in
  // the new module.
  EXPECT_EQ(module->Provider->GetDataSet(), module->Source) << "the DataSet reference is fixed up";
  EXPECT_EQ(module->Provider->GetUpdateMode(), upWhereKeyOnly);
  EXPECT_TRUE(module->Provider->GetResolveToDataSet());
  EXPECT_TRUE(module->Provider->GetOptions().Contains(datasnap::provider::poReadOnly));
  // The source's records were not part of the form (it has no file and no stored data); give it some.
  if (!module->Source->GetActive()) {
    module->Source->FieldDefs()->Add("ID", ftInteger);
    module->Source->CreateDataSet();
  }
  module->Source->Append();
  module->Source->FieldByName("ID")->SetAsInteger(7);
  module->Source->Post();
  int records = 0;
  // A count of -1 asks for all records, and the number delivered comes back in the second
  // argument. If the dataset was created just above, that is 1, the row with ID 7.
  auto packet = module->Provider->GetRecords(-1, records);
  EXPECT_EQ(records, module->Source->RecordCount());
  EXPECT_EQ(packet.RowCount(), records);
}

}  // namespace
