vexa_add_test(intercom_host_ble_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_ble_tool_test.cpp
    DEPS vexa_host_ble_tool)
