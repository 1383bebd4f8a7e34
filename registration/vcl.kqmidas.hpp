// vcl.kqmidas.hpp: the designer registration of the package.
#pragma once

#include "vcl.kqclient.hpp"

namespace vcl::kqmidas {

// Called by the form designer when it loads the package: puts TkqClientDataSet (and nothing else)
// on the palette page "VQ Access".
VELQREMOTE_API void Register();

VELQREMOTE_API void Initialization();
VELQREMOTE_API void Finalization();

}  // namespace vcl::kqmidas
