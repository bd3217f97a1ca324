# The Matter service's frames on channel Matter: their layout, the checks of what the host sends, the
# bounded send, the manual code's hyphenation and the PairingCodes frame from the stack's onboarding
# codes (vexa_matter_frame); the service thread "MatterSrv" that starts the stack's server on the
# platform layer and joins it to the host (vexa_matter_srv).
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_frame
    SOURCES
        ${here}/matter_frame.cpp
        ${here}/matter_pairing_codes.cpp
    INCLUDES .
    DEPS vexa_core vexa_intercom vexa_matter_server)
vexa_add_library(vexa_matter_srv
    SOURCES ${here}/matter_srv.cpp
    INCLUDES .
    DEPS vexa_matter_frame vexa_matter_server vexa_matter_platform vexa_matter_zap vexa_matter_clusters
        vexa_status_lights vexa_intercom vexa_core)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS matter_srv vexa_matter_srv)
