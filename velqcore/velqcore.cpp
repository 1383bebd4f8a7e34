// velqcore.cpp: the package unit of velqcore220, the pack's core library.
#include "system.packages.hpp"

namespace {
using namespace sys::packages;
// Names alone, with no versions; a name added or dropped here also changes the 3 in the table
// below.
constexpr const char* kRequires[] = {"rtl220", "vcl220", "dbrtl220"};
// Only the package's own unit carries flags, two joined by OR; the other three have 0.
constexpr TContainedUnitEntry kContains[] = {
    {"velqcore", ufMainUnit | ufPackageUnit}, {"SysInit", 0}, {"vcl.kqpicture", 0}, {"vcl.kqdbutils", 0}};
}  // namespace

// The 3 matches the entries of kRequires, whereas kContains, with four, is passed without a
// number.
KQ_PACKAGE((TPackageInfoTable{kPackageMagic,
                              kRuntimeVersion,
                              "velqcore",
                              "Tavrel Velquor XE8 Core",
                              "14.0.1.1",
                              "14.0.1.1",
                              pfPackageModule,
                              3,
                              kRequires,
                              kContains,
                              {}}))
