vexa_add_test(sim_options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp DEPS vexa_sim_options)
