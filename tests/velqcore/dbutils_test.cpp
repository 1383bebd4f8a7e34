// The dataset helpers: picture-mask validation of the record being posted, and lookup fields
// resolved while a record is being filtered.
#include <gtest/gtest.h>

#include <functional>

#include "datasnap.dbclient.hpp"
#include "system.classes.hpp"
#include "vcl.kqdbutils.hpp"

namespace {

using namespace data::db;
using namespace vcl::kqdbutils;
using datasnap::dbclient::TClientDataSet;
using sys::TOwned;
using sys::classes::TStringList;
using sys::classes::TStrings;
using sys::variants::Variant;
using vcl::kqpicture::EkqPictureError;

// A client dataset that publishes PictureMasks and validates on post, as the package's does.
class TMaskedDataSet : public TClientDataSet {
  KQ_CLASS(TMaskedDataSet, TClientDataSet)
 public:
  explicit TMaskedDataSet(TComponent* AOwner) : TClientDataSet(AOwner), FMasks(new TStringList) {}
  TStrings* GetPictureMasks() const { return FMasks.get(); }
  // Copies the lines into the dataset's own list; AValue stays with the caller.
  void SetPictureMasks(TStrings* AValue) { FMasks->Assign(AValue); }
  TkqInvalidValueEvent OnInvalidValue;

 protected:
  void DoBeforePost() override {
    TClientDataSet::DoBeforePost();
    // Runs before the record is stored, so an exception from here stops the post and leaves the
    // record in its insert state.
    kqValidatePictureFields(this, OnInvalidValue);
  }

 private:
  TOwned<TStringList> FMasks;
};

// The validator only receives a TDataSet and can't know this class, so the published name is its
// way to the masks.
KQ_CLASS_IMPL(TMaskedDataSet) {
  AClass.Prop<&TMaskedDataSet::GetPictureMasks, &TMaskedDataSet::SetPictureMasks>("PictureMasks");
}

// An invalid-value handler that notes each call and then runs Body, if one is set. Without a Body
// the value stays as it was, and the check that follows raises.
class THandler : public TObject {
 public:
  std::function<void(TDataSet*, TField*)> Body;
  std::vector<String> Calls;
  void InvalidValue(TDataSet* ADataSet, TField* AField) {
    // Noted before Body runs, so the call is counted even if Body posts, validates again or
    // raises.
    Calls.push_back(AField->FieldName());
    if (Body) Body(ADataSet, AField);
  }
};

class PictureValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.reset(new TMaskedDataSet(nullptr));
    ds->SetName("DS1");
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("PHONE", ftString, 20);
    ds->FieldDefs()->Add("ZIP", ftString, 10);
    ds->FieldDefs()->Add("MONTH", ftString, 10);
    ds->CreateDataSet();
  }
  // One mask per line: field name, tab, picture, and optionally a tab with T or F for auto-fill.
  // This replaces the whole list.
  void Masks(const String& AText) { ds->GetPictureMasks()->SetText(AText); }
  // Appends a record with these values (null for nullptr) and posts it.
  void Post(const char* APhone, const char* AZip = nullptr, const char* AMonth = nullptr) {
    // If the final Post raises, the dataset stays in insert state, so a test that goes on has to
    // call Cancel before it posts again.
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(1);
    if (APhone) ds->FieldByName("PHONE")->SetAsString(APhone);
    if (AZip) ds->FieldByName("ZIP")->SetAsString(AZip);
    if (AMonth) ds->FieldByName("MONTH")->SetAsString(AMonth);
    ds->Post();
  }
  String Field(const char* AName) { return ds->FieldByName(AName)->AsString(); }
  TOwned<TMaskedDataSet> ds;
  TOwned<THandler> handler{new THandler};
};

TEST_F(PictureValidation, ValidValuesPostAsTyped) {
  // Field names match without regard to case, as "zip" shows. A missing flag means the same as F.
  // The bracketed part of the ZIP picture is optional, so five digits are enough, and "feb" is
  // accepted for Feb.
  Masks("PHONE\t(###)###-####\nzip\t#####[-####]\tF\nMONTH\t{Jan,Feb,Mar}\n");
  Post("(555)123-4567", "12345", "feb");
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Field("PHONE"), "(555)123-4567");
  EXPECT_EQ(Field("MONTH"), "feb");  // without auto-fill nothing is written back
}

