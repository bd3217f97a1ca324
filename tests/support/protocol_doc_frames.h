#pragma once

// The example frames of the protocol document (docs/protocol.md), as its fenced "frame TITLE" blocks
// give them: the header's three bytes, the payload and the two stored check bytes. Tests of the host
// library and of the booted board read them, so the document's examples are held to both.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "intercom_host_frame.h"

namespace protocol_doc {

using Bytes = std::vector<std::uint8_t>;

struct DocFrame {
    std::string title;
    int line = 0;
    Bytes header;
    Bytes payload;
    Bytes check;
};

// A token is a byte "A0", a run "00*90", or "check" before the two stored check bytes.
inline bool parse_token(const std::string& token, Bytes& out) {
    const std::size_t star = token.find('*');
    const std::string byte = token.substr(0, star);
    if (byte.size() != 2 || byte.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
    const auto value = static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16));
    const std::size_t count = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
    out.insert(out.end(), count, value);
    return true;
}

// Every example of the document at path, in document order; a token that is not a byte or an example
// left open fails the calling test.
inline std::vector<DocFrame> read_doc_frames(const char* path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot read " << path;
    std::vector<DocFrame> frames;
    std::string line;
    int number = 0;
    DocFrame* open = nullptr;
    bool in_check = false;
    while (std::getline(file, line)) {
        ++number;
        if (open == nullptr) {
            if (line.rfind("```frame ", 0) == 0) {
                open = &frames.emplace_back();
                open->title = line.substr(9);
                open->line = number;
                in_check = false;
            }
            continue;
        }
        if (line == "```") {
            open = nullptr;
            continue;
        }
        std::istringstream words(line);
        std::string token;
        while (words >> token) {
            if (token == "check") {
                in_check = true;
                continue;
            }
            Bytes bytes;
            if (!parse_token(token, bytes)) {
                ADD_FAILURE() << "line " << number << ": '" << token << "' is not a byte";
                continue;
            }
            for (std::uint8_t byte : bytes) {
                Bytes& into = in_check                                       ? open->check
                              : open->header.size() < vexa_host::kHeaderSize ? open->header
                                                                             : open->payload;
                into.push_back(byte);
            }
        }
    }
    EXPECT_EQ(open, nullptr) << "an example is not closed";
    return frames;
}

// The payload of the example titled title; fails the calling test when there is none.
inline Bytes doc_payload(const char* path, const std::string& title) {
    for (const DocFrame& frame : read_doc_frames(path)) {
        if (frame.title == title) return frame.payload;
    }
    ADD_FAILURE() << "the document has no example '" << title << "'";
    return {};
}

}  // namespace protocol_doc
