# A library of the low layer: VEXA_LOW_SOURCE is the file it builds, VEXA_LOW_INCLUDES and VEXA_LOW_DEPS
# what it adds to its path and links.
vexa_add_library(low
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${VEXA_LOW_SOURCE}
    INCLUDES . ${VEXA_LOW_INCLUDES}
    DEPS ${VEXA_LOW_DEPS})