TEST_F(PictureValidation, AutoFillWritesTheFilledTextBack) {
  Masks("PHONE\t(###)###-####\tT\nZIP\t#####[-####]\tT\nMONTH\t{Jan,Feb,Mar}\tT");
  // The fixed characters are filled in around the digits, the dash of the optional ZIP part
  // included. For the month a single "f" is enough, since only one of the three choices begins
  // with it.
  Post("5551234567", "123456789", "f");
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Field("PHONE"), "(555)123-4567");
  EXPECT_EQ(Field("ZIP"), "12345-6789");
  EXPECT_EQ(Field("MONTH"), "Feb");
}

TEST_F(PictureValidation, InvalidValueAbortsThePostAndNamesTheField) {
  Masks("PHONE\t(###)###-####\tT\nZIP\t#####[-####]");
  try {
    // PHONE is valid once filled in and ZIP is not, so the failure comes after one field has
    // already been written back.
    Post("5551234567", "1234x");
    FAIL();
  } catch (const EkqInvalidValue& e) {
    EXPECT_EQ(e.Field(), ds->FieldByName("ZIP"));
    // Positions count from 0: the "x" in "1234x" is the fifth character, at index 4.
    EXPECT_EQ(e.Position(), 4u);
    EXPECT_EQ(e.Value(), "1234x");
    EXPECT_EQ(e.Picture(), "#####[-####]");
    EXPECT_EQ(e.Message(),
              "Invalid value for field 'ZIP': '1234x' does not fit the picture '#####[-####]' at position 4");
    // Code that only handles general database errors catches this one too.
    EXPECT_TRUE(dynamic_cast<const data::db::EDatabaseError*>(&e));
  }
  // The failed post neither stores nor discards the record; it stays open for the user to correct
  // or cancel.
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(Field("PHONE"), "(555)123-4567");  // filled in before the next field failed
}

TEST_F(PictureValidation, IncompleteValueIsInvalid) {
  Masks("PHONE\t(###)###-####\tT");
  try {
    Post("(555");
    FAIL();
  } catch (const EkqInvalidValue& e) {
    // The text ends at index 4, where the picture still wants the closing parenthesis. Running out
    // of text gets its own message, apart from that for a wrong character.
    EXPECT_EQ(e.Position(), 4u);
    EXPECT_EQ(e.Message(),
              "Invalid value for field 'PHONE': '(555' is incomplete for the picture '(###)###-####'");
  }
}

TEST_F(PictureValidation, HandlerIsCalledOnceThenTheValueIsCheckedAgain) {
  Masks("PHONE\t(###)###-####");
  ds->OnInvalidValue = TkqInvalidValueEvent::Bind<&THandler::InvalidValue>(handler.get());
  // The handler changes nothing, so the second check fails on the same "555" and raises. One entry
  // in Calls shows that the handler is not asked again after that.
  EXPECT_THROW(Post("555"), EkqInvalidValue);
  EXPECT_EQ(handler->Calls, (std::vector<String>{"PHONE"}));
  ds->Cancel();

  handler->Calls.clear();
  // This time the handler puts in a value that fits, so the second check passes and the post goes
  // through.
  handler->Body = [](TDataSet* ADataSet, TField* AField) {
    EXPECT_EQ(ADataSet->FieldByName("PHONE"), AField);
    AField->SetAsString("(555)000-0000");
  };
  Post("555");
  EXPECT_EQ(handler->Calls, (std::vector<String>{"PHONE"}));
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Field("PHONE"), "(555)000-0000");

  handler->Calls.clear();
  handler->Body = [](TDataSet*, TField* AField) { AField->Clear(); };  // null: nothing to check
  Post("555");
  EXPECT_TRUE(ds->FieldByName("PHONE")->IsNull());
}

