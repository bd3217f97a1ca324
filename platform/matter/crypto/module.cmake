# The Matter stack's use of the platform's crypto layer.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_crypto PLATFORM
    SOURCES ${here}/src/CompressedFabricId.cpp ${here}/src/EcdsaSignature.cpp ${here}/src/Entropy.cpp
    INCLUDES include
    DEPS vexa_matter_core)
