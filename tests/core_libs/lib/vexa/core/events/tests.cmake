set(here ${CMAKE_CURRENT_LIST_DIR})

# Event loop and timers, the record registry, publish/subscribe and observable state.
foreach(module event_loop event_loop_timer record pubsub state)
    vexa_add_test(${module}_test SOURCES ${here}/${module}_test.cpp DEPS vexa_core_test_support)
    target_include_directories(${module}_test PRIVATE ${here})
endforeach()
