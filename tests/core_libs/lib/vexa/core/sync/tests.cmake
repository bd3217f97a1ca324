set(here ${CMAKE_CURRENT_LIST_DIR})

# The blocking primitives of the core library, one file per primitive.
vexa_add_test(core_sync_test
    SOURCES
        ${here}/event_flag_test.cpp
        ${here}/message_queue_test.cpp
        ${here}/mutex_test.cpp
        ${here}/semaphore_test.cpp
        ${here}/stream_buffer_test.cpp
    DEPS vexa_core_test_support)
