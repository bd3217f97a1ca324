set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_test(intercom_frame_test SOURCES ${here}/intercom_frame_test.cpp DEPS vexa_intercom vexa_core_test_support)
vexa_add_test(intercom_frame_dump_test SOURCES ${here}/intercom_frame_dump_test.cpp
    DEPS vexa_intercom vexa_core_test_support)
vexa_add_test(intercom_sync_test SOURCES ${here}/intercom_sync_test.cpp
    DEPS vexa_intercom vexa_host vexa_core_test_support)

# A booted board with the host library on the UART model's end of USART0.
add_library(intercom_test_board STATIC ${here}/intercom_test_board.cpp)
target_include_directories(intercom_test_board PUBLIC ${here})
target_link_libraries(intercom_test_board PUBLIC vexa_intercom vexa_host_sim vexa_core_test_support vexa_target vexa_hal vexa_chip vexa_sdk)

vexa_add_test(intercom_sync_serial_test SOURCES ${here}/intercom_sync_serial_test.cpp
    DEPS vexa_intercom intercom_test_board vexa_core_test_support)

# Instructions, kernel calls and register accesses per frame on each path, from both benchmarks under
# callgrind: intercom_link_cost.py <build dir>.
vexa_add_benchmark(intercom_frame_bench SOURCES ${here}/intercom_frame_bench.cpp
    DEPS vexa_intercom vexa_core_test_support)

vexa_add_test(intercom_service_test SOURCES ${here}/intercom_service_test.cpp
    DEPS vexa_intercom intercom_test_board vexa_core_test_support)

vexa_add_benchmark(intercom_throughput_bench SOURCES ${here}/intercom_throughput_bench.cpp
    DEPS vexa_intercom intercom_test_board vexa_core_test_support GTest::gtest)
