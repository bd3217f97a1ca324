# panel-console: a terminal on the firmware executable's front panel console (see the source).
add_executable(panel-console ${CMAKE_CURRENT_LIST_DIR}/panel_console_main.cpp)
target_link_libraries(panel-console PRIVATE vexa_sim_options vexa_sim_version vexa_warnings)
