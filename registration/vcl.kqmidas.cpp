// vcl.kqmidas.cpp: Register and the unit's (empty, counted) initialisation.
#include "vcl.kqmidas.hpp"

#include "system.packages.hpp"

namespace vcl::kqmidas {

void Register() {
  sys::classes::RegisterComponents("VQ Access", {vcl::kqclient::TkqClientDataSet::StaticClass()});
}

KQ_UNIT(VELQREMOTE_API, nullptr, nullptr)

}  // namespace vcl::kqmidas
