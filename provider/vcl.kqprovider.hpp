// vcl.kqprovider.hpp: TkqProvider, the pack's provider component: the platform's TProvider as it
// is, under the pack's name. Applications create it in code; the designer does not offer it.
#pragma once

#include "datasnap.provider.hpp"
#include "vcl.kqclient.hpp"

namespace vcl::kqprovider {

class VELQREMOTE_API TkqProvider : public datasnap::provider::TProvider {
  KQ_CLASS(TkqProvider, datasnap::provider::TProvider)
 public:
  using TProvider::TProvider;
};

VELQREMOTE_API void Initialization();
VELQREMOTE_API void Finalization();

}  // namespace vcl::kqprovider
