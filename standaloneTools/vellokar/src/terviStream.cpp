/*
 * Decodes each datagram's big-endian header and runs TerviStream's per-datagram state machine.
 * OnDatagram may first append a verbose line, then tests the frame count, the sample id and the
 * frame order, in that order; each refusal resets part of the state and returns at once. An
 * accepted frame adds its payload size to the sample under way, and the sample's last frame counts
 * the sample, prints its size, the elapsed seconds and the rate, and resets for the next sample.
 * The frame limit is tested after every accepted frame, so a frame that reaches it returns
 * kLimitReached instead of kSampleCompleted.
 */
#include "terviStream.h"

#include <fmt/compile.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace vellokar {

namespace {

// Most significant byte first: bytes 0x00 0x00 0x01 0x02 give 258.
std::uint32_t BigEndian32(const ReceiveBuffer& buffer, std::size_t offset) {
    return std::uint32_t{buffer[offset]} << 24 | std::uint32_t{buffer[offset + 1]} << 16 |
           std::uint32_t{buffer[offset + 2]} << 8 | std::uint32_t{buffer[offset + 3]};
}

std::uint16_t BigEndian16(const ReceiveBuffer& buffer, std::size_t offset) {
    // Each uint8_t is promoted to int before the shift, so the high byte is not lost before the
    // cast to 16 bits.
    return static_cast<std::uint16_t>(buffer[offset] << 8 | buffer[offset + 1]);
}

// A payload word as it lies in memory, in host byte order.
std::uint32_t HostWord(const ReceiveBuffer& buffer, std::size_t offset) {
    std::uint32_t word;
    std::memcpy(&word, buffer.data() + offset, sizeof word);
    return word;
}

// The counters are signed 32-bit values that wrap around where they overflow.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    // Adding as unsigned avoids signed overflow: 2147483647 + 1 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

void AppendLine(fmt::memory_buffer& lines, std::string_view line) {
    lines.append(line);
    lines.push_back('\n');
}

// printf's %g (six significant digits, no trailing zeros, "inf"): std::format's {:g}, here
// without fmt's slow exact path for a given precision.
void AppendGeneral(fmt::memory_buffer& lines, double value) {
    char text[32];
    // A 32-byte buffer holds any value at six significant digits: one third gives "0.333333", and
    // infinity gives "inf".
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    lines.append(text, result.ptr);
}

}  // namespace

TerviHeader DecodeHeader(const ReceiveBuffer& buffer) {
    // Only bytes 0–3, 12–15 and 24–29 of the header are read.
    return TerviHeader{
        .topic = static_cast<std::int32_t>(BigEndian32(buffer, 0)),
        .sampleId = BigEndian32(buffer, 12),
        .frameId = BigEndian16(buffer, 24),
        .numFrames = BigEndian16(buffer, 26),
        .payloadSize = BigEndian16(buffer, 28),
    };
}

TerviStream::TerviStream(std::int32_t limitOfFrames, std::int32_t sampleIdIncrement, bool verbose,
                         Clock clock)
    : m_limitOfFrames(limitOfFrames),
      m_sampleIdIncrement(sampleIdIncrement),
      m_verbose(verbose),
      m_clock(clock),
      m_startTime(clock()) {}

void TerviStream::AppendVerboseLine(const ReceiveBuffer& buffer, std::size_t receivedLength,
                                    const TerviHeader& header, fmt::memory_buffer& lines) const {
    const auto out = fmt::appender(lines);
    fmt::format_to(
        out, "Received {} bytes Payload {} topic {} frame_id {} sample_id {} {:x}, {:x}, ... ",
        receivedLength, header.payloadSize, header.topic, header.frameId, header.sampleId,
        HostWord(buffer, 32), HostWord(buffer, 36));
    // The payload's final whole word; for a payload below 4 bytes the word before it.
    const std::size_t lastWordOffset = 28 + 4 * (std::size_t{header.payloadSize} / 4);
    // The largest payloadSize, 65535, gives offset 65560, far beyond the 8800-byte buffer, so the
    // marker is shown.
    if (lastWordOffset + 4 <= buffer.size()) {
        fmt::format_to(out, "{:x}\n", HostWord(buffer, lastWordOffset));
    } else {
        AppendLine(lines, kWordBeyondBuffer);
    }
}

