#pragma once

// The interrupt layer's total time in handlers, as the thread list reads it; the tests set it.

#include <cstdint>

namespace core_test {

extern volatile uint32_t isr_time_total;

}  // namespace core_test
