// customerbook.hpp: the customer book, a data module read from its form file. Its customers live
// in a TkqClientDataSet whose records are checked against picture masks on every post, which
// looks up each customer's state name in a second dataset, and which is fed from a local data file
// through a TkqProvider.
#pragma once

#include "datasnap.dbclient.hpp"
#include "vcl.kqclient.hpp"
#include "vcl.kqprovider.hpp"

namespace customerbook {

using sys::String;

class TCustomerBook : public sys::classes::TComponent {
  KQ_CLASS(TCustomerBook, sys::classes::TComponent)
 public:
  // Reads the module from its form file; the published fields below are set by the reader.
  explicit TCustomerBook(sys::classes::TComponent* AOwner);

  datasnap::dbclient::TClientDataSet* States = nullptr;
  datasnap::dbclient::TClientDataSet* Source = nullptr;
  vcl::kqprovider::TkqProvider* Provider = nullptr;
  vcl::kqclient::TkqClientDataSet* Customers = nullptr;

  // The state the filter keeps, matched against the state code and the looked-up state name.
  String FilterState = "NY";
  // What the invalid-value handler saw, for the report.
  std::vector<String> InvalidValues;

  // Published handlers, bound by name in the form file.
  void CustomersInvalidValue(data::db::TDataSet* ADataSet, data::db::TField* AField);
  void CustomersFilter(data::db::TDataSet* ADataSet, bool& AAccept);
};

// The module's form file and the default data it ships with (an XML data packet).
extern const char* const kCustomerBookForm;
extern const char* const kDefaultCustomers;
extern const char* const kStates;

}  // namespace customerbook
