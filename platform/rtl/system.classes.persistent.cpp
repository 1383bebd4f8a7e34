// system.classes.persistent.cpp: TPersistent.
#include "system.classes.hpp"

namespace sys::classes {

// Assign hands the copying to the source's AssignTo; the base AssignTo calls AssignError on the
// destination, so a pair of classes that no override handles raises EConvertError instead of
// silently copying nothing.
KQ_CLASS_IMPL(TPersistent) {}

void TPersistent::Assign(const TPersistent* ASource) {
  if (ASource) {
    ASource->AssignTo(this);
    return;
  }
  // A null source has no AssignTo to ask, so the destination reports "nil" itself.
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* ADest) const {
  ADest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* ASource) const {
  String source = ASource ? ASource->ClassName() : String("nil");
  throw EConvertError("Cannot assign a " + source + " to a " + ClassName());
}

String TPersistent::GetNamePath() const {
  return ClassName();
}

void TPersistent::DefineProperties(TFiler*) {}

}  // namespace sys::classes