TEST_F(PictureValidation, LinesThatNameNoFieldAndNullValuesAreSkipped) {
  // The empty line, the blank line and the line for an unknown field are passed over; the broken
  // picture "{" of the last never raises because no field leads to it. PHONE has two lines, and
  // "123" fits only the first.
  Masks("\nNOSUCH\t{\n   \nphone\t###\nPHONE\t#\n");  // the first line naming a field counts
  Post("123");
  Post(nullptr);
  EXPECT_EQ(ds->State(), dsBrowse);
  // Shows that the mask was in force all along: a fourth digit is too many for ###.
  EXPECT_THROW(Post("1234"), EkqInvalidValue);
}

TEST_F(PictureValidation, BadMasksRaiseWhenAPostMeetsThem) {
  // Setting a bad mask raises nothing. The error comes with the first post that has a value to
  // check against it.
  Masks("PHONE\t{#]");
  try {
    Post("1");
    FAIL();
  } catch (const EkqPictureError& e) {
    // Counted from 0 within the picture, not the value: in "{#]" the bracket is at index 2.
    EXPECT_EQ(e.Position(), 2u);
    EXPECT_EQ(e.Picture(), "{#]");
    EXPECT_EQ(e.Message(), "Field 'PHONE': Invalid picture '{#]': ']' without its '[' at position 2");
  }
  ds->Cancel();
  EXPECT_THROW(Post("1"), EkqPictureError);  // every post that meets it
  ds->Cancel();
  Post(nullptr);  // a null value is not checked
  // The picture itself is good here; only the flag is not T or F. That raises a plain database
  // error naming the field, not a picture error.
  Masks("PHONE\t#\tyes");
  try {
    Post("1");
    FAIL();
  } catch (const data::db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid auto-fill flag 'yes' in the picture mask of field 'PHONE' (expected T or F)");
  }
}

// The masks resolved for one post are reused by the next only while nothing they came from changed.
TEST_F(PictureValidation, MasksChangedBetweenPostsApplyToTheNextPost) {
  Masks("PHONE\t###");
  Post("123");
  Masks("PHONE\t####");
  // "123" was complete for the old mask and is one digit short for the new one, so a mask kept
  // from the first post would let it through.
  EXPECT_THROW(Post("123"), EkqInvalidValue);
  ds->Cancel();
  Masks("PHONE\t###\nZIP\t#");
  // PHONE is back to three digits and passes; the failure comes from the line newly added for ZIP.
  EXPECT_THROW(Post("123", "12"), EkqInvalidValue);
  ds->Cancel();
  // An empty list turns checking off, so values that no earlier mask allowed are now posted.
  Masks("");
  Post("anything", "12");
  EXPECT_EQ(ds->State(), dsBrowse);
}

// Masks are kept with the fields they were resolved to: a field moved since takes its mask along.
TEST_F(PictureValidation, FieldMovedBetweenPostsKeepsItsMask) {
  Masks("ZIP\t#####");
  Post("x", "12345");
  // Moves ZIP from index 2 to the front, and PHONE takes its old place.
  ds->FieldByName("ZIP")->SetIndex(0);
  EXPECT_THROW(Post("x", "1234"), EkqInvalidValue);
  ds->Cancel();
  // This is the telling check: a mask remembered by position would now be applied to PHONE, and
  // its "x" would fail against #####.
  Post("x", "54321");
  EXPECT_EQ(Field("ZIP"), "54321");
}

// A handler that changes the masks and validates the same dataset again replaces what was kept
// for it; the check it interrupted goes on with the masks it started with, and the next post
// takes the new ones.
TEST_F(PictureValidation, HandlerChangingTheMasksLetsTheInterruptedCheckFinish) {
  Masks("PHONE\t###\nZIP\t##");
  ds->OnInvalidValue = TkqInvalidValueEvent::Bind<&THandler::InvalidValue>(handler.get());
  handler->Body = [this](TDataSet* ADataSet, TField* AField) {
    Masks("PHONE\t@@@@");
    // Validates the record in mid-check with the new masks. No handler is passed, so a misfit
    // would raise at once; the "1234" still in PHONE fits @@@@.
    kqValidatePictureFields(ADataSet, nullptr);
    AField->SetAsString("123");
  };
  // "1234" is too long for ###, so the handler is called. Its "123" is then checked against ###
  // again, as it would be incomplete for @@@@, and ZIP is still checked against ##.
  Post("1234", "12");
  EXPECT_EQ(handler->Calls, (std::vector<String>{"PHONE"}));
  EXPECT_EQ(Field("PHONE"), "123");
  // Now the new list applies: "abcd" fits @@@@ and ZIP has no mask any more, so the handler is not
  // called and the count stays at 1.
  Post("abcd", "xyz");
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(handler->Calls.size(), 1u);
}

