set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_test(intercom_host_frame_test SOURCES ${here}/intercom_host_frame_test.cpp DEPS vexa_host vexa_intercom vexa_core_test_support)
vexa_add_test(intercom_host_link_test SOURCES ${here}/intercom_host_link_test.cpp DEPS vexa_host)
vexa_add_test(intercom_host_socket_test SOURCES ${here}/intercom_host_socket_test.cpp DEPS vexa_host)
