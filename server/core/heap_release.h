#pragma once

// The heap a large request took, handed back to the system when the request
// ends.
//
// glibc keeps what a thread frees in that thread's arena for its later
// allocations and returns to the system only what lies at an arena's top.
// The blocks of a request's variables (a map entry, a name and a value for
// each field) are freed when the request object goes, but stay resident:
// a form of a million short fields left some 190 MB in zarvsvr for good,
// in each worker that had read such a form. malloc_trim hands every arena's
// free pages back; it walks and locks the arenas in turn (about a
// millisecond after ten thousand fields, a tenth of that otherwise), so it
// runs only after a request whose variables took a megabyte or more.
//
// malloc_trim leaves out one part: the free space at the end (the top) of
// every arena but the main one. It gathers each arena's free chunks first,
// so when nothing lives above them a whole request's heap becomes that top,
// and a worker's top goes back only when a free in its own arena finds it
// over the trim threshold. Four forms of 32 MB read at once kept 124 MB that
// way, 30 MB in each worker's arena. So the worker that served a large
// request lowers the trim threshold, frees a block in its own arena, which
// makes glibc gather it and hand its top back, raises the threshold again
// and then trims the other arenas.
//
// The thresholds themselves are set once, at the values glibc's dynamic
// ones reach at most: blocks under 32 MB come from the arenas and are used
// again by the next request, and an arena keeps a free top of up to 64 MB
// (what its largest pages took, for the next ones; the release above hands
// back what a large request took).
// Left to glibc they start at 128 kB and rise with the largest block freed
// so far, so the first long value is a mapping of its own; and glibc stops
// adjusting them for good once any of them is set, so setting the trim
// threshold alone left every block of 128 kB or more a fresh mapping, its
// page faults and its unmapping on every request (a page that built a
// 327 kB text took 174 page faults a request, one that made 300 copies of
// 256 kB 19,600, each three to four times the processor time).

#include <cstddef>

// What a stored variable costs the heap beyond its name and value bytes:
// the map node and the two texts' buffers (some 180 bytes measured for a
// field of a few bytes, entered in a map and in the form order).
constexpr size_t kVariableOverheadBytes = 180;

// A request whose variables took at least this many bytes is followed by a
// trim.
constexpr size_t kTrimAfterBytes = 1024 * 1024;

// The estimated heap cost of one stored variable.
inline size_t variableCost(size_t nameBytes, size_t valueBytes) {
    return kVariableOverheadBytes + nameBytes + valueBytes;
}

// Sets glibc's mmap and trim thresholds (above) for the life of the
// process; called once at start-up, before any thread is started.
void setHeapThresholds();

// Called once a request object and its context are gone, with what its
// variables took (cgiClass::variableBytes): trims the heap when that was
// kTrimAfterBytes or more. True when it trimmed.
bool releaseHeapAfterRequest(size_t variableBytes);
