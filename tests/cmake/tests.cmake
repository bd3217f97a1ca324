# The configure-time check of the library graph, on tiny projects of their own: each case is a set of
# libraries and the cycles and upward includes the configuration must refuse ("" when it must pass).
set(cycle "depend on each other")
set(up "Upward include:")
set(cases
    two_libraries "Library cycle: a, b ${cycle} (a -> b -> a)"
    link_added_later "Library cycle: a, b, c ${cycle} (a -> b -> c -> a)"
    whole_archive "Library cycle: a, w ${cycle} (a -> w -> a)"
    interface_group "Library cycle: a, b ${cycle} (a -> b -> a)"
    two_cycles "Library cycle: a, b ${cycle} (a -> b -> a)|Library cycle: c, d ${cycle} (c -> d -> c)"
    allowed_group_and_one_more "Library cycle: a, b, c ${cycle} (c -> a -> b -> c)"
    allowed_group ""
    through_third_party ""
    one_direction ""
    generator_expression "Library cycle: a, b ${cycle} (a -> b -> a)"
    header_only "Library cycle: a, h ${cycle} (a -> h -> a)"
    include_up "${up} includes/low/up.c (low) includes includes/high/high.h (high)"
    include_up_in_header "${up} includes/low_private/low_up.h (low) includes includes/high/high.h (high)"
    include_up_by_path "${up} includes/low/up.c (low) includes includes/high/high.h (high)"
    include_down "")
while(cases)
    list(POP_FRONT cases case expected)
    add_test(NAME LibraryGraph.${case}
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DGENERATOR=${CMAKE_GENERATOR}
            -DBUILD_DIR=${CMAKE_BINARY_DIR}/library_graph_cases/${case} -DVEXA_GRAPH_CASE=${case}
            "-DEXPECTED=${expected}" -P ${CMAKE_CURRENT_LIST_DIR}/library_graph_test.cmake)
    set_tests_properties(LibraryGraph.${case} PROPERTIES TIMEOUT 60)
endwhile()
