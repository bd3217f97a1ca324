set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_test(nvm_service_test
    SOURCES ${here}/nvm_service_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_nvm vexa_sdk_nwp vexa_nwp vexa_core_test_support)
target_include_directories(nvm_service_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)
