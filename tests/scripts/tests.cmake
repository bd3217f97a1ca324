# The cross build's report script, on call graphs that the target's compiler writes for small units.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(case IN ITEMS
        CallChains.a_chain_through_the_trampolines_pointers_is_exact
        CallChains.a_pointer_call_below_the_entry_makes_a_lower_bound
        CallChains.a_static_function_is_the_callers_own_unit_not_a_larger_namesake
        CallChains.a_call_the_link_wraps_counts_its_wrapper
        CallChains.recursion_counts_one_round_and_is_a_lower_bound
        CallChains.each_unknown_is_named_with_its_kind
        CallChains.a_thread_past_the_margin_fails_with_the_least_stack_that_keeps_it
        CallChains.a_lower_bound_is_marked_and_says_what_it_leaves_out
        CallChains.a_thread_without_a_stack_size_fails
        Budgets.the_least_stack_keeps_a_fifth_free_in_whole_units
        Budgets.code_and_data_are_held_against_the_boards_regions)
    string(REPLACE "." ";" parts ${case})
    list(GET parts 0 class)
    list(GET parts 1 name)
    add_test(NAME CrossReport.${name}
        COMMAND ${Python3_EXECUTABLE} -m unittest cross_report_test.${class}.test_${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(CrossReport.${name} PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()

# Two bootstraps at once in a scratch checkout, with stand-ins for the package tools: one waits for the
# other and the Matter controller's packages are installed once.
add_test(NAME Bootstrap.ASecondRunWaitsForTheFirstAndBothSucceed
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/bootstrap_lock_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(Bootstrap.ASecondRunWaitsForTheFirstAndBothSucceed PROPERTIES TIMEOUT 120)

# make run on a pseudo-terminal with nothing to rebuild: the device's prompt without configuring, ARGS in
# the firmware's options, the firmware gone after Ctrl+]. Skipped with the reason without a terminal.
add_test(NAME FirmwareExecutable.MakeRunReachesThePromptWithoutConfiguringAndPassesArgs
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_run_test.py
        ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
# Alone: it first builds the three programs it runs (a commit since the build changes the version
# record), and a relink would pull the firmware from under the tests running beside it.
set_tests_properties(FirmwareExecutable.MakeRunReachesThePromptWithoutConfiguringAndPassesArgs PROPERTIES
    TIMEOUT 240 SKIP_RETURN_CODE 77 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1 RUN_SERIAL TRUE)
