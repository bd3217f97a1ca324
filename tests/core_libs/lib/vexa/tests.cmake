# The whole core library at work in one system: services, records, loops, timers, a pipe, an interrupt.
vexa_add_test(core_system_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_system_test.cpp
    DEPS vexa_core_test_support vexa_containers)
