set(here ${CMAKE_CURRENT_LIST_DIR})

# Threads and the thread list; the interrupt layer's time total is a stand-in the tests set.
vexa_add_test(core_thread_test
    SOURCES
        ${here}/thread_test.cpp
        ${here}/thread_list_test.cpp
        ${here}/../support/isr_time_stand_in.cpp
    DEPS vexa_core_test_support)
