set(VEXA_FIRMWARE_VERSION "0.1.0" CACHE STRING "Version text of the firmware's version record")
set(VEXA_FIRMWARE_TARGET "52" CACHE STRING "Hardware target number of the board (the m52 board)")
set(VEXA_FIRMWARE_ORIGIN "Unofficial" CACHE STRING "Who built the firmware; official builds set Official")
if(NOT VEXA_FIRMWARE_TARGET MATCHES "^[0-9]+$" OR VEXA_FIRMWARE_TARGET GREATER 255)
    message(FATAL_ERROR "VEXA_FIRMWARE_TARGET must be a number from 0 to 255")
endif()
find_package(Git QUIET)

set(vexa_version_generated "${CMAKE_BINARY_DIR}/generated/version")
add_custom_target(vexa_version_record
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DOUTPUT=${vexa_version_generated}/version_build.h
        -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
        -DVERSION_TEXT=${VEXA_FIRMWARE_VERSION}
        -DTARGET=${VEXA_FIRMWARE_TARGET}
        -DFIRMWARE_ORIGIN=${VEXA_FIRMWARE_ORIGIN}
        -P ${CMAKE_CURRENT_LIST_DIR}/version_record.cmake
    BYPRODUCTS ${vexa_version_generated}/version_build.h
    VERBATIM)

vexa_add_library(vexa_version
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/version.cpp
    INCLUDES .)
target_include_directories(vexa_version PRIVATE ${vexa_version_generated})
add_dependencies(vexa_version vexa_version_record)
