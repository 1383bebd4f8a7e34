// vcl.kqpicture.threadstate.internal.hpp: one object of a type per thread, for the scratch space
// of picture matching and of mask validation, reached on every call without an initialisation
// check.
#pragma once

namespace vcl::kqpicture {

// The calling thread's object of type T, made on first use and freed when the thread ends.
template <class T>
T& ThreadState() {
  // A plain pointer is constant-initialised, so reaching it costs no check; the owner, made once
  // per thread, frees the object.
  static thread_local T* tState = nullptr;
  T* s = tState;
  if (!s) [[unlikely]] {
    struct TOwner {
      T* State = nullptr;
      ~TOwner() {
        delete State;
        tState = nullptr;
      }
    };
    static thread_local TOwner owner;
    owner.State = s = tState = new T;
  }
  return *s;
}

}  // namespace vcl::kqpicture
