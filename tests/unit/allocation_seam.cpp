/*
 * Replaces the program's global new and delete with malloc and free, steered by two per-thread
 * switches. Array new goes through the single form, so one array counts once. Nothing resets the
 * count, so a caller compares readings from before and after.
 */
#include "allocation_seam.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local bool failing = false;
thread_local size_t counted = 0;

}  // namespace

void count_allocations(bool on) {
    counting = on;
}

size_t allocations_counted() {
    return counted;
}

void fail_allocations(bool on) {
    failing = on;
}

// The replacements pair malloc with free; GCC takes the inlined pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    // Counted before the failure check, so an allocation made to fail still counts.
    if (counting) ++counted;
    if (failing) throw std::bad_alloc();
    // malloc(0) may return null, which would pass for exhausted memory.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
