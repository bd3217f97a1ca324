vexa_add_test(vexa_hal_memory_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_memory_test.cpp
    DEPS vexa_hal_memory vexa_core_test_support)
