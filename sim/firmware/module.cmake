# The `firmware` executable: the firmware image on the simulated board (see firmware_main.cpp).
# The host program has its own main: the firmware's is built under the name the board boots in the
# reset context.
set_source_files_properties(${CMAKE_SOURCE_DIR}/targets/m52/src/main.cpp
    PROPERTIES COMPILE_DEFINITIONS main=vexa_firmware_main)
add_executable(firmware ${CMAKE_CURRENT_LIST_DIR}/firmware_main.cpp)
# The Matter stack's server and the light's application clusters, for the Matter service that starts it.
target_link_libraries(firmware PRIVATE vexa_board vexa_target vexa_applications vexa_sdk vexa_nwp vexa_sim_phone vexa_sim_matter_provision
    vexa_matter_server vexa_matter_clusters vexa_sim_options vexa_sim_version vexa_warnings)
target_compile_options(firmware PRIVATE -fno-exceptions -fno-rtti)
