# vexa_storage: the board's flash images as tests handle them (include/vexa_storage.h).
vexa_add_library(vexa_storage PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage.cpp
    INCLUDES include
    DEPS vexa_chip)
