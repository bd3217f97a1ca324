include("${CMAKE_CURRENT_LIST_DIR}/../../../../core_libs/lib/version/version_origin.cmake")

set(cases
    "https://user:secret@example.org/team/fw.git|https://example.org/team/fw.git"
    "https://ghp_token123@example.org/team/fw.git|https://example.org/team/fw.git"
    "HTTP://user:secret@example.org:8080/fw|HTTP://example.org:8080/fw"
    "ssh://builder:pa@ss@example.org/fw.git|ssh://example.org/fw.git"
    "ssh://git@example.org/team/fw.git|ssh://git@example.org/team/fw.git"
    "git@example.org:team/fw.git|git@example.org:team/fw.git"
    "builder:secret@example.org:team/fw.git|example.org:team/fw.git"
    "https://example.org/team/fw@v2.git|https://example.org/team/fw@v2.git"
    "https://example.org/team/fw.git|https://example.org/team/fw.git"
    "../local/mirror|../local/mirror"
    "|")
set(failures 0)
foreach(case IN LISTS cases)
    string(REGEX MATCH "^([^|]*)\\|(.*)$" matched "${case}")
    set(given "${CMAKE_MATCH_1}")
    set(expected "${CMAKE_MATCH_2}")
    vexa_version_strip_credentials("${given}" actual)
    if(NOT actual STREQUAL expected)
        message(SEND_ERROR "'${given}' gave '${actual}', expected '${expected}'")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures} origin cases failed")
endif()
