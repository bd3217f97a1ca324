# The system tests again under two fixed jitter seeds (ctest --preset sim-jitter runs these two and the
# plain presets leave them out): each is one run of the label "system" with VEXA_SIM_JITTER set, so a
# failing test's output names its seed and `VEXA_SIM_JITTER=SEED ctest --preset sim -R NAME` repeats it.
# The preset runs the seeds one after the other: the firmware executable's tests work in fixed folders of
# the build, which two seeds at once would share (one run's log read by the other); each seed gives its
# system tests two slots a core of the machine it runs on, as the plain suite does (CMakeLists.txt).
foreach(seed 11 29)
    add_test(NAME SystemTestsUnderJitter.Seed${seed}
        COMMAND sh -c "exec \"$0\" --test-dir \"$1\" -L '^system$' -j $(( 2 * $(nproc) )) --output-on-failure --no-tests=error"
            ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR})
    set_tests_properties(SystemTestsUnderJitter.Seed${seed} PROPERTIES
        ENVIRONMENT VEXA_SIM_JITTER=${seed} LABELS jitter TIMEOUT 1800)
endforeach()
