#include "MigrationManager.h"

#include "KeyValueStoreManagerImpl.h"
#include "matter/CodeUtils.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

using Internal::SilabsConfig;

namespace {

struct Migration {
    uint32_t migrationGroup;
    CHIP_ERROR (*migrationFunc)();
};

constexpr Migration migrationTable[] = {
    {1, MigrateKvsMap},
    {2, MigrateDacProvider},
    {3, MigrateCounterConfigs},
    {4, MigrateHardwareVersion},
};

template <typename T>
CHIP_ERROR MigrateValue(SilabsConfig::Key old_key, SilabsConfig::Key new_key) {
    VerifyOrReturnError(SilabsConfig::ConfigValueExists(old_key), CHIP_NO_ERROR);
    T value = 0;
    ReturnErrorOnFailure(SilabsConfig::ReadConfigValue(old_key, value));
    ReturnErrorOnFailure(SilabsConfig::WriteConfigValue(new_key, value));
    return SilabsConfig::ClearConfigValue(old_key);
}

// The counters once held the boot count and operational hours: their objects are counters, which a
// data read refuses; a data object of four bytes there is taken too.
CHIP_ERROR MigrateCounter(uint8_t counter, SilabsConfig::Key new_key) {
    const SilabsConfig::Key old_key = SilabsConfig::ConfigKey(SilabsConfig::kMatterCounter_KeyBase, counter);
    VerifyOrReturnError(SilabsConfig::ConfigValueExists(old_key), CHIP_NO_ERROR);
    uint32_t value = 0;
    if (!SilabsConfig::ReadConfigValueCounter(counter, value).IsSuccess())
        ReturnErrorOnFailure(SilabsConfig::ReadConfigValue(old_key, value));
    ReturnErrorOnFailure(SilabsConfig::WriteConfigValue(new_key, value));
    return SilabsConfig::ClearConfigValue(old_key);
}

}  // namespace

MigrationManager& MigrationManager::GetMigrationInstance() {
    static MigrationManager sMigrationManager;
    return sMigrationManager;
}

CHIP_ERROR MigrationManager::applyMigrations() {
    uint32_t storedCounter = 0;
    if (!SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, storedCounter)
             .IsSuccess()) {
        storedCounter = 0;
    }
    uint32_t highest = storedCounter;
    CHIP_ERROR err = CHIP_NO_ERROR;
    for (const Migration& migration : migrationTable) {
        if (migration.migrationGroup > storedCounter) {
            (void)migration.migrationFunc();
            if (migration.migrationGroup > highest) highest = migration.migrationGroup;
            // Stored after each one: a power cut later never runs a finished migration again over the
            // data it rewrote.
            err = SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, highest);
        }
    }
    if (highest == storedCounter)
        err = SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, highest);
    return err;
}

CHIP_ERROR MigrationManager::MigrateUint16(Key old_key, Key new_key) {
    return MigrateValue<uint16_t>(old_key, new_key);
}

CHIP_ERROR MigrationManager::MigrateUint32(Key old_key, Key new_key) {
    return MigrateValue<uint32_t>(old_key, new_key);
}

CHIP_ERROR MigrateKvsMap() {
    return PersistedStorage::KeyValueStoreMgrImpl().KvsMapMigration();
}

// The credential offsets once sat where the boot count and operational hours live now.
CHIP_ERROR MigrateDacProvider() {
    CHIP_ERROR err = CHIP_NO_ERROR;
    for (uint32_t i = 0; i < 8; ++i) {
        err = MigrationManager::MigrateUint32(SilabsConfig::kConfigKey_BootCount + i,
                                              SilabsConfig::kConfigKey_Creds_KeyId + i);
    }
    return err;
}

// The boot count and operational hours once were the first two counters.
CHIP_ERROR MigrateCounterConfigs() {
    (void)MigrateCounter(0, SilabsConfig::kConfigKey_BootCount);
    return MigrateCounter(1, SilabsConfig::kConfigKey_TotalOperationalHours);
}

CHIP_ERROR MigrateHardwareVersion() {
    return MigrationManager::MigrateUint16(SilabsConfig::ConfigKey(SilabsConfig::kMatterConfig_KeyBase, 0x08),
                                           SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
