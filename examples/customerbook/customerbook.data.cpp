// customerbook.data.cpp: what the customer book ships with: its form file, its default customers
// (an XML data packet, the file format of the local-file model) and the table of states.
#include "customerbook.hpp"

namespace customerbook {

// Holds the text the module is built from and filled with: the TCustomerBook constructor reads the
// form, main writes the default packet to a data file that does not exist yet, and FillStates
// parses the states into States. The object and handler names in the form must match those
// registered for TCustomerBook, since the reader binds them by name. Customers gets its records
// from Source through Provider, and its STATENAME is looked up by matching STATE with CODE in
// States.
const char* const kCustomerBookForm = R"(object CustomerBook: TCustomerBook
  object States: TClientDataSet
    FieldDefs = <
      item
        Name = 'CODE'
        DataType = ftString
        Size = 2
      end
      item
        Name = 'NAME'
        DataType = ftString
        Size = 20
      end>
    StoreDefs = True
  end
  object Source: TClientDataSet
  end
  object Provider: TkqProvider
    DataSet = Source
  end
  object Customers: TkqClientDataSet
    ProviderName = 'Provider'
    ControlType.Strings = (
      'PHONE'#9'masked edit'
      'STATE'#9'lookup combo box')
    PictureMasks.Strings = (
      'PHONE'#9'(###)###-####'#9'T'
      'ZIP'#9'#####[-####]'
      'STATE'#9'&&'#9'T'
      'SINCE'#9'####-##-##')
    ValidateWithMask = True
    OnFilter = CustomersFilter
    OnInvalidValue = CustomersInvalidValue
    object CustomersID: TIntegerField
      FieldName = 'ID'
    end
    object CustomersNAME: TStringField
      FieldName = 'NAME'
      Size = 30
    end
    object CustomersPHONE: TStringField
      FieldName = 'PHONE'
      Size = 13
    end
    object CustomersZIP: TStringField
      FieldName = 'ZIP'
      Size = 10
    end
    object CustomersSTATE: TStringField
      FieldName = 'STATE'
      Size = 2
    end
    object CustomersSINCE: TDateField
      FieldName = 'SINCE'
    end
    object CustomersSTATENAME: TStringField
      FieldKind = fkLookup
      FieldName = 'STATENAME'
      LookupDataSet = States
      LookupKeyFields = 'CODE'
      LookupResultField = 'NAME'
      KeyFields = 'STATE'
      Size = 20
    end
  end
end
)";

// The columns repeat the names and sizes of the persistent fields in the form, so a change to one
// side needs the same change on the other; STATENAME is absent because it is looked up, not
// stored. A PHONE such as (212)555-0101 fills its 13 characters, and 94103-1234 fills the 10 of
// ZIP. The highest ID is 5, which makes 6 the first number given to a new customer.
const char* const kDefaultCustomers =
    R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
    R"(<FIELD attrname="ID" fieldtype="i4"/>)"
    R"(<FIELD attrname="NAME" fieldtype="string" WIDTH="30"/>)"
    R"(<FIELD attrname="PHONE" fieldtype="string" WIDTH="13"/>)"
    R"(<FIELD attrname="ZIP" fieldtype="string" WIDTH="10"/>)"
    R"(<FIELD attrname="STATE" fieldtype="string" WIDTH="2"/>)"
    R"(<FIELD attrname="SINCE" fieldtype="date"/>)"
    R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
    R"(<ROW ID="1" NAME="Ada Lovelace" PHONE="(212)555-0101" ZIP="10001" STATE="NY" SINCE="20190304"/>)"
    R"(<ROW ID="2" NAME="Grace Hopper" PHONE="(415)555-0102" ZIP="94103-1234" STATE="CA" SINCE="20200517"/>)"
    R"(<ROW ID="3" NAME="Alan Turing" PHONE="(617)555-0103" ZIP="02139" STATE="MA" SINCE="20180122"/>)"
    R"(<ROW ID="4" NAME="Edsger Dijkstra" PHONE="(512)555-0104" ZIP="78701" STATE="TX" SINCE="20211108"/>)"
    R"(<ROW ID="5" NAME="Barbara Liskov" PHONE="(718)555-0105" ZIP="11201" STATE="NY" SINCE="20221230"/>)"
    R"(</ROWDATA></DATAPACKET>)";

// Code and name of each state the book knows; TX is left out on purpose, so that one customer's
// state name does not resolve.
const char* const kStates =
    "NY\tNew York\n"
    "CA\tCalifornia\n"
    "MA\tMassachusetts\n";

}  // namespace customerbook
