#pragma once

// What the data model's tests share: the booted stack with an attribute store over the device's tables
// on the key-value store, and calls made under the stack lock.

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "callback.h"
#include "endpoint_config.h"
#include "matter/KvsPersistentStorageDelegate.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/data_model/CodegenDataModelProvider.h"
#include "matter/im/CommandHandler.h"
#include "matter_test_support.h"
#include "vexa_sim_context.h"

namespace data_model_test {

// The key-value store, with its writes counted and made to fail on demand.
class CountingStorage : public chip::PersistentStorageDelegate {
public:
    int writes = 0;
    bool writes_fail = false;

    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        return mKvs.SyncGetKeyValue(key, buffer, size);
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        if (writes_fail) return CHIP_ERROR_INTERNAL;
        ++writes;
        return mKvs.SyncSetKeyValue(key, value, size);
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override { return mKvs.SyncDeleteKeyValue(key); }

private:
    chip::DeviceLayer::KvsPersistentStorageDelegate mKvs;
};

// A command handler that keeps the answers; responses are not taken.
class RecordingHandler : public chip::app::CommandHandler {
public:
    using Status = chip::Protocols::InteractionModel::Status;

    std::vector<std::pair<chip::app::ConcreteCommandPath, Status>> statuses;

    void AddStatus(const chip::app::ConcreteCommandPath& path, Status status,
                   const char* = nullptr) override {
        VexaSimHostScope host;
        statuses.emplace_back(path, status);
    }
    void AddClusterSpecificSuccess(const chip::app::ConcreteCommandPath& path, uint8_t) override {
        AddStatus(path, Status::Success);
    }
    void AddClusterSpecificFailure(const chip::app::ConcreteCommandPath& path, uint8_t) override {
        AddStatus(path, Status::Failure);
    }
    CHIP_ERROR AddResponseData(const chip::app::ConcreteCommandPath&, chip::CommandId,
                               chip::app::DataModel::FieldsWriter) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    chip::Access::SubjectDescriptor GetSubjectDescriptor() const override { return {}; }
    bool IsTimedInvoke() const override { return false; }
    chip::Messaging::ExchangeContext* GetExchangeContext() const override { return nullptr; }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        matter_test::boot();
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        StartStore();
    }

    virtual chip::PersistentStorageDelegate& Storage() { return kvs; }

    void StartStore() {
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] {
            err = store.Init(chip::app::GeneratedEndpoints(), Storage(), emberAfClusterInitCallback);
        });
        ASSERT_EQ(err, CHIP_NO_ERROR);
    }

    void Locked(const std::function<void()>& fn) { ASSERT_TRUE(matter_test::with_stack_lock(fn)); }

    // The status the generated dispatch answered for path; fields writes the command's members (none:
    // an empty structure).
    RecordingHandler::Status Dispatch(const chip::app::ConcreteCommandPath& path,
                                      const std::function<void(chip::TLV::TLVWriter&)>& fields = {}) {
        RecordingHandler answers;
        Locked([&] {
            uint8_t buffer[64];
            chip::TLV::TLVWriter writer;
            writer.Init(buffer, sizeof(buffer));
            chip::TLV::TLVType outer;
            writer.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, outer);
            if (fields) fields(writer);
            writer.EndContainer(outer);
            chip::TLV::TLVReader reader;
            reader.Init(buffer, writer.GetLengthWritten());
            reader.Next();
            chip::app::DispatchSingleClusterCommand(path, reader, &answers);
        });
        EXPECT_EQ(answers.statuses.size(), 1u);
        return answers.statuses.empty() ? RecordingHandler::Status::Failure : answers.statuses[0].second;
    }

    chip::DeviceLayer::KvsPersistentStorageDelegate kvs;
    chip::app::AttributeStore store;
};

