# The high layer: its headers as a header-only library, and a library that uses the low one.
add_library(high INTERFACE)
target_include_directories(high INTERFACE ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(high_user SOURCES ${CMAKE_CURRENT_LIST_DIR}/high_user.c DEPS high low)
