# Build conventions shared by every module.

# A stand-in's library in the cross build is this one empty unit, so that its usage requirements stay
# a target that module files can add to.
if(VEXA_CROSS)
    set(VEXA_CROSS_NO_SOURCE "${CMAKE_BINARY_DIR}/generated/cross/no_source.c")
    file(CONFIGURE OUTPUT "${VEXA_CROSS_NO_SOURCE}" CONTENT "/* Nothing: the platform is the chip's own. */\n")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/library_graph.cmake)

# Every program links its libraries as one group: a hook that a lower library declares is defined in
# an upper one, which the link line puts before it, so the linker must look back.
foreach(language IN ITEMS C CXX)
    set(CMAKE_${language}_LINK_EXECUTABLE "<CMAKE_${language}_COMPILER> <FLAGS> <CMAKE_${language}_LINK_FLAGS> \
<LINK_FLAGS> <OBJECTS> -o <TARGET> -Wl,--start-group <LINK_LIBRARIES> -Wl,--end-group")
endforeach()

# Warnings as errors for our own code only; third-party targets never link this.
add_library(vexa_warnings INTERFACE)
target_compile_options(vexa_warnings INTERFACE -Wall -Wextra -Werror)

# Firmware code is built as it would be for the chip: no exceptions, no RTTI.
add_library(vexa_firmware_flags INTERFACE)
target_compile_options(vexa_firmware_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_link_libraries(vexa_firmware_flags INTERFACE vexa_warnings)

# vexa_fuzz_coverage(<target>): with VEXA_FUZZ, the target's own sources carry libFuzzer's coverage
# hooks; not what links it, so the tests' sources compile without them.
function(vexa_fuzz_coverage name)
    if(VEXA_FUZZ)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()

# vexa_add_library(<name> [PLATFORM] [WHOLE] SOURCES ... [INCLUDES ...] [DEPS ...])
# A static library of our own code. Firmware code by default; PLATFORM marks a stand-in (platform/,
# sim/, tools/) which may use Linux. INCLUDES are public include folders, relative to the caller.
# WHOLE links every object of the library into whatever uses it, for units that register themselves
# and that nothing names (the archive is <name>_objects behind the interface target <name>).
# Libraries link in one direction: the configuration fails when one is part of a cycle or includes a
# header of a higher layer (see library_graph.cmake). A lower library that calls up declares hooks that an upper one defines, as the
# kernel does for the core library; the final program links both.
# In the cross build a stand-in keeps only its headers: on the chip the real platform is behind them.
function(vexa_add_library name)
    cmake_parse_arguments(ARG "PLATFORM;WHOLE" "" "SOURCES;INCLUDES;DEPS" ${ARGN})
    set(library ${name})
    if(VEXA_CROSS AND ARG_PLATFORM)
        set(ARG_SOURCES ${VEXA_CROSS_NO_SOURCE})
    endif()
    # The cross build only compiles objects, so there is nothing to link whole.
    if(ARG_WHOLE AND NOT VEXA_CROSS)
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_objects>")
        set(name ${name}_objects)
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    vexa_library_graph_add(${library} ${name} ${CMAKE_CURRENT_LIST_DIR})
    if(ARG_PLATFORM)
        target_link_libraries(${name} PUBLIC vexa_warnings)
        target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
    else()
        target_link_libraries(${name} PUBLIC vexa_firmware_flags)
        vexa_fuzz_coverage(${name})
    endif()
    foreach(dir IN LISTS ARG_INCLUDES)
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_LIST_DIR}/${dir})
    endforeach()
    if(ARG_DEPS)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
endfunction()

# vexa_add_shared_test_source(<name> [OBJECT] SOURCE file [INCLUDES ...] [DEPS ...])
# A test-support source that many test programs list is compiled once, as the library <name>;
# vexa_add_test and vexa_add_benchmark then link that library in place of the source. Such a source must
# not depend on a test program's own definitions or include folders. A static library by default, so
# that it also reaches the programs that link it through another library; OBJECT for a source that
# only the libraries after it call (the kernel's hooks), which a static library would not bring in.
function(vexa_add_shared_test_source name)
    cmake_parse_arguments(ARG "OBJECT" "SOURCE" "INCLUDES;DEPS" ${ARGN})
    if(ARG_OBJECT)
        add_library(${name} OBJECT ${ARG_SOURCE})
    else()
        add_library(${name} STATIC ${ARG_SOURCE})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/tests/support ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} vexa_warnings)
    cmake_path(ABSOLUTE_PATH ARG_SOURCE NORMALIZE OUTPUT_VARIABLE path)
    set_property(GLOBAL PROPERTY "VEXA_SHARED_TEST_SOURCE:${path}" ${name})
