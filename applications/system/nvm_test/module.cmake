# nvm_test: the factory's nested shell over the NVM service.
vexa_add_library(vexa_nvm_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nvm_test.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_test_shell vexa_nvm)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS nvm_test_command vexa_nvm_test)
