// Fuzz target of the Tervi stream state machine.
//
// Input: the frame limit and the sample-id increment (4 bytes each, little-endian), a flags
// byte (bit 0: verbose; the rest: how far the clock moves per reading, as a signed number),
// then datagrams, each a 2-byte little-endian length followed by that many bytes (fewer at
// the end of the input). Datagrams go through one receive buffer as the socket fills it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "terviStream.h"

namespace {

std::time_t g_now;
std::time_t g_step;
std::time_t FuzzClock() {
    return g_now += g_step;
}

std::int32_t Int32At(const std::uint8_t* data) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | data[i];
    }
    return static_cast<std::int32_t>(value);
}

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSettingsSize = 9;
    if (size < kSettingsSize) {
        return 0;
    }
    const std::int32_t limit = Int32At(data);
    const std::int32_t increment = Int32At(data + 4);
    const bool verbose = (data[8] & 1) != 0;
    g_now = 1000;
    g_step = static_cast<std::int8_t>(data[8]) >> 1;
    data += kSettingsSize;
    size -= kSettingsSize;

    static vellokar::ReceiveBuffer buffer;
    buffer.fill(0);
    vellokar::TerviStream stream(limit, increment, verbose, FuzzClock);
    fmt::memory_buffer lines;
    while (size >= 2) {
        const std::size_t announced = data[0] | std::size_t{data[1]} << 8;
        data += 2;
        size -= 2;
        const std::size_t length = announced < size ? announced : size;
        const std::size_t received = length < buffer.size() ? length : buffer.size();
        std::memcpy(buffer.data(), data, received);
        data += length;
        size -= length;

        const vellokar::TerviHeader header = vellokar::DecodeHeader(buffer);
        const vellokar::Outcome outcome = stream.OnDatagram(buffer, received, lines);
        // One verbose line, then at most "inSynch" and a sample line.
        std::size_t count = 0;
        for (const char c : lines) {
            count += c == '\n';
        }
        Require(lines.size() == 0 || lines[lines.size() - 1] == '\n');
        Require(count <= (verbose ? 3u : 2u));
        Require(verbose ? count >= 1 : true);
        const bool beyondCount = header.numFrames < header.frameId;
        Require(beyondCount == (outcome == vellokar::Outcome::kFrameIdBeyondCount));
        lines.clear();
        if (outcome == vellokar::Outcome::kLimitReached || beyondCount) {
            break;
        }
    }
    return 0;
}
