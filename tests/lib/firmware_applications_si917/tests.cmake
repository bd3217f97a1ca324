# The runner on tables of the test's own (the generated tables are not linked).
vexa_add_test(svc_startup_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/svc_startup_test.cpp
    DEPS vexa_svc_startup vexa_core_test_support)

# The table generator runs in the build, so it is tested as a build script.
add_test(NAME ApplicationsTables.BuiltRowsInTableOrder
    COMMAND ${CMAKE_COMMAND} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/applications_tables_test
        -P ${CMAKE_CURRENT_LIST_DIR}/applications_tables_test.cmake)
