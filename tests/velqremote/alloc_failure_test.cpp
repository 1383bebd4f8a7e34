// Construction and destruction of TkqClientDataSet under allocation failure: the global operator
// new of this test program fails on the Nth allocation, for every N, and counts live blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vcl.kqclient.hpp"

namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gFailAt{0};  // 0: never fail
std::atomic<long> gLive{0};

void* Allocate(std::size_t ASize) {
  if (gFailAt > 0 && ++gAllocations == gFailAt) throw std::bad_alloc();
  void* p = std::malloc(ASize ? ASize : 1);
  if (!p) throw std::bad_alloc();
  ++gLive;
  return p;
}
void Release(void* APtr) noexcept {
  if (!APtr) return;
  --gLive;
  std::free(APtr);
}
}  // namespace

void* operator new(std::size_t ASize) { return Allocate(ASize); }
void* operator new[](std::size_t ASize) { return Allocate(ASize); }
void operator delete(void* APtr) noexcept { Release(APtr); }
void operator delete[](void* APtr) noexcept { Release(APtr); }
void operator delete(void* APtr, std::size_t) noexcept { Release(APtr); }
void operator delete[](void* APtr, std::size_t) noexcept { Release(APtr); }

namespace {

using vcl::kqclient::TkqClientDataSet;

TEST(KqClientDataSetAllocation, EveryFailedConstructionStepReleasesWhatWasBuilt) {
  int failures = 0;
  for (long n = 1;; ++n) {
    long before = gLive;
    gAllocations = 0;
    gFailAt = n;
    TkqClientDataSet* ds = nullptr;
    try {
      ds = new TkqClientDataSet(nullptr);
    } catch (const std::bad_alloc&) {
      gFailAt = 0;
      ++failures;
      EXPECT_EQ(gLive, before) << "allocation " << n << " failed and left blocks behind";
      continue;
    }
    gFailAt = 0;
    ds->Free();
    EXPECT_EQ(gLive, before) << "destruction released every owned object";
    break;
  }
  EXPECT_GE(failures, 5) << "the constructor builds at least its lists and its parameter";
}

TEST(KqClientDataSetAllocation, AnOwnedDataSetGoesWithItsOwner) {
  long before = gLive;
  auto* owner = new sys::classes::TComponent(nullptr);
  auto* ds = new TkqClientDataSet(owner);
  ds->SetName("Customers");
  owner->Free();
  EXPECT_EQ(gLive, before);
}

}  // namespace
