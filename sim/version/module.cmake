# vexa_sim_version: the --version text of the host programs, from the firmware's version record.
vexa_add_library(vexa_sim_version PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_text.cpp
    INCLUDES include
    DEPS vexa_version)
