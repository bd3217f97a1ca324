#pragma once

// A cluster server that serves its attributes and takes its commands registers both at once: both or
// neither (INCORRECT_STATE when either registry has one for the cluster already).

#include "matter/CHIPError.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/CommandHandlerInterface.h"

namespace chip {
namespace app {

inline CHIP_ERROR RegisterClusterServer(AttributeAccessInterface& attributes,
                                        CommandHandlerInterface& commands) {
    if (!AttributeAccessInterfaceRegistry::Instance().Register(&attributes))
        return CHIP_ERROR_INCORRECT_STATE;
    if (CommandHandlerInterfaceRegistry::Instance().RegisterCommandHandler(&commands)) return CHIP_NO_ERROR;
    AttributeAccessInterfaceRegistry::Instance().Unregister(&attributes);
    return CHIP_ERROR_INCORRECT_STATE;
}

inline void UnregisterClusterServer(AttributeAccessInterface& attributes, CommandHandlerInterface& commands) {
    CommandHandlerInterfaceRegistry::Instance().UnregisterCommandHandler(&commands);
    AttributeAccessInterfaceRegistry::Instance().Unregister(&attributes);
}

}  // namespace app
}  // namespace chip
