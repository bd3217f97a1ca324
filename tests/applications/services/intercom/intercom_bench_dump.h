#pragma once

// Under callgrind, the cost of one stretch of a benchmark as a dump of its own, named after what it
// measured; outside callgrind nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define INTERCOM_BENCH_ZERO() CALLGRIND_ZERO_STATS
#define INTERCOM_BENCH_DUMP(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define INTERCOM_BENCH_ZERO()
#define INTERCOM_BENCH_DUMP(name) ((void)(name))
#endif

inline void intercom_bench_dump_begin() {
    INTERCOM_BENCH_ZERO();
}

inline void intercom_bench_dump_end(const char* name) {
    INTERCOM_BENCH_DUMP(name);
}
