// vcl.controls.control.cpp: TControl's class record.
#include "vcl.controls.hpp"

namespace vcl::controls {

KQ_CLASS_IMPL(TControl) {}

}  // namespace vcl::controls
