# The Matter stack's common layer: errors, spans, logging, events, time and the interfaces the
# platform implements. Front ends of the statically dispatched managers include the platform's
# implementation headers (vexa_matter_platform_headers); the platform's calls (the log's sink, the clock,
# the crypto layer, the system layer) are hooks the stack declares and the platform defines, linked
# by the final program.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_core PLATFORM
    SOURCES
        ${here}/src/CHIPError.cpp
        ${here}/src/DeviceLayer.cpp
        ${here}/src/InetInterface.cpp
        ${here}/src/Logging.cpp
        ${here}/src/SystemTimer.cpp
        ${here}/src/TLV.cpp
    INCLUDES include
    DEPS lwip vexa_matter_platform_headers)
