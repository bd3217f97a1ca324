set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_test(intercom_frame_test SOURCES ${here}/intercom_frame_test.cpp DEPS vexa_intercom vexa_core_test_support)
vexa_add_test(intercom_sync_test SOURCES ${here}/intercom_sync_test.cpp DEPS vexa_intercom vexa_host vexa_core_test_support)

vexa_add_benchmark(intercom_frame_bench SOURCES ${here}/intercom_frame_bench.cpp DEPS vexa_intercom vexa_core_test_support)
vexa_add_test(intercom_frame_dump_test SOURCES ${here}/intercom_frame_dump_test.cpp DEPS vexa_intercom vexa_core_test_support)
