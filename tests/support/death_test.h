#pragma once

// What a death test of the firmware expects of the process: a crash halts the core and ends it with
// the halt status, a deadlock in virtual time with its own.

#include <gtest/gtest.h>

#include "vexa_sim_core.h"

namespace vexa_test {

inline testing::ExitedWithCode halted() {
    return testing::ExitedWithCode(VEXA_SIM_EXIT_HALT);
}

inline testing::ExitedWithCode deadlocked() {
    return testing::ExitedWithCode(VEXA_SIM_EXIT_DEADLOCK);
}

}  // namespace vexa_test
