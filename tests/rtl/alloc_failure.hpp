// alloc_failure.hpp: allocation-failure injection for the tests of this executable. The
// executable's operator new counts down and throws std::bad_alloc at the armed allocation.
#pragma once

namespace velq::test {

// The AN-th allocation from now (1-based) fails with std::bad_alloc; 0 disarms.
void FailAllocation(long AN) noexcept;
// True once the armed allocation has failed (the countdown is then disarmed).
bool AllocationFailed() noexcept;

}  // namespace velq::test
