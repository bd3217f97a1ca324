# The stack's data model: the attribute store over a fixed endpoint configuration, the global
# attributes, the interaction model's provider over them, and the registries of the cluster servers'
# attribute and command handlers.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_data_model PLATFORM
    SOURCES
        ${here}/src/AccessControl.cpp
        ${here}/src/AccessControlCluster.cpp
        ${here}/src/AttributeStore.cpp
        ${here}/src/ClusterRegistry.cpp
        ${here}/src/CodegenDataModelProvider.cpp
        ${here}/src/FabricListStorage.cpp
        ${here}/src/FabricTable.cpp
        ${here}/src/AdministratorCommissioningServer.cpp
        ${here}/src/BasicInformationServer.cpp
        ${here}/src/DescriptorServer.cpp
        ${here}/src/GeneralDiagnosticsServer.cpp
        ${here}/src/GroupKeyManagementCluster.cpp
        ${here}/src/DecodeFields.cpp
        ${here}/src/FailSafeContext.cpp
        ${here}/src/GeneralCommissioningServer.cpp
        ${here}/src/OperationalCredentialsServer.cpp
    INCLUDES include
    DEPS vexa_matter_im vexa_matter_ids vexa_matter_credentials vexa_matter_crypto)
