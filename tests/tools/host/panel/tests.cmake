vexa_add_test(host_panel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_panel_test.cpp
    DEPS vexa_host_panel vexa_host)
