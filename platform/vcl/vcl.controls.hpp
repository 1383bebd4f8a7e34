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

}  // namespace vcl::controls
