// alloc_failure.cpp: the test executable's operator new and delete, able to fail one chosen
// allocation (see alloc_failure.hpp). Exported, so that the libraries' allocations come here too.
#include "alloc_failure.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> gCountdown{0};
std::atomic<bool> gFailed{false};

void* Allocate(std::size_t ASize) {
  if (gCountdown.load(std::memory_order_relaxed) > 0 && gCountdown.fetch_sub(1) == 1) {
    gFailed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(ASize ? ASize : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace velq::test {
void FailAllocation(long AN) noexcept {
  gFailed = false;
  gCountdown = AN;
}
bool AllocationFailed() noexcept {
  return gFailed;
}
}  // namespace velq::test

#define VELQ_EXPORT __attribute__((visibility("default")))
VELQ_EXPORT void* operator new(std::size_t ASize) {
  return Allocate(ASize);
}
VELQ_EXPORT void* operator new[](std::size_t ASize) {
  return Allocate(ASize);
}
// The nothrow forms never fail on purpose; they are here so that new and delete stay one family.
VELQ_EXPORT void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return std::malloc(ASize ? ASize : 1);
}
VELQ_EXPORT void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return std::malloc(ASize ? ASize : 1);
}
VELQ_EXPORT void operator delete(void* APtr) noexcept {
  std::free(APtr);
}
VELQ_EXPORT void operator delete[](void* APtr) noexcept {
  std::free(APtr);
}
VELQ_EXPORT void operator delete(void* APtr, std::size_t) noexcept {
  std::free(APtr);
}
VELQ_EXPORT void operator delete[](void* APtr, std::size_t) noexcept {
  std::free(APtr);
}
VELQ_EXPORT void operator delete(void* APtr, const std::nothrow_t&) noexcept {
  std::free(APtr);
}
VELQ_EXPORT void operator delete[](void* APtr, const std::nothrow_t&) noexcept {
  std::free(APtr);
}
