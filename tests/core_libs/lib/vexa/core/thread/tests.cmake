set(here ${CMAKE_CURRENT_LIST_DIR})

# Threads and the thread list.
vexa_add_test(core_thread_test
    SOURCES
        ${here}/thread_test.cpp
        ${here}/thread_list_test.cpp
    DEPS vexa_core_test_support)
