# vexa_sim_options: the host programs' command lines, an option table each (see vexa_options.h).
vexa_add_library(vexa_sim_options PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    INCLUDES include)
