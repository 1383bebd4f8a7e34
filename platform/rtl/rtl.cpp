// rtl.cpp: the package unit of rtl220, the runtime package every other package requires.
#include "system.packages.hpp"

namespace {
using namespace sys::packages;
// The first entry, the package's own unit, combines two flags with a bitwise or; the ordinary
// units pass 0.
constexpr TContainedUnitEntry kContains[] = {
    {"rtl", ufMainUnit | ufPackageUnit},
    {"System", 0},
    {"SysInit", 0},
    {"System.TypInfo", 0},
    {"System.SysUtils", 0},
    {"System.Variants", 0},
    {"System.Classes", 0},
    {"System.Packages", 0},
};
}  // namespace

// The empty braces after the 3 are the list of required packages: this package needs none, and C++
// has no zero-length array to name there.
KQ_PACKAGE((TPackageInfoTable{kPackageMagic,
                              kRuntimeVersion,
                              "rtl",
                              "Runtime",
                              "22.0.0.0",
                              "22.0.0.0",
                              pfPackageModule | pfRunOnly,
                              3,
                              {},
                              kContains,
                              {}}))
