// system.classes.hpp: persistent objects, string lists, collections, components, streams and form
// streaming, the class registry with class groups, and designer registration.
#pragma once

#include "system.hpp"
#include "system.typinfo.hpp"

namespace sys::classes {

class TFiler;
class TReader;
class TWriter;
class TStream;
class TStrings;
class TComponent;

// An object with published properties that can be assigned from another and streamed.
class RTL_API TPersistent : public TObject {
  KQ_CLASS(TPersistent, TObject)
 public:
  // Copies ASource into this object. The base asks ASource->AssignTo(this); when neither side
  // knows the other, raises EConvertError "Cannot assign a <source class> to a <own class>"
  // (a null source reads as "nil").
  virtual void Assign(const TPersistent* ASource);
  // The name by which the designer and error messages refer to the object.
  virtual String GetNamePath() const;

 protected:
  virtual void AssignTo(TPersistent* ADest) const;
  // Declares data that is streamed but is not a published property (see TFiler::DefineProperty).
  virtual void DefineProperties(TFiler* AFiler);
  virtual TPersistent* GetOwner() const { return nullptr; }
  [[noreturn]] void AssignError(const TPersistent* ASource) const;

  friend class TFiler;
  friend class TReader;
  friend class TWriter;
};

// ==== string lists (TStrings, TStringList) =====================================================



// ==== collections (TCollection, TCollectionItem) ===============================================



// ==== components (TComponent, ownership, notification) =========================================



// ==== class registry, class groups, designer registration ======================================



// ==== streams (TStream and descendants) =========================================================



// ==== form streaming (TFiler, TReader, TWriter, text and binary conversion) =====================



}  // namespace sys::classes
