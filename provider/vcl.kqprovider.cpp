// vcl.kqprovider.cpp: TkqProvider and the unit's (empty, counted) initialisation.
#include "vcl.kqprovider.hpp"

#include "system.packages.hpp"

namespace vcl::kqprovider {

KQ_CLASS_IMPL(TkqProvider) {}

KQ_UNIT(VELQREMOTE_API, nullptr, nullptr)

}  // namespace vcl::kqprovider
