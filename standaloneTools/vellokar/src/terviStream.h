#pragma once

// Decoding of Tervi datagrams and the frame and sample synchronisation of a Tervi stream.
//
// A sender cuts each sample into numbered frames, one frame per datagram. TerviStream takes
// the datagrams one at a time, as they lie in the receive buffer, tests that the frames of
// each sample arrive complete and in order and that consecutive samples carry the expected
// ids, and appends the lines the tool prints to a text buffer. It makes no system call but
// the clock it is given, so tests and the fuzzer drive it directly.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vellokar {

// Every datagram is received into this one buffer; the socket discards the rest of a longer
// one. Bytes beyond the received length keep what an earlier datagram left there.
inline constexpr std::size_t kReceiveBufferSize = 8800;
using ReceiveBuffer = std::array<std::uint8_t, kReceiveBufferSize>;

inline constexpr std::size_t kHeaderSize = 32;

// Shown in the verbose line in place of the payload's last word when that word would lie
// beyond the receive buffer: no hexadecimal number looks like it.
inline constexpr const char* kWordBeyondBuffer = "beyond-buffer";

// The header fields the tool uses, in host order.
struct TerviHeader {
    std::int32_t topic;
    std::uint32_t sampleId;
    std::uint16_t frameId;  // 1-based index of the frame within its sample
    std::uint16_t numFrames;
    std::uint16_t payloadSize;
};

TerviHeader DecodeHeader(const ReceiveBuffer& buffer);

enum class Outcome {
    kSampleIdRefused,
    kFrameOrderRefused,
    kFrameAccepted,
    kSampleCompleted,
    // The frame limit was reached; the tool ends with status 0.
    kLimitReached,
    // A frame id beyond the frame count; the tool ends with status 1.
    kFrameIdBeyondCount,
};

using Clock = std::time_t (*)();

class TerviStream {
public:
    // limitOfFrames 0 means no limit; any other value ends the stream once that many frames
    // were accepted (a negative one after the first). The clock is read once here, as the
    // base of the sample rate, and once per completed sample.
    TerviStream(std::int32_t limitOfFrames, std::int32_t sampleIdIncrement, bool verbose,
                Clock clock);

    // Takes the datagram of receivedLength bytes now at the start of buffer and appends the
    // lines it gives, each ending in a newline, to lines.
    Outcome OnDatagram(const ReceiveBuffer& buffer, std::size_t receivedLength,
                       fmt::memory_buffer& lines);

private:
    void AppendVerboseLine(const ReceiveBuffer& buffer, std::size_t receivedLength,
                           const TerviHeader& header, fmt::memory_buffer& lines) const;

    std::int32_t m_limitOfFrames;
    std::int32_t m_sampleIdIncrement;
    bool m_verbose;
    Clock m_clock;
    std::time_t m_startTime;

    // Id of the last completed sample or of the last datagram refused by the sample-id test.
    std::uint32_t m_lastSampleId = 0;
    // Frame id of the last accepted frame of the sample under way; 0 while frame 1 is awaited.
    std::uint32_t m_lastFrameId = 0;
    std::int32_t m_sampleSize = 0;
    bool m_inSynch = false;
    std::int32_t m_framesAccepted = 0;
    std::int32_t m_samplesCompleted = 0;
};

}  // namespace vellokar
