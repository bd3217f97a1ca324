# The stack's interaction model: Read, Write, Invoke, Timed and Subscribe on protocol 0x0001 over the
# exchange layer, against a data model that a later layer provides through DataModelProvider.h.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_im PLATFORM
    SOURCES
        ${here}/src/AttributeValueEncoder.cpp
        ${here}/src/CommandHandlerImpl.cpp
        ${here}/src/DataModelProvider.cpp
        ${here}/src/EventManagement.cpp
        ${here}/src/InteractionModelEngine.cpp
        ${here}/src/MessageDef.cpp
        ${here}/src/ReadHandler.cpp
        ${here}/src/StatusCode.cpp
        ${here}/src/WriteHandler.cpp
    INCLUDES include
    DEPS vexa_matter_transport)
