vexa_add_test(rtos_headers_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/headers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/headers_c_test.c
    DEPS vexa_rtos)

foreach(suite scheduler sync)
    vexa_add_test(rtos_${suite}_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_memory.cpp
        DEPS vexa_sim_harness)
endforeach()

vexa_add_benchmark(rtos_kernel_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_memory.cpp
    DEPS vexa_sim_harness)
