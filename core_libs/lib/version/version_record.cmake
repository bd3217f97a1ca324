# Writes the header with this build's version values (run at every build; the header is only rewritten
# when a value changed, so an unchanged tree rebuilds nothing).
# In: SOURCE_DIR, OUTPUT, GIT_EXECUTABLE (may be empty), VERSION_TEXT, TARGET, FIRMWARE_ORIGIN.
include("${CMAKE_CURRENT_LIST_DIR}/version_origin.cmake")

set(git_hash "00000000")
set(git_branch "unknown")
set(git_origin "")
set(is_dirty "false")

function(run_git out)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0)
        set(${out} "${text}" PARENT_SCOPE)
    else()
        unset(${out} PARENT_SCOPE)
    endif()
endfunction()

if(GIT_EXECUTABLE)
    run_git(head rev-parse HEAD)
    if(DEFINED head)
        string(SUBSTRING "${head}" 0 8 git_hash)
        run_git(branch rev-parse --abbrev-ref HEAD)
        if(DEFINED branch)
            set(git_branch "${branch}")
        endif()
        run_git(changes status --porcelain --untracked-files=no)
        if(DEFINED changes AND NOT changes STREQUAL "")
            set(is_dirty "true")
        endif()
        run_git(origin remote get-url origin)
        if(DEFINED origin)
            vexa_version_strip_credentials("${origin}" git_origin)
        endif()
    endif()
endif()

# UTC, and SOURCE_DATE_EPOCH when set, so that a rebuild of the same tree gives the same image.
string(TIMESTAMP build_date "%Y-%m-%d" UTC)

function(c_string text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

c_string("${git_hash}" git_hash)
c_string("${git_branch}" git_branch)
c_string("${build_date}" build_date)
c_string("${VERSION_TEXT}" version_text)
c_string("${FIRMWARE_ORIGIN}" firmware_origin)
c_string("${git_origin}" git_origin)

set(content "// Generated at build time from the source-control state; do not edit.
#pragma once
#define VERSION_BUILD_GIT_HASH ${git_hash}
#define VERSION_BUILD_GIT_BRANCH ${git_branch}
#define VERSION_BUILD_DATE ${build_date}
#define VERSION_BUILD_VERSION ${version_text}
#define VERSION_BUILD_TARGET ${TARGET}
#define VERSION_BUILD_IS_DIRTY ${is_dirty}
#define VERSION_BUILD_FIRMWARE_ORIGIN ${firmware_origin}
#define VERSION_BUILD_GIT_ORIGIN ${git_origin}
")

if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
endif()
