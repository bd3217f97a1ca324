# vexa_nwp: the network-processor model behind the SDK layer, and the scenario interface that tests
# and the firmware executable drive it through (see include/vexa_nwp.h).
vexa_add_library(vexa_nwp PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_model.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_crypto.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_state_file.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_wifi.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_air.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_tap.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_pcap.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_ble_gap.cpp ${CMAKE_CURRENT_LIST_DIR}/src/nwp_ble_gatt.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_ble_security.cpp ${CMAKE_CURRENT_LIST_DIR}/src/nwp_ble_crypto.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_ble_pcap.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_ble_rf.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/nwp_wifi_rf.cpp
    INCLUDES include
    DEPS vexa_sdk_nwp vexa_rtos vexa_chip mbedtls)
