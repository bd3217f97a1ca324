# expect_set_up_failure(EXPECTED OPTIONS...): the firmware executable started with OPTIONS stops its start
# with exit status 2, its last line on stderr "firmware: " and a reason that matches EXPECTED.
function(expect_set_up_failure expected)
    execute_process(COMMAND "${FIRMWARE}" ${ARGN} TIMEOUT 30 RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 2 OR NOT error MATCHES "(^|\n)firmware: [^\n]*${expected}[^\n]*\n$")
        message(FATAL_ERROR "'${ARGN}' exited with ${result}, not 2 with '${expected}' last: ${error}")
    endif()
endfunction()
