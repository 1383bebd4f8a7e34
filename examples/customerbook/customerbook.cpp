// customerbook.cpp: the customer book module and its handlers.
#include "customerbook.hpp"

#include "system.sysutils.hpp"

namespace customerbook {

KQ_CLASS_IMPL(TCustomerBook) {
  using T = TCustomerBook;
  AClass.Field<&T::States>("States")
      .Field<&T::Source>("Source")
      .Field<&T::Provider>("Provider")
      .Field<&T::Customers>("Customers")
      .Method<&T::CustomersInvalidValue>("CustomersInvalidValue")
      .Method<&T::CustomersFilter>("CustomersFilter");
}

TCustomerBook::TCustomerBook(sys::classes::TComponent* AOwner) : TComponent(AOwner) {
  sys::classes::ReadComponentFromText(kCustomerBookForm, this);
}

// Called for a value that does not fit its picture mask: a value typed with stray spaces is
// corrected (and checked again by the caller); anything else stays invalid and the post fails.
void TCustomerBook::CustomersInvalidValue(data::db::TDataSet*, data::db::TField* AField) {
  String value = AField->GetAsString();
  InvalidValues.push_back(AField->GetFieldName() + " = '" + value + "'");
  String trimmed = sys::sysutils::Trim(value);
  if (trimmed != value) AField->SetAsString(trimmed);
}

// Keeps the customers of FilterState, given as a code (STATE) or a name (the STATENAME lookup).
void TCustomerBook::CustomersFilter(data::db::TDataSet*, bool& AAccept) {
  String code = Customers->kqFilterField("STATE")->GetAsString();
  String name = Customers->kqFilterField("STATENAME")->GetAsString();
  AAccept = sys::sysutils::SameText(code, FilterState) || sys::sysutils::SameText(name, FilterState);
}

}  // namespace customerbook
