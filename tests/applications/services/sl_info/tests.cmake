# The device-information report over the host link on the booted board: the link services, "WifiSrv"
# with the network processor's model, the report's hook, and the host library's SlInfo codec. The
# report's source can be scripted (the link's wrap of vexa_hal_info_get) for texts no device has.
vexa_add_test(sl_info_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sl_info_link_test.cpp
    DEPS vexa_sl_info vexa_hal_info vexa_wifi vexa_intercom intercom_test_board vexa_host_info vexa_nwp
         vexa_storage vexa_core_test_support
    TIMEOUT 120)
target_link_options(sl_info_link_test PRIVATE -Wl,--wrap=vexa_hal_info_get)
