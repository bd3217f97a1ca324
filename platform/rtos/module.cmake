# vexa_rtos: the kernel on the simulated core (platform/cmsis, whose internal interface its task switch
# uses).
find_package(Threads REQUIRED)

vexa_add_library(vexa_rtos PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/src/context.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/event_groups.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/port.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/queue.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/stream_buffer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/tasks.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/timers.cpp
    INCLUDES include
    DEPS vexa_cmsis Threads::Threads)
target_include_directories(vexa_rtos PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../cmsis/src ${CMAKE_CURRENT_LIST_DIR}/src)
