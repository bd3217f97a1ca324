# The system tests again under two fixed jitter seeds (ctest --preset sim-jitter runs these two and the
# plain presets leave them out): each is one run of the label "system" with VEXA_SIM_JITTER set, so a
# failing test's output names its seed and `VEXA_SIM_JITTER=SEED ctest --preset sim -R NAME` repeats it.
# The preset runs the seeds one after the other: the firmware executable's tests work in fixed folders of
# the build, which two seeds at once would share (one run's log read by the other); each seed runs as many
# system tests at once as the machine has cores.
cmake_host_system_information(RESULT jitter_jobs QUERY NUMBER_OF_LOGICAL_CORES)
foreach(seed 11 29)
    add_test(NAME SystemTestsUnderJitter.Seed${seed}
        COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -L ^system$ -j ${jitter_jobs} --output-on-failure
            --no-tests=error)
    set_tests_properties(SystemTestsUnderJitter.Seed${seed} PROPERTIES
        ENVIRONMENT VEXA_SIM_JITTER=${seed} LABELS jitter TIMEOUT 1800)
endforeach()
