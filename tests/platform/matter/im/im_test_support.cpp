/*
 * Decodes interaction-model TLV for the tests. copy_element and element_bytes turn the element
 * under a reader into its own standalone encoding, which as_uint and as_bool read back.
 * ReportReader::Feed walks one ReportData message. It resets the fields that describe only the
 * latest message, appends every event report to events, and rebuilds attributes keyed by path. A
 * whole value or list replaces the stored entry, while an append entry extends a list that an
 * earlier entry or message already delivered.
 */
#include "im_test_support.h"

#include "matter/CodeUtils.h"

namespace im_test {

using chip::TLV::ContextTag;
using chip::TLV::TLVReader;
using chip::TLV::TLVType;
using chip::TLV::TLVWriter;

// The reader must already be positioned on the element, after Next. Scalars are read into the
// widest C++ type of their kind and written back under the given tag. Any other type, such as a
// reader not on an element, gives CHIP_ERROR_INVALID_TLV_ELEMENT.
CHIP_ERROR copy_element(TLVReader& reader, TLVWriter& writer, chip::TLV::Tag tag) {
    switch (reader.GetType()) {
        case chip::TLV::kTLVType_SignedInteger: {
            int64_t v;
            ReturnErrorOnFailure(reader.Get(v));
            return writer.Put(tag, v);
        }
        case chip::TLV::kTLVType_UnsignedInteger: {
            uint64_t v;
            ReturnErrorOnFailure(reader.Get(v));
            return writer.Put(tag, v);
        }
        case chip::TLV::kTLVType_Boolean: {
            bool v;
            ReturnErrorOnFailure(reader.Get(v));
            return writer.PutBoolean(tag, v);
        }
        case chip::TLV::kTLVType_FloatingPointNumber: {
            double v;
            ReturnErrorOnFailure(reader.Get(v));
            return writer.Put(tag, v);
        }
        case chip::TLV::kTLVType_UTF8String: {
            chip::CharSpan v;
            ReturnErrorOnFailure(reader.Get(v));
            return writer.Put(tag, v);
        }
        case chip::TLV::kTLVType_ByteString: {
            chip::ByteSpan v;
            ReturnErrorOnFailure(reader.Get(v));
            return writer.Put(tag, v);
        }
        case chip::TLV::kTLVType_Null:
            return writer.PutNull(tag);
        case chip::TLV::kTLVType_Structure:
        case chip::TLV::kTLVType_Array:
        case chip::TLV::kTLVType_List: {
            // The kind is taken before entering, so a List is rewritten as a List rather than as a
            // Structure.
            const TLVType type = reader.GetType();
            TLVType inner, outer;
            ReturnErrorOnFailure(reader.EnterContainer(inner));
            ReturnErrorOnFailure(writer.StartContainer(tag, type, outer));
            CHIP_ERROR err;
            // Each child keeps its own tag. CHIP_ERROR_END_OF_TLV is the normal end of the
            // children, and any other error is returned as is.
            while ((err = reader.Next()).IsSuccess())
                ReturnErrorOnFailure(copy_element(reader, writer, reader.GetTag()));
            if (!(err == CHIP_ERROR_END_OF_TLV)) return err;
            ReturnErrorOnFailure(reader.ExitContainer(inner));
            return writer.EndContainer(outer);
        }
        default:
            return CHIP_ERROR_INVALID_TLV_ELEMENT;
    }
}

// Copies into a 1280-byte buffer under an anonymous tag. An element that does not fit, or any copy
// error, gives empty Bytes. After a container, the reader is left on it, so the caller's next Next
// moves on to its sibling.
Bytes element_bytes(TLVReader& reader) {
    Bytes out(1280);
    TLVWriter writer;
    writer.Init(out.data(), out.size());
    if (!copy_element(reader, writer, chip::TLV::AnonymousTag()).IsSuccess()) return {};
    out.resize(writer.GetLengthWritten());
    return out;
}

// All ones when the buffer holds no element.
uint64_t as_uint(const Bytes& element) {
    TLVReader reader;
    reader.Init(element.data(), element.size());
    uint64_t v = ~uint64_t(0);
    if (reader.Next().IsSuccess()) (void)reader.Get(v);
    return v;
}

// false when the buffer holds no element.
bool as_bool(const Bytes& element) {
    TLVReader reader;
    reader.Init(element.data(), element.size());
    bool v = false;
    if (reader.Next().IsSuccess()) (void)reader.Get(v);
    return v;
}

namespace {

// A path list whose endpoint, cluster and attribute (or event) are under endpointTag and the two tags
// after it: an AttributePathIB (from 2, and a null list index 5 for an append) or an EventPathIB (from 1).
CHIP_ERROR read_path_list(TLVReader& reader, uint8_t endpointTag, Path& path, bool& append) {
    // Tags other than the three path tags and the list index are skipped. A path part that is
    // absent keeps whatever value the caller's Path already had.
    TLVType outer;
    append = false;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        const uint32_t tag = chip::TLV::TagNumFromTag(reader.GetTag());
        if (tag == endpointTag) {
            ReturnErrorOnFailure(reader.Get(path.endpoint));
        } else if (tag == endpointTag + 1u) {
            ReturnErrorOnFailure(reader.Get(path.cluster));
        } else if (tag == endpointTag + 2u) {
            ReturnErrorOnFailure(reader.Get(path.attribute));
        } else if (tag == 5 && endpointTag == 2) {
            // Only a null list index, meaning append, is understood. A numbered index is rejected
            // rather than misread as a whole value.
            if (reader.GetType() != chip::TLV::kTLVType_Null) return CHIP_ERROR_INVALID_ARGUMENT;
            append = true;
        }
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

CHIP_ERROR read_path(TLVReader& reader, Path& path, bool& append) {
    return read_path_list(reader, 2, path, append);
}

CHIP_ERROR read_event_path(TLVReader& reader, Path& path) {
    // An event path has no list index, so the append flag is thrown away.
    bool append = false;
    return read_path_list(reader, 1, path, append);
}

// A StatusIB's status.
CHIP_ERROR read_status(TLVReader& reader, std::optional<uint8_t>& status) {
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // The status must be the first member, at tag 0. Members after it, such as a cluster status,
    // are skipped by ExitContainer.
    ReturnErrorOnFailure(reader.Next(ContextTag(0)));
    uint8_t code;
    ReturnErrorOnFailure(reader.Get(code));
    status = code;
    return reader.ExitContainer(outer);
}

// EventReportIB: an EventStatusIB (0) or an EventDataIB (1).
CHIP_ERROR read_event_report(TLVReader& reader, Event& event) {
    TLVType report, ib;
    ReturnErrorOnFailure(reader.EnterContainer(report));
    ReturnErrorOnFailure(reader.Next());
    // The first member's tag decides the report's kind. Anything after that first member is
    // skipped when the report is exited.
    const bool isStatus = chip::TLV::TagNumFromTag(reader.GetTag()) == 0;
    ReturnErrorOnFailure(reader.EnterContainer(ib));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        const uint32_t field = chip::TLV::TagNumFromTag(reader.GetTag());
        // Field 0 is the path in both kinds. Status reports read only a status, data reports read
        // number, priority, system timestamp and data, and other fields are ignored.
        if (field == 0) {
            ReturnErrorOnFailure(read_event_path(reader, event.path));
        } else if (isStatus && field == 1) {
            ReturnErrorOnFailure(read_status(reader, event.status));
        } else if (!isStatus && field == 1) {
            ReturnErrorOnFailure(reader.Get(event.number));
        } else if (!isStatus && field == 2) {
            ReturnErrorOnFailure(reader.Get(event.priority));
        } else if (!isStatus && field == 4) {
            uint64_t at;
            ReturnErrorOnFailure(reader.Get(at));
            event.systemTimestamp = at;
        } else if (!isStatus && field == 7) {
            // Stored as a standalone encoding, which is empty if the copy failed or did not fit.
            event.data = element_bytes(reader);
        }
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    ReturnErrorOnFailure(reader.ExitContainer(ib));
    return reader.ExitContainer(report);
}

}  // namespace

// subscriptionId, moreChunks, suppressResponse and reportsInLast are reset first, so they describe
// only this message. messages, eventReports, events and attributes keep growing across calls. The
// message must be an anonymous structure.
CHIP_ERROR ReportReader::Feed(chip::ByteSpan message) {
    ++messages;
    subscriptionId.reset();
    moreChunks = false;
    suppressResponse = false;
    reportsInLast = 0;
    TLVReader reader;
    reader.Init(message);
    TLVType top;
    ReturnErrorOnFailure(reader.Next(chip::TLV::kTLVType_Structure, chip::TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(top));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        const uint32_t tag = chip::TLV::TagNumFromTag(reader.GetTag());
        // Top-level tags used here: 0 subscription id, 1 attribute reports, 2 event reports, 3
        // more chunks, 4 suppress response. Other tags are skipped.
        if (tag == 0) {
            uint32_t id;
            ReturnErrorOnFailure(reader.Get(id));
            subscriptionId = id;
        } else if (tag == 3) {
            ReturnErrorOnFailure(reader.Get(moreChunks));
        } else if (tag == 4) {
            ReturnErrorOnFailure(reader.Get(suppressResponse));
        } else if (tag == 2) {
            TLVType list;
            ReturnErrorOnFailure(reader.EnterContainer(list));
            while ((err = reader.Next()).IsSuccess()) {
                // Counts over all messages, unlike reportsInLast, which counts only this message's
                // attribute reports.
                ++eventReports;
                Event event;
                ReturnErrorOnFailure(read_event_report(reader, event));
                events.push_back(event);
            }
            VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
            ReturnErrorOnFailure(reader.ExitContainer(list));
        } else if (tag == 1) {
            TLVType reports;
            ReturnErrorOnFailure(reader.EnterContainer(reports));
            while ((err = reader.Next()).IsSuccess()) {
                ++reportsInLast;
                TLVType report, ib;
                ReturnErrorOnFailure(reader.EnterContainer(report));
                ReturnErrorOnFailure(reader.Next());
                // In an AttributeReportIB, tag 0 is a status and anything else is data. For a
                // status, field 0 is the path and field 1 the status; for data, field 0 is the
                // version, 1 the path and 2 the data.
                const bool isStatus = chip::TLV::TagNumFromTag(reader.GetTag()) == 0;
                ReturnErrorOnFailure(reader.EnterContainer(ib));
                Path path;
                bool append = false;
                Attribute incoming;
                bool hasData = false;
                while ((err = reader.Next()).IsSuccess()) {
                    const uint32_t field = chip::TLV::TagNumFromTag(reader.GetTag());
                    if (isStatus && field == 0) {
                        ReturnErrorOnFailure(read_path(reader, path, append));
                    } else if (isStatus && field == 1) {
                        ReturnErrorOnFailure(read_status(reader, incoming.status));
                    } else if (!isStatus && field == 0) {
                        ReturnErrorOnFailure(reader.Get(incoming.version));
                    } else if (!isStatus && field == 1) {
                        ReturnErrorOnFailure(read_path(reader, path, append));
                    } else if (!isStatus && field == 2) {
                        hasData = true;
                        // An array that is not an append becomes the whole list, one standalone
                        // encoding per item. An append entry's data is a single item kept in
                        // value.
                        if (!append && reader.GetType() == chip::TLV::kTLVType_Array) {
                            incoming.isList = true;
                            TLVType list;
                            ReturnErrorOnFailure(reader.EnterContainer(list));
                            while (reader.Next().IsSuccess()) incoming.items.push_back(element_bytes(reader));
                            ReturnErrorOnFailure(reader.ExitContainer(list));
                        } else {
                            incoming.value = element_bytes(reader);
                        }
                    }
                }
                VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
                ReturnErrorOnFailure(reader.ExitContainer(ib));
                ReturnErrorOnFailure(reader.ExitContainer(report));
                // A data report without a data field fails the whole message.
                if (!isStatus && !hasData) return CHIP_ERROR_INVALID_ARGUMENT;
                // An append needs a list already stored at the same path. For example, stored
                // items [a] plus an append of b give [a, b], and the version becomes the append's
                // version.
                if (append) {
                    auto found = attributes.find(path);
                    if (found == attributes.end() || !found->second.isList) return CHIP_ERROR_INCORRECT_STATE;
                    found->second.items.push_back(incoming.value);
                    found->second.version = incoming.version;
                } else {
                    // Replaces the entry entirely. A status report therefore leaves a status with
                    // no value or items at that path.
                    attributes[path] = incoming;
                }
            }
            VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
            ReturnErrorOnFailure(reader.ExitContainer(reports));
        }
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(top);
}

}  // namespace im_test
