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

# Schedules by a jitter seed: the probe is run as a process of its own per seed.
vexa_add_benchmark(rtos_jitter_probe
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/jitter_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_memory.cpp
    DEPS vexa_sim_harness)
vexa_add_benchmark(rtos_window_probe
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_memory.cpp
    DEPS vexa_sim_harness)
vexa_add_test(rtos_jitter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jitter_test.cpp)
target_compile_definitions(rtos_jitter_test PRIVATE JITTER_PROBE="$<TARGET_FILE:rtos_jitter_probe>"
                                                    WINDOW_PROBE="$<TARGET_FILE:rtos_window_probe>")
add_dependencies(rtos_jitter_test rtos_jitter_probe rtos_window_probe)
