// vcl.cpp: the package unit of vcl220, the visual component library (here: the head of the VCL
// class group, TControl).
#include "system.packages.hpp"

namespace {
using namespace sys::packages;
constexpr const char* kRequires[] = {"rtl220"};
constexpr TContainedUnitEntry kContains[] = {
    {"vcl", ufMainUnit | ufPackageUnit}, {"SysInit", 0}, {"Vcl.Controls", 0}};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic,
                              kRuntimeVersion,
                              "vcl",
                              "Visual Component Library",
                              "22.0.0.0",
                              "22.0.0.0",
                              pfPackageModule | pfRunOnly,
                              3,
                              kRequires,
                              kContains,
                              {}}))
