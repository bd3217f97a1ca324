# The `firmware` executable: the firmware image on the simulated board (see firmware_main.cpp).
add_executable(firmware ${CMAKE_CURRENT_LIST_DIR}/firmware_main.cpp)
target_link_libraries(firmware PRIVATE vexa_board vexa_target vexa_applications vexa_sdk vexa_nwp vexa_warnings)
target_compile_options(firmware PRIVATE -fno-exceptions -fno-rtti)