// An element as text: "7", "true", "null", "'text'", "h'02ab'", "[1, 2]", "{0: 22, 1: 1}".
inline std::string Describe(chip::TLV::TLVReader& reader) {
    using namespace chip::TLV;
    switch (reader.GetType()) {
        case kTLVType_UnsignedInteger: {
            uint64_t v = 0;
            reader.Get(v);
            return std::to_string(v);
        }
        case kTLVType_Boolean: {
            bool v = false;
            reader.Get(v);
            return v ? "true" : "false";
        }
        case kTLVType_Null:
            return "null";
        case kTLVType_UTF8String: {
            chip::CharSpan v;
            reader.Get(v);
            return "'" + std::string(v.data(), v.size()) + "'";
        }
        case kTLVType_ByteString: {
            chip::ByteSpan v;
            reader.Get(v);
            std::string text = "h'";
            for (uint8_t byte : v) {
                char hex[3];
                snprintf(hex, sizeof(hex), "%02x", byte);
                text += hex;
            }
            return text + "'";
        }
        case kTLVType_Array:
        case kTLVType_Structure: {
            const bool structure = reader.GetType() == kTLVType_Structure;
            TLVType outer;
            reader.EnterContainer(outer);
            std::string text = structure ? "{" : "[";
            while (reader.Next().IsSuccess()) {
                if (text.size() > 1) text += ", ";
                if (structure) text += std::to_string(TagNumFromTag(reader.GetTag())) + ": ";
                text += Describe(reader);
            }
            reader.ExitContainer(outer);
            return text + (structure ? "}" : "]");
        }
        default:
            return "?";
    }
}

// The store with the interaction model's provider over it and the generated dispatch.
class ProviderStoreTest : public StoreTest {
protected:
    // The value a read reports, or the read's error as "error 0x...".
    std::string Read(const chip::app::ConcreteAttributePath& path) {
        using namespace chip;
        std::string result;
        Locked([&] {
            uint8_t buffer[768];
            TLV::TLVWriter writer;
            writer.Init(buffer, sizeof(buffer));
            TLV::TLVType reports;
            writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, reports);
            Access::SubjectDescriptor subject;
            app::AttributeValueEncoder encoder(writer, subject, path, 0);
            app::DataModel::ReadAttributeRequest request;
            request.path = path;
            const CHIP_ERROR err = provider.ReadAttribute(request, encoder);
            writer.EndContainer(reports);
            VexaSimHostScope host;
            if (!err.IsSuccess()) {
                char text[32];
                snprintf(text, sizeof(text), "error 0x%lx", err.Format());
                result = text;
                return;
            }
            // [{1: {0: version, 1: path, 2: data}}]
            TLV::TLVReader reader;
            reader.Init(buffer, writer.GetLengthWritten());
            TLV::TLVType outer;
            reader.Next();
            reader.EnterContainer(outer);
            reader.Next();
            reader.EnterContainer(outer);
            reader.Next();
            reader.EnterContainer(outer);
            while (reader.Next().IsSuccess()) {
                if (reader.GetTag() == TLV::ContextTag(2)) result = Describe(reader);
            }
        });
        return result;
    }

    // Writes one element (written by put) to path.
    CHIP_ERROR Write(const chip::app::ConcreteAttributePath& path,
                     const std::function<void(chip::TLV::TLVWriter&)>& put) {
        using namespace chip;
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] {
            uint8_t buffer[64];
            TLV::TLVWriter writer;
            writer.Init(buffer, sizeof(buffer));
            put(writer);
            TLV::TLVReader reader;
            reader.Init(buffer, writer.GetLengthWritten());
            reader.Next();
            Access::SubjectDescriptor subject;
            app::AttributeValueDecoder decoder(reader, subject);
            app::DataModel::WriteAttributeRequest request;
            request.path = app::ConcreteDataAttributePath(path);
            err = provider.WriteAttribute(request, decoder);
        });
        return err;
    }

    // Invokes path through the provider with handler; element writes the command's fields element (none:
    // an empty structure).
    void InvokeWith(chip::app::CommandHandler& handler, const chip::app::ConcreteCommandPath& path,
                    const std::function<void(chip::TLV::TLVWriter&)>& element = {}) {
        using namespace chip;
        Locked([&] {
            uint8_t buffer[256];
            TLV::TLVWriter writer;
            writer.Init(buffer, sizeof(buffer));
            if (element) {
                element(writer);
            } else {
                TLV::TLVType outer;
                writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, outer);
                writer.EndContainer(outer);
            }
            TLV::TLVReader reader;
            reader.Init(buffer, writer.GetLengthWritten());
            reader.Next();
            app::DataModel::InvokeRequest request;
            request.path = path;
            provider.Invoke(request, reader, handler);
        });
    }

    chip::app::CodegenDataModelProvider provider{store, chip::app::DispatchSingleClusterCommand};
};

}  // namespace data_model_test
