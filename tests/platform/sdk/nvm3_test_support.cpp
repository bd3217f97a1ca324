#include "nvm3_test_support.h"

namespace nvm3_test {

LockCounts& locks() {
    static LockCounts counts;
    return counts;
}

Objects read_objects(const std::vector<uint32_t>& keys) {
    Objects objects;
    for (uint32_t key : keys) {
        uint32_t type = 0;
        size_t length = 0;
        const Ecode_t info = nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length);
        if (info == ECODE_NVM3_ERR_KEY_NOT_FOUND) continue;
        EXPECT_EQ(info, ECODE_NVM3_OK) << key;
        Object object{type, std::vector<uint8_t>(length)};
        if (type == NVM3_OBJECTTYPE_COUNTER) {
            uint32_t value = 0;
            EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, key, &value), ECODE_NVM3_OK);
            for (int i = 0; i < 4; ++i) object.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        } else {
            EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, key, object.bytes.data(), length), ECODE_NVM3_OK);
        }
        objects[key] = object;
    }
    EXPECT_EQ(nvm3_sim::stats().object_count, objects.size()) << "objects under keys the test did not name";
    return objects;
}

}  // namespace nvm3_test

// The system's lock hooks, counted: the store must bracket every call once, never nested.
extern "C" void nvm3_lockBegin(void) {
    nvm3_test::LockCounts& counts = nvm3_test::locks();
    ++counts.begins;
    counts.deepest = std::max(counts.deepest, ++counts.depth);
}

extern "C" void nvm3_lockEnd(void) {
    nvm3_test::LockCounts& counts = nvm3_test::locks();
    ++counts.ends;
    --counts.depth;
}
