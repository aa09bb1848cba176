// The unit tests' own operator new: it counts the allocations of the calling thread while
// counting is on, and fails them (std::bad_alloc) while failing is on, so that a test can show
// that code allocates nothing, or that it survives an allocation that fails.
#pragma once

#include <cstddef>

void count_allocations(bool on);
size_t allocations_counted();

void fail_allocations(bool on);

// Fails every allocation of this thread for the life of the object.
struct FailingAllocations {
    FailingAllocations() { fail_allocations(true); }
    ~FailingAllocations() { fail_allocations(false); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};
