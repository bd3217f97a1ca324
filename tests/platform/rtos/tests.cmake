vexa_add_test(rtos_headers_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/headers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/headers_c_test.c
    DEPS vexa_rtos)

vexa_add_test(rtos_smoke_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_memory.cpp
    DEPS vexa_sim_harness)