// Two datasets with the same masks and their fields in another order, and a handler of one that
// posts to the other in the middle of a check.
TEST(PictureValidationTwoDataSets, EachPostChecksItsOwnDataSetsFields) {
  // The mask text is the same for each dataset made here and only the field order differs, so
  // masks mixed up between the two would reach the wrong fields.
  auto make = [](std::vector<const char*> AFields) {
    TOwned<TMaskedDataSet> d(new TMaskedDataSet(nullptr));
    for (const char* name : AFields) d->FieldDefs()->Add(name, ftString, 10);
    d->CreateDataSet();
    d->GetPictureMasks()->SetText("PHONE\t###\nZIP\t#####\n");
    return d;
  };
  TOwned<TMaskedDataSet> a = make({"PHONE", "ZIP"});
  TOwned<TMaskedDataSet> b = make({"ZIP", "PHONE"});
  auto post = [](TMaskedDataSet& AData, const char* APhone, const char* AZip) {
    AData.Append();
    AData.FieldByName("PHONE")->SetAsString(APhone);
    AData.FieldByName("ZIP")->SetAsString(AZip);
    AData.Post();
  };
  // Alternates between the datasets twice, so that each is also posted after the other has been
  // checked in between.
  for (int round = 0; round < 2; ++round) {
    post(*a, "123", "12345");
    post(*b, "123", "12345");
  }
  EXPECT_THROW(post(*b, "12345", "123"), EkqInvalidValue);
  b->Cancel();

  TOwned<THandler> handler(new THandler);
  TMaskedDataSet* other = b.get();
  // Runs in the middle of a's check, changes b's masks and posts b. With only "ZIP\t#" left, b
  // accepts "x" and "1".
  handler->Body = [&](TDataSet*, TField* AField) {
    other->GetPictureMasks()->SetText("ZIP\t#");
    post(*other, "x", "1");
    AField->SetAsString("999");
  };
  a->OnInvalidValue = TkqInvalidValueEvent::Bind<&THandler::InvalidValue>(handler.get());
  try {
    // PHONE "1" fails, the handler sets "999" and the check goes on. ZIP "1" fails against a's
    // #####, and the handler's "999" is still too short, so the post raises. Under b's mask # the
    // value "1" would have passed.
    post(*a, "1", "1");
    FAIL();
  } catch (const EkqInvalidValue& e) {
    EXPECT_EQ(e.Field(), a->FieldByName("ZIP")) << "the rest of the check still uses a's masks";
  }
  EXPECT_EQ(handler->Calls, (std::vector<String>{"PHONE", "ZIP"}));
  EXPECT_EQ(a->FieldByName("PHONE")->AsString(), "999");
}

// A field event raised by writing the filled-in text back may post another dataset with masks
// of its own; both get their own filled-in text.
class TChangePoster : public TObject {
 public:
  TMaskedDataSet* Other = nullptr;
  void Changed(TField*) {
    // Does nothing while Other is already being edited, so a change raised during its own append
    // can't start a second one.
    if (!Other || Other->State() != dsBrowse) return;
    Other->Append();
    Other->FieldByName("PHONE")->SetAsString("12");
    Other->Post();
  }
};

TEST_F(PictureValidation, ValidationInsideTheWriteBackKeepsEachFilledText) {
  Masks("PHONE\t(###)###-####\tT\nZIP\t#####[-####]\tT\n");
  TOwned<TMaskedDataSet> other(new TMaskedDataSet(nullptr));
  other->FieldDefs()->Add("PHONE", ftString, 10);
  other->CreateDataSet();
  other->GetPictureMasks()->SetText("PHONE\t#-#\tT");
  TOwned<TChangePoster> poster(new TChangePoster);
  poster->Other = other.get();
  // Only PHONE gets the event, so writing ZIP back posts nothing to the other dataset.
  ds->FieldByName("PHONE")->SetOnChange(TFieldNotifyEvent::Bind<&TChangePoster::Changed>(poster.get()));
  ds->Append();
  ds->FieldByName("PHONE")->SetAsString("5551234567");
  ds->FieldByName("ZIP")->SetAsString("123456789");
  ds->Post();
  EXPECT_EQ(Field("PHONE"), "(555)123-4567");
  EXPECT_EQ(Field("ZIP"), "12345-6789");
  // One record comes from setting PHONE below the Append, the second from the write-back of the
  // filled text during Post.
  EXPECT_EQ(other->RecordCount(), 2);
  EXPECT_EQ(other->FieldByName("PHONE")->AsString(), "1-2");
}

