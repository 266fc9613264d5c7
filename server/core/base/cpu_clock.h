#pragma once

// Processor time of the calling thread in microseconds. Page timing, the
// request object's send time and the debug footer all measure with this one
// clock, so their figures can be subtracted from one another; dividing by
// 1000 gives milliseconds. The whole process's clock would count every other
// request's work as well.
long threadCpuClock();
