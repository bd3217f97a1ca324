#pragma once

// Upgrades of the stored key plan, each applied once: a numbered table of migrations and the highest
// number applied, kept in kConfigKey_MigrationCounter. Runs in the Matter thread during the stack start.

#include <stdint.h>

#include "SilabsConfig.h"
#include "matter/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

class MigrationManager {
public:
    using Key = Internal::SilabsConfig::Key;

    static MigrationManager& GetMigrationInstance();

    // Runs every migration numbered above the stored counter, in order (their results are not
    // checked), then stores the highest number; returns that write's result.
    static CHIP_ERROR applyMigrations();
    // Moves a value of 16 or 32 bits from old_key to new_key. A missing old key is no error and changes
    // nothing; a wrong size (INVALID_ARGUMENT) or a failed write stops before the old key is cleared.
    static CHIP_ERROR MigrateUint16(Key old_key, Key new_key);
    static CHIP_ERROR MigrateUint32(Key old_key, Key new_key);

private:
    MigrationManager() = default;
};

CHIP_ERROR MigrateKvsMap();
CHIP_ERROR MigrateDacProvider();
CHIP_ERROR MigrateCounterConfigs();
CHIP_ERROR MigrateHardwareVersion();

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
