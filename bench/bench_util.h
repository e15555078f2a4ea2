#pragma once

// What the benchmarks share.

#include <chrono>
#include <ctime>

// The CPU time the calling thread has used so far, in milliseconds.
inline double ThreadCpuMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A duration in milliseconds.
inline double Ms(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}
