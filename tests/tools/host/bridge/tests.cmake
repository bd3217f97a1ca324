vexa_add_test(intercom_host_wifi_data_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_wifi_data_test.cpp
    DEPS vexa_host_bridge)
