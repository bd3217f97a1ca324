# The stack's transport: UDP on lwIP, the message and protocol headers, unsecured and secure sessions
# with their counters, exchanges and reliable messaging.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_transport PLATFORM
    SOURCES
        ${here}/src/CryptoContext.cpp
        ${here}/src/ExchangeMgr.cpp
        ${here}/src/MessageCounter.cpp
        ${here}/src/MessageHeader.cpp
        ${here}/src/SessionManager.cpp
        ${here}/src/UDPTransport.cpp
    INCLUDES include
    DEPS vexa_matter_core vexa_matter_crypto lwip)
