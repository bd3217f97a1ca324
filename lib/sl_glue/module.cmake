# Vendor-SDK glue: the CMSIS-RTOS2 shim, a header over the core library (vexa_cmsis_os2, in a folder of
# its own: the SDK below the glue includes it), and the hooks the SDK and the C library call
# (vexa_sl_glue), which the final program links.
add_library(vexa_cmsis_os2 INTERFACE)
target_include_directories(vexa_cmsis_os2 INTERFACE ${CMAKE_CURRENT_LIST_DIR}/cmsis_os2)
target_link_libraries(vexa_cmsis_os2 INTERFACE vexa_core)

vexa_add_library(vexa_sl_glue
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sl_glue.cpp
    INCLUDES .
    DEPS vexa_core)
# The SDK's nvm3 and the C library's write path call these on the chip; the undefined references keep
# them in every image, as nothing on the host names them.
target_link_options(vexa_sl_glue INTERFACE -Wl,--undefined=assertEFM -Wl,--undefined=_write_r)
