vexa_add_library(vexa_print
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/printf_tiny.cpp
        ${CMAKE_CURRENT_LIST_DIR}/stdio_wrap.cpp
    INCLUDES .
    DEPS vexa_core vexa_rtos)

# The console functions are replaced for the whole program, dependencies included. The undefined
# reference pulls the wrappers in before any archive that calls them is scanned.
target_link_options(vexa_print INTERFACE
    -Wl,--wrap=printf -Wl,--wrap=snprintf -Wl,--wrap=vsnprintf -Wl,--wrap=puts -Wl,--wrap=putchar
    -Wl,--wrap=putc -Wl,--wrap=fflush -Wl,--wrap=fgetc -Wl,--wrap=getc -Wl,--wrap=getchar
    -Wl,--wrap=__assert_func -Wl,--wrap=__assert_fail
    -Wl,--undefined=__wrap_printf)
