# vexa_sim_phone: the simulated air's BLE central served on a Unix socket as a phone a user can script
# (see include/vexa_phone.h).
vexa_add_library(vexa_sim_phone PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/phone.cpp
    INCLUDES include
    DEPS vexa_nwp vexa_board)
