# The device's generated data model: the fixed endpoint tables, the command requests and the dispatch of
# invokes to the cluster servers' handlers, the cluster-init switch with its per-cluster stubs.
set(here ${CMAKE_CURRENT_LIST_DIR})

# The generated ids, header only and in a folder of their own, so that the stack's cluster servers name
# the ids as the tables do without reaching the rest of the generated data model.
add_library(vexa_matter_ids INTERFACE)
target_include_directories(vexa_matter_ids INTERFACE ${here}/zap-generated/ids)
target_link_libraries(vexa_matter_ids INTERFACE vexa_matter_im)

vexa_add_library(vexa_matter_zap
    SOURCES
        ${here}/zap-generated/IMClusterCommandHandler.cpp
        ${here}/zap-generated/callback-stub.cpp
        ${here}/zap-generated/cluster-objects.cpp
        ${here}/zap-generated/endpoint_config.cpp
    INCLUDES zap-generated
    DEPS vexa_matter_data_model vexa_matter_ids)

# The application clusters' servers behind the generated dispatch and cluster init.
vexa_add_library(vexa_matter_clusters WHOLE
    SOURCES
        ${here}/clusters/Groups.cpp
        ${here}/clusters/Identify.cpp
        ${here}/clusters/OnOffServer.cpp
        ${here}/clusters/RootNodeCommands.cpp
    INCLUDES clusters
    DEPS vexa_matter_zap vexa_matter_data_model)
