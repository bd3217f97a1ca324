# The input service: the front panel's pins and encoder as events, and its host link (channel Input).
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_input
    SOURCES
        ${here}/input.cpp
        ${here}/input_srv.cpp
    INCLUDES .
    DEPS vexa_core vexa_hal vexa_intercom)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS input_srv vexa_input)
