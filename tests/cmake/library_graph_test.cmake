# cmake -P: configures the project of library_graph/ for the case VEXA_GRAPH_CASE in BUILD_DIR, and
# fails unless the configuration fails with exactly the errors EXPECTED holds (each "Library cycle: ..."
# text up to its loop, each "Upward include: ..." up to the header's library, separated by "|"), or, with
# EXPECTED empty, succeeds.
file(REMOVE_RECURSE ${BUILD_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/library_graph -B ${BUILD_DIR} -G ${GENERATOR}
        -DVEXA_SOURCE_DIR=${SOURCE_DIR} -DVEXA_GRAPH_CASE=${VEXA_GRAPH_CASE}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
# CMake wraps a message's lines; the comparison is on the words.
string(REGEX REPLACE "[ \t\r\n]+" " " errors "${errors}")
string(REGEX MATCHALL "Library cycle: [^(]*\\([^)]*\\)|Upward include: [^)]*\\) includes [^)]*\\)" found
    "${errors}")
list(JOIN found "|" found)
if(NOT "${found}" STREQUAL "${EXPECTED}")
    message(FATAL_ERROR "Case ${VEXA_GRAPH_CASE}: expected errors [${EXPECTED}], got [${found}]:\n${errors}")
endif()
if(EXPECTED AND result EQUAL 0)
    message(FATAL_ERROR "Case ${VEXA_GRAPH_CASE}: the configuration reported the cycle but succeeded")
endif()
if(NOT EXPECTED AND NOT result EQUAL 0)
    message(FATAL_ERROR "Case ${VEXA_GRAPH_CASE}: the configuration failed:\n${errors}")
endif()