TEST(PictureValidationWithout, DataSetWithoutMasksHasNothingToCheck) {
  TOwned<TClientDataSet> plain(new TClientDataSet(nullptr));
  plain->FieldDefs()->Add("PHONE", ftString, 20);
  plain->CreateDataSet();
  plain->Append();
  plain->FieldByName("PHONE")->SetAsString("anything");
  // A dataset that publishes no PictureMasks is accepted without a check, and so is a null
  // dataset.
  EXPECT_NO_THROW(kqValidatePictureFields(plain.get(), TkqInvalidValueEvent()));
  EXPECT_NO_THROW(kqValidatePictureFields(nullptr, TkqInvalidValueEvent()));
}

// ---------------------------------------------------------------------------------------------
// Lookup fields during a filter pass.

TEST(FilterLookup, NonPhysicalFieldsAreLookupCalculatedAndAggregate) {
  // Among the calculated kinds, fkInternalCalc is the exception: it counts as physical.
  const std::pair<TFieldKind, bool> cases[] = {
      {fkData, false}, {fkCalculated, true}, {fkLookup, true}, {fkInternalCalc, false}, {fkAggregate, true}};
  for (auto [kind, expected] : cases) {
    TOwned<TStringField> f(new TStringField(nullptr));
    f->SetFieldKind(kind);
    EXPECT_EQ(kqisNonPhysicalField(f.get()), expected) << sys::EnumTypeInfo<TFieldKind>().NameOf(kind);
  }
  // A null field is answered with false rather than an error.
  EXPECT_FALSE(kqisNonPhysicalField(nullptr));
}

// Stands in for the client dataset's kqFilterField: one parameter, loaded again by every call.
class TFilterHost : public TComponent {
 public:
  using TComponent::TComponent;
  TDataSet* Data = nullptr;
  TField* Lookup = nullptr;
  TOwned<TParam> Param{new TParam(nullptr)};
  std::vector<String> Seen;  // per record: the lookup's result, or "-" for none

  TParam* FilterField(String AFieldName) {
    TField* f = Data->FieldByName(AFieldName);
    // The same parameter is loaded and returned on each call, so a result holds good only until
    // the next call. The host keeps ownership.
    Param->SetDataType(f->DataType());
    Param->AssignFieldValue(f, f->AsVariant());
    return Param.get();
  }
  void Filter(TDataSet* ADataSet, bool& AAccept) {
    // The helper takes the event as an untyped TMethod, so FilterField must keep the signature
    // that TkqGetFieldValueEvent describes.
    const sys::TMethod get = TkqGetFieldValueEvent::Bind<&TFilterHost::FilterField>(this).Method();
    TField* source = kqDataSet_GetFilterLookupField(ADataSet, Lookup, get);
    Seen.push_back(source ? source->AsString() : "-");
    // A record stays visible only if its lookup finds a row.
    AAccept = source != nullptr;
  }
};

class FilterLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.reset(new TFilterHost(nullptr));
    // The host owns the datasets and the fields made for them, so the fixture holds plain pointers
    // that are valid as long as host is.
    names = new TClientDataSet(host.get());
    names->FieldDefs()->Add("COUNTRY", ftString, 2);
    names->FieldDefs()->Add("CODE", ftInteger);
    names->FieldDefs()->Add("LABEL", ftString, 10);
    // Covers the lookup key fields in the same order as the lookup field names them.
    names->SetIndexFieldNames("COUNTRY;CODE");
    names->CreateDataSet();
    for (auto [country, code, label] :
         {std::tuple{"DE", 1, "Berlin"}, std::tuple{"FR", 1, "Paris"}, std::tuple{"FR", 2, "Lyon"}}) {
      names->Append();
      names->FieldByName("COUNTRY")->SetAsString(country);
      names->FieldByName("CODE")->SetAsInteger(code);
      names->FieldByName("LABEL")->SetAsString(label);
      names->Post();
    }
    ds = new TClientDataSet(host.get());
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("LAND", ftString, 2);
    ds->FieldDefs()->Add("CITY", ftInteger);
    // The data fields are created explicitly, next to the lookup field added below, and all of
    // them exist before CreateDataSet opens the dataset.
    for (const char* n : {"ID", "LAND", "CITY"}) ds->FieldDefs()->Find(n)->CreateField(host.get(), ds);
    auto* label = new TStringField(host.get());
    label->SetFieldName("CITYNAME");
    label->SetFieldKind(fkLookup);
    label->SetLookupDataSet(names);
    label->SetKeyFields("LAND;CITY");
    // Keys pair up by position: LAND with COUNTRY and CITY with CODE. The blank after the
    // semicolon must not become part of the name.
    label->SetLookupKeyFields("COUNTRY; CODE");
    label->SetLookupResultField("LABEL");
    label->SetSize(10);
    label->SetDataSet(ds);
    ds->CreateDataSet();
    // Record 2 has no match: DE exists only with code 1, and code 2 only with FR. Looking up by
    // one key alone would wrongly find a row for it.
    for (auto [id, land, city] : {std::tuple{1, "FR", 2}, std::tuple{2, "DE", 2}, std::tuple{3, "FR", 1}}) {
      ds->Append();
      ds->FieldByName("ID")->SetAsInteger(id);
      ds->FieldByName("LAND")->SetAsString(land);
      ds->FieldByName("CITY")->SetAsInteger(city);
      ds->Post();
    }
    host->Data = ds;
    host->Lookup = label;
    // Set after the records are in, and without effect until a test turns Filtered on.
    ds->SetOnFilterRecord(TFilterRecordEvent::Bind<&TFilterHost::Filter>(host.get()));
  }
  // The IDs of the visible records in order.
  std::vector<int> Ids() {
    std::vector<int> out;
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("ID")->AsInteger());
    return out;
  }
  TOwned<TFilterHost> host;
  TClientDataSet* names = nullptr;
  TClientDataSet* ds = nullptr;
};

TEST_F(FilterLookupTest, KeysOfTheFilteredRecordPositionTheLookupDataSet) {
  ds->SetFiltered(true);
  // Each key is copied out before the next call loads the shared parameter again: with only the
  // last one, (FR, 2) would be looked up as (2, 2).
  EXPECT_EQ(host->Seen, (std::vector<String>{"Lyon", "-", "Paris"}));
  EXPECT_EQ(names->FieldByName("LABEL")->AsString(), "Paris");  // the lookup dataset's cursor moved
  host->Seen.clear();
  // Record 2 is hidden because its lookup found nothing.
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
}

TEST_F(FilterLookupTest, NoneForAClosedOrMissingLookupDataSetOrAFieldThatIsNoLookup) {
  // A closed lookup dataset is treated like a missing match: no exception, no source field, and so
  // every record is filtered out.
  names->Close();
  ds->SetFiltered(true);
  EXPECT_EQ(host->Seen, (std::vector<String>{"-", "-", "-"}));
  EXPECT_EQ(ds->RecordCount(), 0);
  const sys::TMethod get = TkqGetFieldValueEvent::Bind<&TFilterHost::FilterField>(host.get()).Method();
  // A data field and a null field also give null, even with a valid method at hand.
  EXPECT_EQ(kqDataSet_GetFilterLookupField(ds, ds->FieldByName("ID"), get), nullptr);
  EXPECT_EQ(kqDataSet_GetFilterLookupField(ds, nullptr, get), nullptr);
}

TEST_F(FilterLookupTest, WithoutAMethodTheKeysComeFromTheDataSet) {
  ds->First();
  // With an empty method the keys are read from the dataset's current record, so First has to come
  // before this. That record holds (FR, 2), which is Lyon.
  TField* source = kqDataSet_GetFilterLookupField(ds, host->Lookup, sys::TMethod{});
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->AsString(), "Lyon");
}

}  // namespace
