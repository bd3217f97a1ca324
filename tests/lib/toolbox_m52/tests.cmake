vexa_add_test(toolbox_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolbox_test.cpp
    DEPS vexa_toolbox vexa_core_test_support)
