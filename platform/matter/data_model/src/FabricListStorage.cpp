#include "FabricListStorage.h"

#include <stdio.h>

#include "matter/CodeUtils.h"
#include "matter/Logging.h"

namespace chip {
namespace app {

namespace {

struct ListKey {
    char text[PersistentStorageDelegate::kKeyLengthMax + 1];
    ListKey(const char* prefix, FabricIndex fabricIndex) {
        snprintf(text, sizeof(text), "%s/%x", prefix, fabricIndex);
    }
};

}  // namespace

CHIP_ERROR SaveFabricList(PersistentStorageDelegate& storage, const char* prefix, FabricIndex fabricIndex,
                          bool empty, FunctionRef<CHIP_ERROR(TLV::TLVWriter&)> items) {
    if (empty) return DeleteFabricList(storage, prefix, fabricIndex);
    uint8_t buffer[kMaxFabricListBytes];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType list;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, list));
    ReturnErrorOnFailure(items(writer));
    ReturnErrorOnFailure(writer.EndContainer(list));
    return storage.SyncSetKeyValue(ListKey(prefix, fabricIndex).text, buffer,
                                   uint16_t(writer.GetLengthWritten()));
}

CHIP_ERROR DeleteFabricList(PersistentStorageDelegate& storage, const char* prefix, FabricIndex fabricIndex) {
    const CHIP_ERROR err = storage.SyncDeleteKeyValue(ListKey(prefix, fabricIndex).text);
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
}

CHIP_ERROR LoadFabricList(PersistentStorageDelegate& storage, const char* prefix, FabricIndex fabricIndex,
                          FunctionRef<CHIP_ERROR(TLV::TLVReader&)> item) {
    uint8_t buffer[kMaxFabricListBytes];
    uint16_t size = sizeof(buffer);
    ReturnErrorOnFailure(storage.SyncGetKeyValue(ListKey(prefix, fabricIndex).text, buffer, size));
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
    TLV::TLVType list;
    ReturnErrorOnFailure(reader.EnterContainer(list));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) ReturnErrorOnFailure(item(reader));
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(list);
}

void LoadFabricLists(const FabricTable& fabrics, const char* what, FunctionRef<CHIP_ERROR(FabricIndex)> load,
                     FunctionRef<void(FabricIndex)> drop) {
    for (const FabricInfo& fabric : fabrics) {
        const CHIP_ERROR err = load(fabric.GetFabricIndex());
        if (err == CHIP_NO_ERROR || err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) continue;
        drop(fabric.GetFabricIndex());
        ChipLogError(AppServer, "%s of fabric %u not loaded: %s", what, fabric.GetFabricIndex(),
                     ErrorStr(err));
    }
}

}  // namespace app
}  // namespace chip
