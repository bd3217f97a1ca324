vexa_add_test(nvm_service_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nvm_service_test.cpp
    DEPS vexa_nvm vexa_core_test_support)
