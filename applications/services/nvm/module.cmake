# The NVM service: the system's one path to the nvm3 object store (record "nvm"), with its start hook
# and the lock hooks nvm3 calls.
vexa_add_library(vexa_nvm
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nvm.cpp
    INCLUDES .
    DEPS vexa_core vexa_sdk)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS nvm_on_system_start vexa_nvm)
