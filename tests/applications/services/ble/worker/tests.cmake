set(here ${CMAKE_CURRENT_LIST_DIR})
# The worker against the network processor's scripted centrals, in virtual time: service objects of the
# table stand where the BLE service would keep them, and the test answers the peer's writes as the host.
# ble_security_test adds bonding, and the bond across a reboot on one state folder.
foreach(test ble_worker_test ble_security_test)
    vexa_add_test(${test}
        SOURCES ${here}/${test}.cpp ${here}/ble_worker_fixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
        DEPS vexa_ble_worker vexa_ble_service vexa_nvm vexa_sdk_nwp vexa_nwp vexa_board vexa_core_test_support
        TIMEOUT 120)
    target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp ${here})
endforeach()
