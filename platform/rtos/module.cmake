# vexa_rtos: the simulated Cortex-M4F core (platform/cmsis) and the kernel on it (platform/rtos).
# One library, because the kernel's switch and the core's exception delivery are one mechanism.
find_package(Threads REQUIRED)

set(vexa_cmsis_dir ${CMAKE_CURRENT_LIST_DIR}/../cmsis)
vexa_add_library(vexa_rtos PLATFORM
    SOURCES
        ${vexa_cmsis_dir}/src/core.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/context.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/event_groups.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/port.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/queue.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/stream_buffer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/tasks.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/timers.cpp
    INCLUDES include ../cmsis/include
    DEPS Threads::Threads)
target_include_directories(vexa_rtos PRIVATE ${vexa_cmsis_dir}/src ${CMAKE_CURRENT_LIST_DIR}/src)
