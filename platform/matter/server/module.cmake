# The stack's server: the onboarding codes, the commissioning window and the server that starts the
# stack's parts together over the device's generated data model and its application clusters. The
# data model's calls (its endpoints, command dispatch and cluster init) are hooks that Server.h declares
# and the device's data model (vexa_matter_clusters) defines, linked by the final program.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_server PLATFORM
    SOURCES
        ${here}/src/CommissioningWindowManager.cpp
        ${here}/src/OnboardingCodesUtil.cpp
        ${here}/src/Server.cpp
        ${here}/src/SetupPayload.cpp
    INCLUDES include
    DEPS vexa_matter_core vexa_matter_transport vexa_matter_secure_channel vexa_matter_dnssd
        vexa_matter_credentials vexa_matter_im vexa_matter_data_model)
