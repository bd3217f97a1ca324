vexa_add_test(vexa_string_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_test.cpp
    DEPS vexa_core_test_support)
