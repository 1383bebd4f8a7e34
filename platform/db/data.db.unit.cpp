// data.db.unit.cpp: the initialisation of the Data.DB unit: the classes a form file may name.
#include <span>

#include "data.db.hpp"
#include "system.packages.hpp"

namespace data::db {

namespace {
// Registers the field classes and the data source class for streaming when the unit starts, and
// unregisters them when it ends. Both steps walk the same list, so a class added there is covered
// by both.
std::span<const sys::TClass> StreamedClasses() {
  // The returned span points into this array, so it has to be static; a plain local would be gone
  // before the caller's loop began.
  static const sys::TClass classes[] = {
      TStringField::StaticClass(),   TWideStringField::StaticClass(), TGuidField::StaticClass(),
      TIntegerField::StaticClass(),  TSmallintField::StaticClass(),   TWordField::StaticClass(),
      TAutoIncField::StaticClass(),  TLargeintField::StaticClass(),   TFloatField::StaticClass(),
      TCurrencyField::StaticClass(), TBooleanField::StaticClass(),    TDateTimeField::StaticClass(),
      TDateField::StaticClass(),     TTimeField::StaticClass(),       TSQLTimeStampField::StaticClass(),
      TBytesField::StaticClass(),    TVarBytesField::StaticClass(),   TBlobField::StaticClass(),
      TMemoField::StaticClass(),     TWideMemoField::StaticClass(),   TDataSource::StaticClass()};
  return classes;
}
void InitDB() {
  for (sys::TClass c : StreamedClasses()) sys::classes::RegisterClass(c);
}
void FinitDB() {
  for (sys::TClass c : StreamedClasses()) sys::classes::UnRegisterClass(c);
}
}  // namespace

KQ_UNIT(DBRTL_API, &InitDB, &FinitDB)

}  // namespace data::db
