// dbrtl.cpp: the package unit of dbrtl220, the data-access layer.
#include "data.db.hpp"
#include "system.packages.hpp"

namespace {
using namespace sys::packages;
// Describes the database runtime package: the package it requires, the units it contains and the
// routines that start and end them.
constexpr const char* kRequires[] = {"rtl220"};
constexpr TContainedUnitEntry kContains[] = {
    {"dbrtl", ufMainUnit | ufPackageUnit}, {"SysInit", 0}, {"Data.DB", 0}};
// Of the units in kContains, Data.DB is the one with start and end routines listed here.
constexpr TUnitInitEntry kUnits[] = {{"Data.DB", &data::db::Initialization, &data::db::Finalization}};
}  // namespace

KQ_PACKAGE((TPackageInfoTable{kPackageMagic, kRuntimeVersion, "dbrtl", "Database runtime", "22.0.0.0",
                              "22.0.0.0", pfPackageModule | pfRunOnly, 3, kRequires, kContains, kUnits}))
