// velqremote.cpp: the package unit of velqremote220: its description, version, requirements and
// contents, and the order in which its units are initialised (after the DataSnap package's).
#include "system.packages.hpp"
#include "vcl.kqclient.hpp"
#include "vcl.kqmidas.hpp"
#include "vcl.kqprovider.hpp"

namespace {
using namespace sys::packages;
constexpr const char* kRequires[] = {"dsnap220", "velqcore220"};
constexpr TContainedUnitEntry kContains[] = {
    {"velqremote", ufMainUnit | ufPackageUnit},
    {"vcl.kqprovider", 0},
    {"SysInit", 0},
    {"vcl.kqclient", 0},
    {"vcl.kqmidas", 0},
};
constexpr TUnitInitEntry kUnits[] = {
    {"vcl.kqclient", &vcl::kqclient::Initialization, &vcl::kqclient::Finalization},
    {"vcl.kqprovider", &vcl::kqprovider::Initialization, &vcl::kqprovider::Finalization},
    {"vcl.kqmidas", &vcl::kqmidas::Initialization, &vcl::kqmidas::Finalization},
};
}  // namespace

// Run-time and design-time (neither flag), implicit rebuilding off, 32- and 64-bit Windows.
KQ_PACKAGE((TPackageInfoTable{kPackageMagic, kRuntimeVersion, "velqremote", "Tavrel Velquor XE8 Midas",
                              "14.0.1.1", "14.0.1.1", pfPackageModule | pfNeverBuild, 3, kRequires, kContains,
                              kUnits}))
