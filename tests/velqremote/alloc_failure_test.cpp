// Construction and destruction of TkqClientDataSet under allocation failure: the global operator
// new of this test program fails on the Nth allocation, for every N, and counts live blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vcl.kqclient.hpp"

namespace {
// The program's global operator new and delete are replaced so that a chosen allocation can be
// made to fail and the blocks still alive can be counted. A test sets gAllocations to 0, arms
// gFailAt with N and constructs a dataset: the Nth allocation throws, and gLive must then be back
// at its earlier value. All forms of the operators go through Allocate and Release, which keep
// these counters.
std::atomic<long> gAllocations{0};
std::atomic<long> gFailAt{0};  // 0: never fail
std::atomic<long> gLive{0};

void* Allocate(std::size_t ASize, std::size_t AAlign = 0) {
  // Allocations are counted only while a failure is armed, as the first condition short-circuits.
  // The test for equality makes exactly one allocation fail; those after it succeed, so clean-up
  // code can still allocate.
  if (gFailAt > 0 && ++gAllocations == gFailAt) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a failure here, while operator new has to
  // return a usable pointer.
  if (ASize == 0) ASize = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 20 bytes
  // aligned to 16 become (20 + 15) / 16 * 16 = 32.
  void* p = AAlign ? std::aligned_alloc(AAlign, (ASize + AAlign - 1) / AAlign * AAlign) : std::malloc(ASize);
  if (!p) throw std::bad_alloc();
  // Counted only once the block exists, so a failed allocation leaves gLive unchanged.
  ++gLive;
  return p;
}
// The nothrow operators are noexcept, so an exception leaving them would end the program; the
// planned failure becomes a null pointer instead.
void* AllocateNoThrow(std::size_t ASize, std::size_t AAlign = 0) noexcept {
  try {
    return Allocate(ASize, AAlign);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void Release(void* APtr) noexcept {
  // Deleting null is legal and must not lower the count, since no block was counted for it.
  if (!APtr) return;
  --gLive;
  // free accepts blocks from both malloc and aligned_alloc, so every form of delete can end here
  // and ignore size and alignment.
  std::free(APtr);
}
}  // namespace

// Every form of the global operators, so that no block is made by one allocator and freed by another.
void* operator new(std::size_t ASize) {
  return Allocate(ASize);
}
void* operator new[](std::size_t ASize) {
  return Allocate(ASize);
}
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(ASize);
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(ASize);
}
void* operator new(std::size_t ASize, std::align_val_t AAlign) {
  return Allocate(ASize, std::size_t(AAlign));
}
void* operator new[](std::size_t ASize, std::align_val_t AAlign) {
  return Allocate(ASize, std::size_t(AAlign));
}
void* operator new(std::size_t ASize, std::align_val_t AAlign, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(ASize, std::size_t(AAlign));
}
void* operator new[](std::size_t ASize, std::align_val_t AAlign, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(ASize, std::size_t(AAlign));
}
void operator delete(void* APtr) noexcept {
  Release(APtr);
}
void operator delete[](void* APtr) noexcept {
  Release(APtr);
}
void operator delete(void* APtr, std::size_t) noexcept {
  Release(APtr);
}
void operator delete[](void* APtr, std::size_t) noexcept {
  Release(APtr);
}
void operator delete(void* APtr, const std::nothrow_t&) noexcept {
  Release(APtr);
}
void operator delete[](void* APtr, const std::nothrow_t&) noexcept {
  Release(APtr);
}
void operator delete(void* APtr, std::align_val_t) noexcept {
  Release(APtr);
}
void operator delete[](void* APtr, std::align_val_t) noexcept {
  Release(APtr);
}
void operator delete(void* APtr, std::size_t, std::align_val_t) noexcept {
  Release(APtr);
}
void operator delete[](void* APtr, std::size_t, std::align_val_t) noexcept {
  Release(APtr);
}

namespace {

using vcl::kqclient::TkqClientDataSet;

// Compares gLive before and after, so objects built once and kept would look like leaks in the
// first test; the construction in SetUpTestSuite gets them out of the way, and freeing the owner
// there frees its dataset too.
class KqClientDataSetAllocation : public ::testing::Test {
 protected:
  // Class records and other once-only state are built by a first construction, and stay.
  static void SetUpTestSuite() {
    (new TkqClientDataSet(new sys::classes::TComponent(nullptr)))->Owner()->Free();
  }
};

TEST_F(KqClientDataSetAllocation, EveryFailedConstructionStepReleasesWhatWasBuilt) {
  int failures = 0;
  // Has no end condition: if construction makes k allocations, rounds 1 to k fail and round k + 1
  // succeeds and breaks out.
  for (long n = 1;; ++n) {
    long before = gLive;
    gAllocations = 0;
    gFailAt = n;
    TkqClientDataSet* ds = nullptr;
    try {
      ds = new TkqClientDataSet(nullptr);
    } catch (const std::bad_alloc&) {
      // Disarmed before the checks, so that what the test framework allocates is neither counted
      // nor made to fail.
      gFailAt = 0;
      ++failures;
      EXPECT_EQ(gLive, before) << "allocation " << n << " failed and left blocks behind";
      continue;
    }
    // Needed at once on success: fewer than n allocations have happened, so a later one could
    // still reach n and throw.
    gFailAt = 0;
    ds->Free();
    EXPECT_EQ(gLive, before) << "destruction released every owned object";
    break;
  }
  // Guards against a loop that ends at n = 1 because no failure was ever injected.
  EXPECT_GE(failures, 5) << "the constructor builds at least its lists and its parameter";
}

TEST_F(KqClientDataSetAllocation, AnOwnedDataSetGoesWithItsOwner) {
  long before = gLive;
  auto* owner = new sys::classes::TComponent(nullptr);
  auto* ds = new TkqClientDataSet(owner);
  // The name adds storage of the dataset's own, which has to be released along with it.
  ds->SetName("Customers");
  // Frees the dataset too; ds must not be freed or used separately after this.
  owner->Free();
  EXPECT_EQ(gLive, before);
}

}  // namespace
