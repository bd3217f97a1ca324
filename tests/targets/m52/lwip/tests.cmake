vexa_add_test(lwip_port_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lwip_port_test.cpp
    DEPS vexa_lwip_port lwip vexa_hal vexa_chip vexa_core_test_support)
