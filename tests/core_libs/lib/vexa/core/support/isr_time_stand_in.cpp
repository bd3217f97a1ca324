// Stand-in for the interrupt layer's time-in-handlers total, so the thread list's interrupt share can be
// checked against a known figure.
#include "isr_time_stand_in.h"

namespace core_test {

volatile uint32_t isr_time_total = 0;

}  // namespace core_test

extern "C" uint32_t vexa_hal_interrupt_get_time_in_isr_total(void) {
    return core_test::isr_time_total;
}
