# What the nested test shells of the factory and test commands share (see test_shell.h), and their
# radio side: each command's device configuration and the firmware-version line.
vexa_add_library(vexa_test_shell
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/test_shell.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test_shell_radio.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_sdk_nwp)
