// dsnap.cpp: the package unit of dsnap220, the DataSnap client dataset and provider.
#include "system.packages.hpp"

namespace {
using namespace sys::packages;
// These names carry the 220 suffix, while the table below gives this package's own name as plain
// dsnap.
constexpr const char* kRequires[] = {"rtl220", "dbrtl220"};
constexpr TContainedUnitEntry kContains[] = {
    {"dsnap", ufMainUnit | ufPackageUnit}, {"SysInit", 0}, {"Datasnap.DBClient", 0}};
}  // namespace

// The extra parentheses make the braced table one macro argument; without them the preprocessor
// would split it at its commas.
KQ_PACKAGE((TPackageInfoTable{kPackageMagic,
                              kRuntimeVersion,
                              "dsnap",
                              "DataSnap client dataset",
                              "22.0.0.0",
                              "22.0.0.0",
                              pfPackageModule | pfRunOnly,
                              3,
                              kRequires,
                              kContains,
                              {}}))
