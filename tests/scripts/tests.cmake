# The cross build's report script, on call graphs that the target's compiler writes for small units.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(case IN ITEMS
        a_chain_through_the_trampolines_pointers_is_exact
        a_pointer_call_below_the_entry_makes_a_lower_bound
        a_static_function_is_the_callers_own_unit_not_a_larger_namesake
        a_call_the_link_wraps_counts_its_wrapper
        recursion_counts_one_round_and_is_a_lower_bound)
    add_test(NAME CrossReport.${case}
        COMMAND ${Python3_EXECUTABLE} -m unittest cross_report_test.CallChains.test_${case}
        WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(CrossReport.${case} PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()
