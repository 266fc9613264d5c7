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
// request frees a block in its own arena, which makes glibc gather it and
// hand its top back, and then trims the other arenas. glibc also raises the
// trim threshold for good, up to 64 MB, the first time it unmaps a block of
// a few megabytes (one large value does it), after which no top under twice
// that goes back; the threshold is kept at its starting value instead.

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

// Keeps glibc's trim threshold at its starting value (128 kB) for the life of
// the process; called once at start-up, before any thread is started.
void fixHeapTrimThreshold();

// Called once a request object and its context are gone, with what its
// variables took (cgiClass::variableBytes): trims the heap when that was
// kTrimAfterBytes or more. True when it trimmed.
bool releaseHeapAfterRequest(size_t variableBytes);
