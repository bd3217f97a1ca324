vexa_add_test(version_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_test.cpp
    DEPS vexa_version)

# The credential filter runs in the build, so it is tested as a build script.
add_test(NAME VersionOrigin.CredentialsAreStripped
    COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/version_origin_test.cmake)
