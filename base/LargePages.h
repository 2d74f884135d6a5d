#pragma once
// Large pixel buffers written once from end to end (a decoded frame) are faulted in page by
// page as the writes reach them; with 4096-byte pages a 48 MB frame takes some 12,000 faults,
// which cost more than the writing itself. Asking for the system's large pages (2 MB on x86-64)
// before the first write cuts that to a few dozen. The advice never changes the contents, and
// where the system has no large pages to give it is ignored.
#include <cstddef>

// Advises large pages for the whole large-page-aligned part of [start, start + bytes); buffers
// smaller than two large pages are left alone. Call it before the buffer is first written.
void AdviseLargePages(void* start, size_t bytes);
