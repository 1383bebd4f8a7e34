// vcl.controls.control.cpp: TControl's class record and the unit's initialisation.
#include "system.packages.hpp"
#include "vcl.controls.hpp"

namespace vcl::controls {

KQ_CLASS_IMPL(TControl) {}

namespace {
void InitControls() {
  sys::classes::StartClassGroup(TControl::StaticClass());
  sys::classes::ActivateClassGroup(TControl::StaticClass());
}
}  // namespace

KQ_UNIT(VCL_API, &InitControls, nullptr)

}  // namespace vcl::controls
