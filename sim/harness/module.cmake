# vexa_sim_harness: lockstep test driver of the simulated core (see include/vexa_sim.h).
vexa_add_library(vexa_sim_harness PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/harness.cpp
    INCLUDES include
    DEPS vexa_rtos)
