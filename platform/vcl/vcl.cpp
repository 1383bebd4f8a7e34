// vcl.cpp: the package unit of vcl220, the visual class library's runtime package.
#include "system.packages.hpp"
#include "vcl.controls.hpp"

namespace {
using namespace sys::packages;
constexpr TContainedUnitEntry kContains[] = {
    {"vcl", ufMainUnit | ufPackageUnit},
    {"Vcl.Controls", 0},
    {"SysInit", 0},
};
constexpr TUnitInitEntry kUnits[] = {
    {"Vcl.Controls", &vcl::controls::Initialization, &vcl::controls::Finalization},
};
constexpr const char* kRequires[] = {"rtl220"};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic, kRuntimeVersion, "vcl", "Visual class library", "22.0.0.0",
                              "22.0.0.0", pfPackageModule | pfRunOnly, 3, kRequires, kContains, kUnits}))
