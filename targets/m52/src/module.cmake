# Target start-up pieces linked into every firmware image.
vexa_add_library(vexa_target
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/abort.cpp
    DEPS vexa_core)
target_link_options(vexa_target INTERFACE -Wl,--wrap=abort -Wl,--undefined=__wrap_abort)
