#pragma once

// A cluster's per-fabric list in persistent storage: one TLV array under "<prefix>/<fabric index in
// hex>", gone when the list is empty, read back at start for each fabric the table holds. Stack lock
// held.

#include <stddef.h>

#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/TLV.h"
#include "matter/data_model/FabricTable.h"
#include "matter/im/FunctionRef.h"

namespace chip {
namespace app {

// The largest list kept.
inline constexpr size_t kMaxFabricListBytes = 512;

// Writes the array whose elements items writes, or deletes the key when empty.
CHIP_ERROR SaveFabricList(PersistentStorageDelegate& storage, const char* prefix, FabricIndex fabricIndex,
                          bool empty, FunctionRef<CHIP_ERROR(TLV::TLVWriter&)> items);
// No error when there was none.
CHIP_ERROR DeleteFabricList(PersistentStorageDelegate& storage, const char* prefix, FabricIndex fabricIndex);
// Calls item with the reader on each element; PERSISTED_STORAGE_VALUE_NOT_FOUND when there is no list.
CHIP_ERROR LoadFabricList(PersistentStorageDelegate& storage, const char* prefix, FabricIndex fabricIndex,
                          FunctionRef<CHIP_ERROR(TLV::TLVReader&)> item);
// Loads each fabric's list through load; a list that fails to load is dropped through drop, with an
// error line naming what.
void LoadFabricLists(const FabricTable& fabrics, const char* what, FunctionRef<CHIP_ERROR(FabricIndex)> load,
                     FunctionRef<void(FabricIndex)> drop);

}  // namespace app
}  // namespace chip
