# The test programs' main, run whole as a developer runs a program: every case passes in a process of
# its own, and one failing case makes the run fail and is named.
vexa_add_test(run_tests_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_tests_test.cpp)
add_test(NAME RunTests.AProgramRunWholeGivesEachCaseAProcessOfItsOwn COMMAND run_tests_test)
set_tests_properties(RunTests.AProgramRunWholeGivesEachCaseAProcessOfItsOwn PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "3 tests, each in a process of its own: 3 passed, 0 failed")
add_test(NAME RunTests.AFailingCaseFailsTheWholeRun
    COMMAND sh -c "out=$(\"$0\" 2>&1) && exit 1; echo \"$out\" | grep -q '2 passed, 1 failed' && echo \"$out\" | grep -q 'FAILED  ] RunTests.FailsWhenAsked$'"
        $<TARGET_FILE:run_tests_test>)
set_tests_properties(RunTests.AFailingCaseFailsTheWholeRun PROPERTIES TIMEOUT 60 ENVIRONMENT VEXA_RUN_TESTS_FAIL=1)