endfunction()

# vexa_shared_test_sources(<sources out> <libraries out> sources...): the sources without the shared
# ones, and the object libraries that stand for those.
function(vexa_shared_test_sources out_sources out_libraries)
    set(sources)
    set(libraries)
    foreach(source IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH source NORMALIZE OUTPUT_VARIABLE path)
        get_property(library GLOBAL PROPERTY "VEXA_SHARED_TEST_SOURCE:${path}")
        if(library)
            list(APPEND libraries ${library})
        else()
            list(APPEND sources ${source})
        endif()
    endforeach()
    set(${out_sources} ${sources} PARENT_SCOPE)
    set(${out_libraries} ${libraries} PARENT_SCOPE)
endfunction()

# vexa_test_precompiled_headers(<target>): the target's C++ sources start from the one precompiled header
# of the test programs: GoogleTest and the standard headers most of them include, which take most of a
# test source's compile time. A precompiled header is used only with the options it was built with, so
# the test programs all take the firmware's (no exceptions, no RTTI; most already did through what they
# link, and none throws or catches). VEXA_TEST_PCH=OFF compiles each source with its headers instead.
option(VEXA_TEST_PCH "Share one precompiled header among the test programs" ON)
function(vexa_test_precompiled_headers name)
    target_link_libraries(${name} PRIVATE vexa_firmware_flags)
    if(NOT VEXA_TEST_PCH)
        return()
    endif()
    # What a compiler cache needs to cache the sources that use the header (and the header itself).
    set(cache_options $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>
        $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)
    target_compile_options(${name} PRIVATE ${cache_options})
    if(NOT TARGET vexa_test_pch)
        set(source "${CMAKE_BINARY_DIR}/generated/test_pch.cpp")
        file(CONFIGURE OUTPUT "${source}" CONTENT "// The test programs' precompiled header is built with this unit.\n")
        add_library(vexa_test_pch OBJECT "${source}")
        target_link_libraries(vexa_test_pch PRIVATE GTest::gtest vexa_firmware_flags)
        target_compile_options(vexa_test_pch PRIVATE ${cache_options})
        target_precompile_headers(vexa_test_pch PRIVATE <gtest/gtest.h> <algorithm> <array> <atomic> <chrono>
            <cstdint> <cstdio> <cstring> <functional> <optional> <string> <vector>)
    endif()
    target_precompile_headers(${name} REUSE_FROM vexa_test_pch)
    # The header is C++; a test's C sources (the kernel headers' C check) compile without it.
    get_target_property(sources ${name} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# vexa_add_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds])
# One GoogleTest executable; every test case runs in its own process (gtest_discover_tests, and the
# program run whole: tests/support/run_tests.h). A parameterised case is named by its suite's name
# generator alone: the printed parameter would put its bytes (addresses among them) into the name,
# which then differs between machines and builds.
function(vexa_add_test name)
    if(VEXA_CROSS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 60)
    endif()
    vexa_shared_test_sources(sources shared ${ARG_SOURCES})
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${shared} ${ARG_DEPS} GTest::gtest vexa_test_main vexa_warnings)
    vexa_test_precompiled_headers(${name})
    # What every test may share: the death-test expectations.
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    # A case that skips itself (a tool or a generated input missing) is reported skipped, not passed.
    # VEXA_TEST_LABELS: the labels of the tests.cmake being read (set by the top-level list).
    set(labels)
    if(VEXA_TEST_LABELS)
        set(labels LABELS "${VEXA_TEST_LABELS}")
    endif()
    # Two of ctest's slots: a case in virtual time keeps its core busy (CMakeLists.txt, the slots).
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES NO_PRETTY_TYPES
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS 2 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${labels})
endfunction()

# vexa_add_benchmark(<name> SOURCES ... [DEPS ...]): a benchmark executable, built but never run by ctest.
function(vexa_add_benchmark name)
    if(VEXA_CROSS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    vexa_shared_test_sources(sources shared ${ARG_SOURCES})
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${shared} ${ARG_DEPS} vexa_warnings)
endfunction()
