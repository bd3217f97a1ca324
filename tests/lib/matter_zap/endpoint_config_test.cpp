// The fixed data model as the device's documentation gives it, written out a second time: endpoints,
// device types, clusters in order, each cluster's attributes with their flags, sizes and defaults, and
// the accepted and generated commands and events.
#include "endpoint_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace chip;
using namespace chip::app;

constexpr uint8_t W = kAttributeWritable;
constexpr uint8_t NV = kAttributeNonVolatile;
constexpr uint8_t EXT = kAttributeExternal;
constexpr uint8_t S = kAttributeSingleton;
constexpr uint8_t NUL = kAttributeNullable;
constexpr uint8_t MM = kAttributeMinMax;

struct Attribute {
    AttributeId id;
    uint8_t mask;
    uint16_t size;
    uint64_t defaultValue;
};

struct Cluster {
    EndpointId endpoint;
    ClusterId id;
    std::vector<Attribute> attributes;
    std::vector<CommandId> accepted;
    std::vector<CommandId> generated;
    std::vector<EventId> events;
};

// The descriptor cluster, the same on both endpoints.
const std::vector<Attribute> kDescriptor = {{0, EXT, 0, 0}, {1, EXT, 0, 0},      {2, EXT, 0, 0},
                                            {3, EXT, 0, 0}, {0xFFFC, EXT, 4, 0}, {0xFFFD, EXT, 2, 0}};

// Sizes of external arrays and structs are 0; of external numbers their width.
const std::vector<Cluster> kClusters = {
    {0, 0x001D, kDescriptor, {}, {}, {}},
    {0,
     0x001F,
     {{0, W | EXT, 0, 0},
      {2, EXT, 2, 0},
      {3, EXT, 2, 0},
      {4, EXT, 2, 0},
      {0xFFFC, 0, 4, 0},
      {0xFFFD, EXT, 2, 0}},
     {},
     {},
     {0x00}},
    {0,
     0x0028,
     {{0x00, EXT | S, 2, 0},    {0x01, EXT | S, 33, 0},    {0x02, EXT | S, 2, 0},     {0x03, EXT | S, 33, 0},
      {0x04, EXT | S, 2, 0},    {0x05, W | NV | S, 33, 0}, {0x06, W | EXT | S, 3, 0}, {0x07, EXT | S, 2, 0},
      {0x08, EXT | S, 65, 0},   {0x09, EXT | S, 4, 0},     {0x0A, EXT | S, 65, 0},    {0x0B, EXT | S, 17, 0},
      {0x0C, EXT | S, 33, 0},   {0x0D, EXT | S, 258, 0},   {0x0E, EXT | S, 65, 0},    {0x0F, EXT | S, 33, 0},
      {0x10, W | NV | S, 1, 0}, {0x12, EXT | S, 33, 0},    {0x13, EXT | S, 0, 0},     {0x15, EXT | S, 4, 0},
      {0x16, EXT | S, 2, 0},    {0xFFFC, 0, 4, 0},         {0xFFFD, S, 2, 4}},
     {},
     {},
     {0x00, 0x01, 0x02}},
    {0,
     0x0030,
     {{0, W, 8, 0},
      {1, EXT, 0, 0},
      {2, EXT, 1, 0},
      {3, EXT, 1, 0},
      {4, EXT, 1, 0},
      {0xFFFC, 0, 4, 0},
      {0xFFFD, 0, 2, 2}},
     {0x00, 0x02, 0x04},
     {0x01, 0x03, 0x05},
     {}},
    {0,
     0x0033,
     {{0, EXT, 0, 0},
      {1, EXT, 2, 0},
      {2, EXT, 8, 0},
      {8, EXT, 1, 0},
      {0xFFFC, EXT, 4, 0},
      {0xFFFD, EXT, 2, 0}},
     {0x00, 0x01},
     {0x02},
     {0x03}},
    {0,
     0x003C,
     {{0, EXT, 1, 0}, {1, EXT | NUL, 1, 0}, {2, EXT | NUL, 2, 0}, {0xFFFC, 0, 4, 0}, {0xFFFD, 0, 2, 1}},
     {0x00, 0x02},
     {},
     {}},
    {0,
     0x003E,
     {{0, EXT, 0, 0},
      {1, EXT, 0, 0},
      {2, EXT, 1, 0},
      {3, EXT, 1, 0},
      {4, EXT, 0, 0},
      {5, EXT, 1, 0},
      {0xFFFC, 0, 4, 0},
      {0xFFFD, 0, 2, 1}},
     {0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B},
     {0x01, 0x03, 0x05, 0x08},
     {}},
    {0,
     0x003F,
     {{0, W | EXT, 0, 0},
      {1, EXT, 0, 0},
      {2, EXT, 2, 0},
      {3, EXT, 2, 0},
      {0xFFFC, EXT, 4, 0},
      {0xFFFD, EXT, 2, 0}},
     {0x00, 0x01, 0x03, 0x04},
     {0x02, 0x05},
     {}},
    {1, 0x0003, {{0, W, 2, 0}, {1, 0, 1, 0}, {0xFFFC, 0, 4, 0}, {0xFFFD, 0, 2, 5}}, {0x00, 0x40}, {}, {}},
    {1,
     0x0004,
     {{0, 0, 1, 0}, {0xFFFC, 0, 4, 0}, {0xFFFD, 0, 2, 4}},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05},
     {0x00, 0x01, 0x02, 0x03},
     {}},
    {1,
     0x0006,
     {{0x0000, NV, 1, 0},
      {0x4000, 0, 1, 1},
      {0x4001, W, 2, 0},
      {0x4002, W, 2, 0},
      {0x4003, W | NV | NUL | MM, 1, 0},
      {0xFFFC, 0, 4, 1},
      {0xFFFD, 0, 2, 6}},
     {0x00, 0x01, 0x02, 0x40, 0x41, 0x42},
     {},
     {}},
    {1, 0x001D, kDescriptor, {}, {}, {}},
};

