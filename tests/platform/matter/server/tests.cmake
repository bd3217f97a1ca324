set(here ${CMAKE_CURRENT_LIST_DIR})

# The codes test decodes our codes with matter.js's parsers (tests/matterjs/codes.mjs) where they are
# installed, and reports that case skipped with the reason where not.
vexa_add_test(matter_onboarding_codes_test SOURCES ${here}/onboarding_codes_test.cpp
    DEPS vexa_matter_server vexa_matter_clusters vexa_matter_platform)
vexa_matterjs_tool(matter_onboarding_codes_test)

vexa_add_test(matter_commissioning_window_test SOURCES ${here}/commissioning_window_test.cpp ${matter_test_main}
    DEPS vexa_matter_server vexa_matter_clusters vexa_matter_pase_test_support vexa_matter_transport_test_support
        vexa_matter_test_support vexa_core_test_support)

# The server with a controller of our own (PASE, the data model tests' issuing root, CASE) on the loopback.
add_library(vexa_matter_server_test_support OBJECT ${here}/server_test_support.cpp)
target_include_directories(vexa_matter_server_test_support PUBLIC ${here} ${here}/../data_model)
target_link_libraries(vexa_matter_server_test_support PUBLIC vexa_matter_server vexa_matter_clusters
    vexa_matter_pase_test_support vexa_matter_transport_test_support vexa_matter_test_support vexa_matter_im_test_support
    mbedtls GTest::gtest)
vexa_add_test(matter_server_test SOURCES ${here}/server_test.cpp ${matter_test_main}
    DEPS vexa_matter_server_test_support vexa_matter_im_scenario_support vexa_matter_im_test_support
        vexa_matter_pase_test_support vexa_matter_transport_test_support vexa_matter_server vexa_matter_test_support
        vexa_core_test_support)
vexa_add_test(matter_server_root_clusters_test SOURCES ${here}/server_root_clusters_test.cpp ${here}/../im/im_test_client.cpp
        ${matter_test_main}
    DEPS vexa_matter_server_test_support vexa_matter_im_test_support vexa_matter_pase_test_support
        vexa_matter_transport_test_support vexa_matter_server vexa_matter_test_support vexa_core_test_support)

# What a fabric takes in the key-value store and nvm3; built, run by hand.
vexa_add_benchmark(matter_storage_benchmark SOURCES ${here}/matter_storage_benchmark.cpp ${matter_test_main}
    DEPS vexa_matter_server_test_support vexa_matter_im_scenario_support vexa_matter_im_test_support
        vexa_matter_pase_test_support vexa_matter_transport_test_support vexa_matter_server vexa_matter_test_support
        vexa_core_test_support)
