# Vendor-SDK glue: the CMSIS-RTOS2 shim header and the SDK's hooks.
vexa_add_library(vexa_sl_glue
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sl_glue.cpp
    INCLUDES .
    DEPS vexa_core)
