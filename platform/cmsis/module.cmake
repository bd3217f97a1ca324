# vexa_cmsis: the simulated Cortex-M4F core (registers, exceptions and their priorities, the interrupt
# controller, the cycle counter, one thread holding the core at a time). The kernel on it (vexa_rtos)
# switches tasks through the core's internal interface, and the core asks the kernel's context which
# threads are firmware: the two libraries depend on each other.
find_package(Threads REQUIRED)

vexa_add_library(vexa_cmsis PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/src/core.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_baton.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_busy.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_exceptions.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_jitter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_lockstep.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_registers.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_stall.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/core_time.cpp
    INCLUDES include
    DEPS vexa_rtos Threads::Threads)
target_include_directories(vexa_cmsis PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
