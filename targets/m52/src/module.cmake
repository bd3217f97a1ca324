# Target start-up pieces linked into every firmware image: the entry after reset and the first thread,
# the board's bring-up and the C library's last resort.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_target
    SOURCES
        ${here}/abort.cpp
        ${here}/main.cpp
        ${here}/vexa_hal_init.cpp
    INCLUDES .
    DEPS vexa_core vexa_hal vexa_svc_startup vexa_sl_glue vexa_sdk mbedtls)
target_link_options(vexa_target INTERFACE -Wl,--wrap=abort -Wl,--undefined=__wrap_abort)
