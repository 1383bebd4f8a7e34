// SysInit.cpp: the per-module start-up unit linked into every package. It provides the module's
// side of the framework's package entry points, over the table the package unit defines.
#include "system.packages.hpp"

// Defined (hidden) by KQ_PACKAGE in the package unit of the same module.
const sys::packages::TPackageInfoTable* KqModulePackageInfo();

namespace {
int kqModuleInitCount = 0;
}

extern "C" __attribute__((visibility("default"))) void Initialize() {
  sys::packages::InitializePackage(*KqModulePackageInfo(), kqModuleInitCount);
}

extern "C" __attribute__((visibility("default"))) void Finalize() {
  sys::packages::FinalizePackage(*KqModulePackageInfo(), kqModuleInitCount);
}
