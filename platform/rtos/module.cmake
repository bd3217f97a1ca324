# vexa_rtos: the simulated Cortex-M4F core (platform/cmsis) and the kernel on it (platform/rtos).
# One library, because the kernel's switch and the core's exception delivery are one mechanism.
find_package(Threads REQUIRED)

set(vexa_cmsis_dir ${CMAKE_CURRENT_LIST_DIR}/../cmsis)
vexa_add_library(vexa_rtos PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/src/context.cpp
    INCLUDES include ../cmsis/include
    DEPS Threads::Threads)