Outcome TerviStream::OnDatagram(const ReceiveBuffer& buffer, std::size_t receivedLength,
                                fmt::memory_buffer& lines) {
    const TerviHeader header = DecodeHeader(buffer);
    if (m_verbose) {
        AppendVerboseLine(buffer, receivedLength, header, lines);
    }

    // This runs before any state changes. A frameId equal to numFrames is allowed, because that is
    // the sample's last frame.
    if (header.numFrames < header.frameId) {
        AppendLine(lines, "Illegal frame id gt num fames");
        return Outcome::kFrameIdBeyondCount;
    }

    // Sample ids are unsigned 32-bit values: the expected one wraps past 2^32 - 1 to 0.
    const std::uint32_t expectedSampleId =
        m_lastSampleId + static_cast<std::uint32_t>(m_sampleIdIncrement);
    // Id 0 passes whatever came before. With a last id of 41 and an increment of 1, only 0 and 42
    // pass. An increment of -1 expects 40 because of the unsigned cast.
    if (header.sampleId != 0 && header.sampleId != expectedSampleId) {
        AppendLine(lines, m_inSynch ? "Illegal sample id when in synch"
                                    : "Illegal sample id when not in synch");
        // The refused id becomes the new base: after refusing 100 with an increment of 1, a frame
        // 1 of sample 101 is accepted.
        m_lastSampleId = header.sampleId;
        m_sampleSize = 0;
        m_inSynch = false;
        m_lastFrameId = 0;
        return Outcome::kSampleIdRefused;
    }

    // Later frames of a sample carry the same id and still pass the test above, because
    // m_lastSampleId changes only when a sample completes. Here the frame ids must run 1, 2, 3 and
    // so on, with none missing.
    if (header.frameId != m_lastFrameId + 1) {
        m_lastFrameId = 0;
        AppendLine(lines, "Illegal frame id id");
        // The next expected id is now the increment itself, so a frame with another nonzero id is
        // refused above and becomes the new base.
        m_lastSampleId = 0;
        return Outcome::kFrameOrderRefused;
    }

    m_lastFrameId = header.frameId;
    if (!m_inSynch) {
        AppendLine(lines, "inSynch");
    }
    m_sampleSize = WrappingAdd(m_sampleSize, header.payloadSize);

    Outcome outcome = Outcome::kFrameAccepted;
    // No frame id above numFrames gets this far, so this is the frame whose id equals numFrames.
    if (header.frameId >= header.numFrames) {
        m_samplesCompleted = WrappingAdd(m_samplesCompleted, 1);
        m_lastSampleId = header.sampleId;
        // Whole seconds since the loop began, as a signed 32-bit number.
        const auto elapsed = static_cast<std::int32_t>(m_clock() - m_startTime);
        // The mean number of samples per second: inf while no second has passed.
        const double rate = 1.0 / (static_cast<double>(elapsed) / m_samplesCompleted);
        fmt::format_to(fmt::appender(lines),
                       FMT_COMPILE("sample {} complete, size {} delta is {} "), header.sampleId,
                       m_sampleSize, elapsed);
        AppendGeneral(lines, rate);
        lines.push_back('\n');
        m_sampleSize = 0;
        m_lastFrameId = 0;
        outcome = Outcome::kSampleCompleted;
    }

    m_framesAccepted = WrappingAdd(m_framesAccepted, 1);
    // With a limit of 3, the third accepted frame returns here even if it completed a sample; that
    // sample's line is already in lines.
    if (m_limitOfFrames != 0 && m_framesAccepted >= m_limitOfFrames) {
        return Outcome::kLimitReached;
    }
    // This is reached only past every test and below the limit, so "inSynch" is printed for the
    // run's first accepted frame and after each sample-id refusal. A frame-order refusal leaves
    // the flag set.
    m_inSynch = true;
    return outcome;
}

}  // namespace vellokar
