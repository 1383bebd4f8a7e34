// vcl.controls.hpp: the root of the visual class library. TControl heads the VCL class group;
// this stand-in has no widgets.
#pragma once

#include "system.classes.hpp"

#define VCL_API __attribute__((visibility("default")))

namespace vcl::controls {

// A control: a component that can be placed on a form. It has no window or painting here.
class VCL_API TControl : public sys::classes::TComponent {
  KQ_CLASS(TControl, sys::classes::TComponent)
 public:
  explicit TControl(sys::classes::TComponent* AOwner) : TComponent(AOwner) {}
};

// The unit's initialisation, run by the package loader: starts the class group TControl heads and
// activates it, as the framework does; the package's ledger undoes both when it is unloaded.
VCL_API void Initialization();
VCL_API void Finalization();

}  // namespace vcl::controls
