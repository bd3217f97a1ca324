# The Matter stack's common layer: errors, spans, logging, events, time and the interfaces the
# platform implements. Front ends of the statically dispatched managers include the platform's
# implementation headers, which the platform library puts on the path.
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
    DEPS lwip)
# The log's sink (Logging::Platform::LogV) is the device platform's.
target_link_libraries(vexa_matter_core PUBLIC vexa_matter_platform)
