/*
 * Drives the Tervi stream state machine with hand-built datagrams and checks the exact text lines
 * it writes and the outcome of the last datagram. Frame and Sample build big-endian datagrams.
 * Receiver copies each one into a single long-lived receive buffer, as a socket would, and passes
 * it to the stream. A fake clock is read once when the stream is built and then held at a later
 * time, which fixes every "delta" at a known value. A table of cases covers synch, frame order, id
 * wrap, increments and limits, and separate tests cover the rate, size wrap, the verbose line and
 * header decoding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "terviStream.h"

namespace vellokar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the lowest width bytes of value most significant first. For example, value 0x0102 with
// width 2 writes 01 then 02. The caller must size bytes so that offset + width fits.
void PutBigEndian(Bytes& bytes, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// A Tervi datagram; payload byte i holds i + 1 (mod 256).
Bytes Frame(std::uint32_t sampleId, std::uint16_t frameId, std::uint16_t numFrames,
            std::uint16_t payloadSize = 100, std::int32_t topic = 7) {
    // Header and payload bytes not set below stay zero. The expected lines imply a 32-byte header:
    // a 100-byte payload is reported as "Received 132 bytes".
    Bytes bytes(kHeaderSize + payloadSize, 0);
    // Field offsets: topic at 0, sample id at 12, frame id at 24, frame count at 26 and payload
    // size at 28. DecodesBigEndianHeader reads them back.
    PutBigEndian(bytes, 0, static_cast<std::uint32_t>(topic), 4);
    PutBigEndian(bytes, 12, sampleId, 4);
    PutBigEndian(bytes, 24, frameId, 2);
    PutBigEndian(bytes, 26, numFrames, 2);
    PutBigEndian(bytes, 28, payloadSize, 2);
    for (std::size_t i = 0; i < payloadSize; ++i) {
        // The non-zero pattern lets the verbose tests tell real payload words from zero fill. The
        // first word reads 4030201 on a little-endian host.
        bytes[kHeaderSize + i] = static_cast<std::uint8_t>(i + 1);
    }
    return bytes;
}

// Cuts a datagram short so the tests can send a partial header. A length beyond the size would
// instead pad with zeros.
Bytes Prefix(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Unlike the fuzz clock, this clock does not advance on each reading. It returns whatever the test
// last stored.
std::time_t g_now;
std::time_t FakeClock() {
    return g_now;
}

// Feeds datagrams as the socket would deliver them into the one receive buffer: at most its
// size, the bytes beyond the datagram left as they were.
class Receiver {
public:
    // The clock reads startTime when the stream begins and clockAfterStart from then on.
    Receiver(std::int32_t limit, std::int32_t increment, bool verbose, std::time_t startTime = 1000,
             std::time_t clockAfterStart = 1003) {
        // The order matters: the stream reads its start time while it is being built. Setting
        // clockAfterStart first would make every delta zero.
        g_now = startTime;
        m_stream.emplace(limit, increment, verbose, FakeClock);
        g_now = clockAfterStart;
    }

    Outcome Receive(const Bytes& datagram) {
        // Bytes past length keep the previous datagram's contents. The tests for short datagrams
        // depend on this.
        const std::size_t length = std::min(datagram.size(), m_buffer.size());
        std::copy_n(datagram.begin(), length, m_buffer.begin());
        // m_lines is never cleared, so output accumulates across every datagram the receiver sees.
        return m_stream->OnDatagram(m_buffer, length, m_lines);
    }

    // Returns everything written since construction, not just the output of the last datagram.
    std::string Lines() const { return fmt::to_string(m_lines); }

private:
    // Starts zeroed, which the "Empty" verbose case relies on when it expects all fields and words
    // to be 0.
    ReceiveBuffer m_buffer{};
    // Held in an optional so the stream can be built in the constructor body, after g_now has been
    // set.
    std::optional<TerviStream> m_stream;
    fmt::memory_buffer m_lines;
};

// The table lists increment before limit, while Receiver takes limit first. The test body swaps
// them.
struct Case {
    const char* name;
    std::int32_t increment;
    std::int32_t limit;
    std::vector<Bytes> datagrams;
    const char* lines;
    Outcome lastOutcome;
};

std::vector<Bytes> Sample(std::uint32_t sampleId, std::uint16_t numFrames,
                          std::vector<std::uint16_t> frameIds = {},
                          std::uint16_t payloadSize = 100) {
    // With no frame ids given, the sample is complete and in order: 1 to numFrames. A list lets a
    // case drop, repeat or reorder frames.
    if (frameIds.empty()) {
        for (std::uint16_t frameId = 1; frameId <= numFrames; ++frameId) {
            frameIds.push_back(frameId);
        }
    }
    std::vector<Bytes> frames;
    for (const std::uint16_t frameId : frameIds) {
        frames.push_back(Frame(sampleId, frameId, numFrames, payloadSize));
    }
    return frames;
}

// Joins several samples into one datagram sequence, keeping their order.
std::vector<Bytes> Concat(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// clang-format off
const Case kCases[] = {
    {"InOrderFromSampleOne", 1, 0, Concat({Sample(1, 3), Sample(2, 3)}),
     "inSynch\n"
     "sample 1 complete, size 300 delta is 3 0.333333\n"
     "sample 2 complete, size 300 delta is 3 0.666667\n",
     Outcome::kSampleCompleted},
    {"StartMidSample", 1, 0, Concat({Sample(41, 3, {2, 3}), Sample(42, 3)}),
     "Illegal sample id when not in synch\n"
     "Illegal sample id when not in synch\n"
     "inSynch\n"
     "sample 42 complete, size 300 delta is 3 0.333333\n",
     Outcome::kSampleCompleted},
    {"LostMiddleFrame", 1, 0,
     Concat({Sample(1, 3), Sample(2, 3, {1, 3}), Sample(3, 3), Sample(4, 3)}),
     "inSynch\n"
     "sample 1 complete, size 300 delta is 3 0.333333\n"
     "Illegal frame id id\n"
     "Illegal sample id when in synch\n"
     "Illegal sample id when not in synch\n"
     "Illegal sample id when not in synch\n"
     "inSynch\n"
     "sample 4 complete, size 300 delta is 3 0.666667\n",
     Outcome::kSampleCompleted},
    {"LostLastFrame", 1, 0,
     Concat({Sample(1, 3), Sample(2, 3, {1, 2}), Sample(3, 3), Sample(4, 3)}),
     "inSynch\n"
     "sample 1 complete, size 300 delta is 3 0.333333\n"
     "Illegal sample id when in synch\n"
     "Illegal sample id when not in synch\n"
     "Illegal sample id when not in synch\n"
     "inSynch\n"
     "sample 4 complete, size 300 delta is 3 0.666667\n",
     Outcome::kSampleCompleted},
    // After the refusal the expected id is the increment again: the rest of sample 1 passes
    // the id test and fails the order test, and sample 2 is taken for a jump.
    {"RepeatedFrame", 1, 0, Concat({Sample(1, 3, {1, 1, 2, 3}), Sample(2, 3, {1})}),
     "inSynch\n"
     "Illegal frame id id\n"
     "Illegal frame id id\n"
     "Illegal frame id id\n"
     "Illegal sample id when in synch\n",
     Outcome::kSampleIdRefused},
    {"ReorderedFrames", 1, 0, Sample(1, 3, {2, 1, 3}),
     "Illegal frame id id\n"
     "inSynch\n"
     "Illegal frame id id\n",
     Outcome::kFrameOrderRefused},
    {"AllIdsZero", 1, 0, Concat({Sample(0, 2), Sample(0, 2), Sample(0, 1)}),
     "inSynch\n"
     "sample 0 complete, size 200 delta is 3 0.333333\n"
     "sample 0 complete, size 200 delta is 3 0.666667\n"
     "sample 0 complete, size 100 delta is 3 1\n",
     Outcome::kSampleCompleted},
    // The refused frame does not clear the size of the frames accepted before it.
    {"OrderRefusalKeepsSize", 1, 0, Concat({Sample(0, 2, {1, 1}, 100), Sample(0, 2, {1, 2}, 50)}),
     "inSynch\n"
     "Illegal frame id id\n"
     "sample 0 complete, size 200 delta is 3 0.333333\n",
     Outcome::kSampleCompleted},
    {"IdZeroInsideSample", 1, 0, {Frame(1, 1, 3), Frame(0, 2, 3), Frame(1, 3, 3)},
     "inSynch\n"
     "sample 1 complete, size 300 delta is 3 0.333333\n",
     Outcome::kSampleCompleted},
    {"FrameZeroExpectedId", 1, 0, {Frame(1, 0, 3)},
     "Illegal frame id id\n",
     Outcome::kFrameOrderRefused},
    {"FrameZeroOtherId", 1, 0, {Frame(5, 0, 3)},
     "Illegal sample id when not in synch\n",
     Outcome::kSampleIdRefused},
    {"NumFramesZeroFrameZero", 1, 0, {Frame(1, 0, 0)},
     "Illegal frame id id\n",
     Outcome::kFrameOrderRefused},
    {"FrameIdBeyondCount", 1, 0, {Frame(1, 1, 0)},
     "Illegal frame id gt num fames\n",
     Outcome::kFrameIdBeyondCount},
    // The frame-count test comes before the sample-id test.
    {"FrameIdBeyondCountWithOtherId", 1, 0, {Frame(9, 4, 3)},
     "Illegal frame id gt num fames\n",
     Outcome::kFrameIdBeyondCount},
    {"OneFrameSample", 1, 0, {Frame(1, 1, 1, 8)},
     "inSynch\n"
     "sample 1 complete, size 8 delta is 3 0.333333\n",
     Outcome::kSampleCompleted},
    // The frames of one sample need not agree on the frame count.
    {"FrameCountChangesInSample", 1, 0, {Frame(1, 1, 5), Frame(1, 2, 2)},
     "inSynch\n"
     "sample 1 complete, size 200 delta is 3 0.333333\n",
     Outcome::kSampleCompleted},
    {"IdWrapsPastMaximum", 2, 0, Concat({Sample(0xFFFFFFFF, 1), Sample(1, 1), Sample(3, 1)}),
     "Illegal sample id when not in synch\n"
     "inSynch\n"
     "sample 1 complete, size 100 delta is 3 0.333333\n"
     "sample 3 complete, size 100 delta is 3 0.666667\n",
     Outcome::kSampleCompleted},
    {"IncrementFive", 5, 0, Concat({Sample(5, 2), Sample(10, 2), Sample(11, 2, {1})}),
     "inSynch\n"
     "sample 5 complete, size 200 delta is 3 0.333333\n"
     "sample 10 complete, size 200 delta is 3 0.666667\n"
     "Illegal sample id when in synch\n",
     Outcome::kSampleIdRefused},
    {"IncrementMinusOne", -1, 0, Concat({Sample(10, 1), Sample(9, 1), Sample(8, 1)}),
     "Illegal sample id when not in synch\n"
     "inSynch\n"
     "sample 9 complete, size 100 delta is 3 0.333333\n"
     "sample 8 complete, size 100 delta is 3 0.666667\n",
     Outcome::kSampleCompleted},
    {"IncrementZero", 0, 0, Concat({Sample(7, 1), Sample(7, 1), Sample(7, 1)}),
     "Illegal sample id when not in synch\n"
     "inSynch\n"
     "sample 7 complete, size 100 delta is 3 0.333333\n"
     "sample 7 complete, size 100 delta is 3 0.666667\n",
     Outcome::kSampleCompleted},
    // Frame 2 of sample 1 cut short after its frame id: its frame count and payload size are
    // still those that frame 1 left in the buffer.
    {"ShortDatagramAfterLongOne", 1, 0, {Frame(1, 1, 2), Prefix(Frame(1, 2, 99, 7), 26)},
     "inSynch\n"
     "sample 1 complete, size 200 delta is 3 0.333333\n",
     Outcome::kSampleCompleted},
    {"EmptyDatagramFirst", 1, 0, {Bytes{}}, "Illegal frame id id\n", Outcome::kFrameOrderRefused},
    {"LongerThanBuffer", 1, 0, {Frame(1, 1, 1, 9000)},
     "inSynch\n"
     "sample 1 complete, size 9000 delta is 3 0.333333\n",
     Outcome::kSampleCompleted},
    {"LimitOne", 1, 1, Sample(1, 3, {1}), "inSynch\n", Outcome::kLimitReached},
    {"NegativeLimit", 1, -4, Sample(1, 3, {1}), "inSynch\n", Outcome::kLimitReached},
    {"LimitOnCompletingFrame", 1, 4, Concat({Sample(1, 2), Sample(2, 2)}),
     "inSynch\n"
     "sample 1 complete, size 200 delta is 3 0.333333\n"
     "sample 2 complete, size 200 delta is 3 0.666667\n",
     Outcome::kLimitReached},
    {"LimitCountsAcceptedFramesOnly", 1, 2, Concat({Sample(1, 3, {2}), Sample(1, 3, {1, 2})}),
     "Illegal frame id id\n"
     "inSynch\n",
     Outcome::kLimitReached},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Each kCases entry runs as its own test, named after the case.
class TerviStreamTable : public testing::TestWithParam<Case> {};

TEST_P(TerviStreamTable, PrintsExactLines) {
    const Case& c = GetParam();
    Receiver receiver(c.limit, c.increment, false);
    Outcome outcome{};
    // The outcome kept after the loop is the one from the last datagram. It is compared with
    // lastOutcome.
    for (std::size_t i = 0; i < c.datagrams.size(); ++i) {
        outcome = receiver.Receive(c.datagrams[i]);
        const bool ends =
            outcome == Outcome::kLimitReached || outcome == Outcome::kFrameIdBeyondCount;
        // A limit or frame-beyond-count outcome ends the stream, so such an outcome is only
        // allowed on the final datagram of a case.
        if (ends) {
            ASSERT_EQ(i + 1, c.datagrams.size()) << "datagram " << i << " ended the stream";
        }
    }
    // The comparison is exact: it checks every line and its order, including every refusal
    // message.
    EXPECT_EQ(receiver.Lines(), c.lines);
    EXPECT_EQ(outcome, c.lastOutcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerviStreamTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each delta is the clock after start minus the start time of 1000. The rate is the number of
// completed samples divided by the delta: 1/0 gives inf, 1/10 gives 0.1, and 1/-3 gives -0.333333.
TEST(TerviStream, RateFollowsTheClock) {
    struct {
        std::time_t now;
        const char* line;
    } const cases[] = {
        {1000, "sample 1 complete, size 100 delta is 0 inf\n"},
        {1010, "sample 1 complete, size 100 delta is 10 0.1\n"},
        {997, "sample 1 complete, size 100 delta is -3 -0.333333\n"},
    };
    for (const auto& c : cases) {
        Receiver receiver(0, 1, false, 1000, c.now);
        receiver.Receive(Frame(1, 1, 1));
        EXPECT_EQ(receiver.Lines(), std::string("inSynch\n") + c.line);
    }
    // Increment 0 with id 0 keeps every one-frame datagram in synch. After 7 samples the rate is
    // 7/3, printed as 2.33333.
    Receiver receiver(0, 0, false, 1000, 1003);
    for (int i = 0; i < 7; ++i) {
        receiver.Receive(Frame(0, 1, 1));
    }
    EXPECT_TRUE(receiver.Lines().ends_with("delta is 3 2.33333\n")) << receiver.Lines();
}

// The size is summed as a signed 32-bit value. 32769 × 65535 = 2147516415, which wraps to
// 2147516415 − 2^32 = −2147450881.
TEST(TerviStream, SampleSizeWrapsAtThirtyTwoBits) {
    // 32769 frames of 65535 bytes sum to more than 2^31 - 1; only their headers are sent.
    constexpr std::uint16_t kFrames = 32769;
    Receiver receiver(0, 1, false);
    // Only the header is sent, so each datagram is 32 bytes. Its payload-size field still declares
    // 65535, and that field, not the received length, is what gets summed.
    Bytes header = Prefix(Frame(0, 1, kFrames, 65535), kHeaderSize);
    // Reuses one header and changes only the frame id. This sends frames 1 to 32769 in order with
    // sample id 0.
    for (std::uint16_t frameId = 1; frameId <= kFrames; ++frameId) {
        PutBigEndian(header, 24, frameId, 2);
        receiver.Receive(header);
    }
    EXPECT_EQ(receiver.Lines(),
              "inSynch\nsample 0 complete, size -2147450881 delta is 3 0.333333\n");
}

// The verbose line prints the received length, the declared payload size, the decoded header
// fields, the first two payload words and the last word. The expected lines imply an 8800-byte
// buffer: a 9000-byte datagram is reported as "Received 8800 bytes".
TEST(TerviStream, VerboseLineShowsHeaderAndPayloadWords) {
    struct {
        const char* name;
        Bytes datagram;
        const char* line;
    } const cases[] = {
        // Payload words in host byte order (little-endian here); the last one is the final
        // whole word of the payload: bytes 97 to 100.
        {"Payload100", Frame(3, 2, 4, 100),
         "Received 132 bytes Payload 100 topic 7 frame_id 2 sample_id 3 4030201, 8070605, ... "
         "64636261"},
        {"NegativeTopic", Frame(1, 1, 1, 8, -2147483647),
         "Received 40 bytes Payload 8 topic -2147483647 frame_id 1 sample_id 1 4030201, 8070605, "
         "... 8070605"},
        // Below 4 bytes the last word starts at the payload size field itself.
        {"Payload2", Frame(4294967295, 1, 1, 2),
         "Received 34 bytes Payload 2 topic 7 frame_id 1 sample_id 4294967295 201, 0, ... 200"},
        {"Empty", Bytes{}, "Received 0 bytes Payload 0 topic 0 frame_id 0 sample_id 0 0, 0, ... 0"},
        // The last word that still lies inside the buffer: bytes 8796 to 8799.
        {"LastWordInBuffer", Frame(1, 1, 1, 8771),
         "Received 8800 bytes Payload 8771 topic 7 frame_id 1 sample_id 1 4030201, 8070605, ... "
         "403f3e3d"},
        {"LastWordBeyondBuffer", Frame(1, 1, 1, 8772),
         "Received 8800 bytes Payload 8772 topic 7 frame_id 1 sample_id 1 4030201, 8070605, ... "
         "beyond-buffer"},
        {"MaximumPayloadSize", Prefix(Frame(1, 1, 1, 65535), 9000),
         "Received 8800 bytes Payload 65535 topic 7 frame_id 1 sample_id 1 4030201, 8070605, ... "
         "beyond-buffer"},
    };
    for (const auto& c : cases) {
        // Limit 0 and increment 0 with verbose on. Only the first line, the verbose one, is
        // compared.
        Receiver receiver(0, 0, true);
        receiver.Receive(c.datagram);
        const std::string lines = receiver.Lines();
        EXPECT_EQ(lines.substr(0, lines.find('\n')), c.line) << c.name;
    }
}

// The second datagram is frame 3 of a 1-frame sample. Its verbose line still comes before the
// frame-count refusal.
TEST(TerviStream, VerboseLineComesFirstForEveryDatagram) {
    Receiver receiver(0, 1, true);
    receiver.Receive(Frame(1, 1, 1, 4));
    receiver.Receive(Frame(2, 3, 1, 4));
    EXPECT_EQ(receiver.Lines(),
              "Received 36 bytes Payload 4 topic 7 frame_id 1 sample_id 1 4030201, 0, ... 4030201\n"
              "inSynch\n"
              "sample 1 complete, size 4 delta is 3 0.333333\n"
              "Received 36 bytes Payload 4 topic 7 frame_id 3 sample_id 2 4030201, 0, ... 4030201\n"
              "Illegal frame id gt num fames\n");
}

// A shorter datagram leaves the payload bytes of a longer earlier one in the buffer.
TEST(TerviStream, VerboseWordsBeyondReceivedLengthKeepEarlierBytes) {
    // The first datagram leaves payload bytes 1 to 8 in the buffer after its 32-byte header.
    Receiver receiver(0, 0, true);
    receiver.Receive(Frame(0, 1, 2, 8));
    // This header-only datagram declares 8 payload bytes. The verbose words come from the first
    // datagram's leftover bytes, even though only 32 bytes were received.
    receiver.Receive(Prefix(Frame(0, 2, 2, 8), kHeaderSize));
    const std::string lines = receiver.Lines();
    EXPECT_NE(lines.find("Received 32 bytes Payload 8 topic 7 frame_id 2 sample_id 0 4030201, "
                         "8070605, ... 8070605\n"),
              std::string::npos)
        << lines;
}

TEST(TerviStream, DecodesBigEndianHeader) {
    ReceiveBuffer buffer{};
    // Each field gets distinct bytes, so a wrong offset or byte order changes the result. Topic −2
    // checks that the topic keeps its sign.
    const Bytes frame = Frame(0x01020304, 0x0506, 0x0708, 0x090a, -2);
    std::copy(frame.begin(), frame.begin() + kHeaderSize, buffer.begin());
    const TerviHeader header = DecodeHeader(buffer);
    EXPECT_EQ(header.topic, -2);
    EXPECT_EQ(header.sampleId, 0x01020304u);
    EXPECT_EQ(header.frameId, 0x0506);
    EXPECT_EQ(header.numFrames, 0x0708);
    EXPECT_EQ(header.payloadSize, 0x090a);
}

}  // namespace
}  // namespace vellokar