template <class T>
std::vector<T> ToVector(std::span<const T> span) {
    return std::vector<T>(span.begin(), span.end());
}

TEST(EndpointConfig, TwoEndpointsWithTheirDeviceTypesAndClustersInOrder) {
    ASSERT_EQ(emberAfFixedEndpointCount(), 2);
    const auto endpoints = GeneratedEndpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].id, 0);
    ASSERT_EQ(endpoints[0].deviceTypes.size(), 1u);
    EXPECT_EQ(endpoints[0].deviceTypes[0].id, 0x0016u);
    EXPECT_EQ(endpoints[0].deviceTypes[0].version, 1);
    EXPECT_EQ(endpoints[1].id, 1);
    ASSERT_EQ(endpoints[1].deviceTypes.size(), 1u);
    EXPECT_EQ(endpoints[1].deviceTypes[0].id, 0x0100u);
    EXPECT_EQ(endpoints[1].deviceTypes[0].version, 1);

    std::vector<std::pair<EndpointId, ClusterId>> expected;
    for (const Cluster& cluster : kClusters) expected.emplace_back(cluster.endpoint, cluster.id);
    std::vector<std::pair<EndpointId, ClusterId>> actual;
    for (const EndpointMetadata& endpoint : endpoints) {
        for (const ClusterMetadata& cluster : endpoint.clusters) actual.emplace_back(endpoint.id, cluster.id);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(endpoints[0].StorageSize(), 70);
    EXPECT_EQ(endpoints[1].StorageSize(), 29);
}

TEST(EndpointConfig, EveryClusterHasItsAttributesCommandsAndEvents) {
    for (const Cluster& expected : kClusters) {
        SCOPED_TRACE("endpoint " + std::to_string(expected.endpoint) + " cluster " +
                     std::to_string(expected.id));
        const EndpointMetadata& endpoint = GeneratedEndpoints()[expected.endpoint];
        const ClusterMetadata* cluster = endpoint.FindCluster(expected.id);
        ASSERT_NE(cluster, nullptr);
        ASSERT_EQ(cluster->attributes.size(), expected.attributes.size());
        for (size_t i = 0; i < expected.attributes.size(); ++i) {
            const Attribute& want = expected.attributes[i];
            const AttributeMetadata& got = cluster->attributes[i];
            SCOPED_TRACE("attribute " + std::to_string(want.id));
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.mask, want.mask);
            EXPECT_EQ(got.size, want.size);
            EXPECT_EQ(got.defaultValue, want.defaultValue);
            EXPECT_EQ(got.minMax != nullptr, (want.mask & MM) != 0);
        }
        EXPECT_EQ(ToVector(cluster->acceptedCommands), expected.accepted);
        EXPECT_EQ(ToVector(cluster->generatedCommands), expected.generated);
        EXPECT_EQ(ToVector(cluster->events), expected.events);
    }
}

TEST(EndpointConfig, StartUpOnOffIsBoundedToOffOnAndToggle) {
    const AttributeMetadata* startUp = GeneratedEndpoints()[1].FindCluster(0x0006)->FindAttribute(0x4003);
    ASSERT_NE(startUp, nullptr);
    ASSERT_NE(startUp->minMax, nullptr);
    EXPECT_EQ(startUp->minMax->min, 0);
    EXPECT_EQ(startUp->minMax->max, 2);
    EXPECT_EQ(startUp->type, AttributeType::kEnum8);
}

}  // namespace
