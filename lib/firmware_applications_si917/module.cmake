# The runner of the compiled-in tables, and the tables themselves: generated at the end of the
# configuration, once every module has announced the applications it builds (see applications.tables).
set(VEXA_APPLICATIONS_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${VEXA_APPLICATIONS_DIR}/applications.cmake)

vexa_add_library(vexa_svc_startup
    SOURCES ${VEXA_APPLICATIONS_DIR}/svc_startup.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli)

function(vexa_applications_build)
    get_property(announced GLOBAL PROPERTY VEXA_APPLICATIONS)
    set(functions "")
    set(libraries "")
    list(LENGTH announced length)
    math(EXPR odd "${length} % 2")
    if(odd)
        message(FATAL_ERROR "VEXA_APPLICATIONS holds pairs of a function and its library: ${announced}")
    endif()
    set(index 0)
    while(index LESS length)
        list(GET announced ${index} function)
        math(EXPR index "${index} + 1")
        list(GET announced ${index} library)
        math(EXPR index "${index} + 1")
        list(APPEND functions ${function})
        list(APPEND libraries ${library})
    endwhile()
    set(generated ${CMAKE_BINARY_DIR}/generated/firmware_applications_si917/applications.cpp)
    vexa_applications_generate(${VEXA_APPLICATIONS_DIR}/applications.tables "${functions}" ${generated})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEXA_APPLICATIONS_DIR}/applications.tables)
    # Objects, not an archive: the runner that reads the tables sits in an archive of its own.
    add_library(vexa_applications OBJECT ${generated})
    target_link_libraries(vexa_applications PUBLIC vexa_firmware_flags vexa_svc_startup ${libraries})
endfunction()
cmake_language(DEFER CALL vexa_applications_build)
