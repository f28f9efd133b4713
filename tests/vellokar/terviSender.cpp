// terviSender: a test program that sends a stream of Tervi samples as numbered frames, one
// frame per UDP datagram, to a host and port or a multicast group. It can drop, repeat and
// swap given frames so that the receiver's refusals can be seen, and paces the stream at a
// given datagram rate; datagrams go out in batches through sendmmsg.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Bytes of each datagram before the payload; main fills only some of them (topic at 0, sample id
// at 12, frame id at 24, frame count at 26, payload size at 28), and the rest stay zero from the
// buffers' construction. The range check on --payload keeps header plus payload within 65507
// bytes, the largest UDP payload over IPv4.
constexpr std::size_t kHeaderSize = 32;

// A frame named on the command line as SAMPLE_ID:FRAME_ID.
using FrameRef = std::pair<std::uint32_t, std::uint32_t>;

// The text before the first colon is the sample id and the rest is the frame id, so "7:2" gives
// {7, 2}; std::stoul parses each part.
FrameRef ParseFrameRef(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        throw CLI::ValidationError(text, "expected SAMPLE_ID:FRAME_ID");
    }
    return {static_cast<std::uint32_t>(std::stoul(text.substr(0, colon))),
            static_cast<std::uint32_t>(std::stoul(text.substr(colon + 1)))};
}

// A set drops duplicates, so naming a frame twice under --repeat still sends it only twice.
std::set<FrameRef> ParseFrameRefs(const std::vector<std::string>& texts) {
    std::set<FrameRef> refs;
    for (const auto& text : texts) {
        refs.insert(ParseFrameRef(text));
    }
    return refs;
}

struct Stream {
    std::uint32_t samples = 10;
    std::uint32_t framesPerSample = 1;
    std::uint32_t payloadSize = 100;
    std::uint32_t firstSampleId = 1;
    // Added to the unsigned sample id after a cast, so the id wraps modulo 2^32: -1 counts down,
    // and from id 0 the next id is 4294967295.
    std::int32_t increment = 1;
    std::int32_t topic = 1;
    std::set<FrameRef> lost, repeated, swapped;
};

// Writes the low `width` bytes of value, most significant first, and drops any higher bits: value
// 0x0102 with width 2 gives 01 02.
void PutBigEndian(std::uint8_t* at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// The frame ids of one sample in the order they go out.
std::vector<std::uint32_t> FrameOrder(const Stream& stream, std::uint32_t sampleId) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t frameId = 1; frameId <= stream.framesPerSample; ++frameId) {
        if (stream.lost.contains({sampleId, frameId})) {
            continue;
        }
        order.push_back(frameId);
        if (stream.repeated.contains({sampleId, frameId})) {
            order.push_back(frameId);
        }
    }
    // Swaps are applied after losses and repeats, by looking up the frame id now at position i.
    // With 4 frames and 2 swapped, 1,2,3,4 becomes 1,3,2,4. The ++i skips the moved frame so it is
    // not swapped again. A swapped last frame has no follower and stays put. A swapped frame that
    // is also repeated only trades places with its own copy.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (stream.swapped.contains({sampleId, order[i]})) {
            std::swap(order[i], order[i + 1]);
            ++i;
        }
    }
    return order;
}

double Seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Expects a non-negative `seconds`. Both nanosecond parts are below 1e9, so their sum is below 2e9
// and one carry is enough.
timespec Add(timespec t, double seconds) {
    const auto whole = static_cast<time_t>(seconds);
    t.tv_sec += whole;
    t.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// The messages point at this object's own iovecs, buffers and destination. A copy would still
// point into the original, so the sender stays where it was built.
class BatchSender {
public:
    // Every datagram carries the same payload after its header.
    BatchSender(int socket, const sockaddr_in& destination,
                const std::vector<std::uint8_t>& payload, std::size_t batchSize, double rate)
        : m_socket(socket),
          m_destination(destination),
          m_buffers(batchSize, std::vector<std::uint8_t>(kHeaderSize)),
          m_iovecs(batchSize),
          m_messages(batchSize),
          m_rate(rate) {
        // Pacing and the reported elapsed time both count from construction.
        clock_gettime(CLOCK_MONOTONIC, &m_start);
        for (std::size_t i = 0; i < batchSize; ++i) {
            m_buffers[i].insert(m_buffers[i].end(), payload.begin(), payload.end());
            m_iovecs[i] = {m_buffers[i].data(), m_buffers[i].size()};
            m_messages[i].msg_hdr.msg_name = &m_destination;
            m_messages[i].msg_hdr.msg_namelen = sizeof m_destination;
            m_messages[i].msg_hdr.msg_iov = &m_iovecs[i];
            m_messages[i].msg_hdr.msg_iovlen = 1;
        }
    }

    // The header of the next datagram; it goes out with its batch.
    std::uint8_t* Next() {
        if (m_filled == m_buffers.size()) {
            Flush();
        }
        return m_buffers[m_filled++].data();
    }

    void Flush() {
        // A rate of 0 or below means no pacing. With rate 1000 and batches of 16, the second batch
        // is due 16 ms after start. A batch that is already late leaves at once, because the
        // absolute time has passed.
        if (m_rate > 0) {
            // Each batch leaves when its first datagram is due.
            const timespec due = Add(m_start, static_cast<double>(m_sent) / m_rate);
            // clock_nanosleep returns its error number rather than setting errno. An interrupted
            // sleep is restarted toward the same absolute deadline.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
        }
        std::size_t done = 0;
        // sendmmsg may send only the first part of the batch and returns how many it sent. The
        // loop resends from the first unsent message, retrying on transient errors without
        // waiting.
        while (done < m_filled) {
            const int sent =
                sendmmsg(m_socket, &m_messages[done], static_cast<unsigned>(m_filled - done), 0);
            if (sent < 0) {
                if (errno == EINTR || errno == ENOBUFS || errno == EAGAIN) {
                    continue;
                }
                throw std::runtime_error(std::string("sendmmsg: ") + std::strerror(errno));
            }
            done += static_cast<std::size_t>(sent);
        }
        // Counts datagrams handed to the kernel, which sets when the next batch is due.
        m_sent += m_filled;
        m_filled = 0;
    }

    std::uint64_t Sent() const { return m_sent; }
    double SecondsSinceStart() const {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return Seconds(now) - Seconds(m_start);
    }

private:
    int m_socket;
    sockaddr_in m_destination;
    std::vector<std::vector<std::uint8_t>> m_buffers;
    std::vector<iovec> m_iovecs;
    std::vector<mmsghdr> m_messages;
    double m_rate;
    timespec m_start{};
    std::size_t m_filled = 0;
    std::uint64_t m_sent = 0;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Sends a Tervi stream of numbered frames to HOST:PORT (unicast or multicast)."};
    std::string host;
    std::uint16_t port = 0;
    Stream stream;
    double rate = 0;
    std::size_t batchSize = 16;
    std::vector<std::string> lost, repeated, swapped;
    app.add_option("host", host, "IPv4 address or multicast group")->required();
    app.add_option("port", port, "UDP port")->required();
    app.add_option("-n,--samples", stream.samples, "Samples to send")->capture_default_str();
    app.add_option("-f,--frames", stream.framesPerSample, "Frames per sample")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("-p,--payload", stream.payloadSize, "Payload bytes per datagram")
        ->check(CLI::Range(std::size_t{0}, 65507 - kHeaderSize))
        ->capture_default_str();
    app.add_option("--first-id", stream.firstSampleId, "Id of the first sample")
        ->capture_default_str();
    app.add_option("-i,--increment", stream.increment, "Difference between consecutive ids")
        ->capture_default_str();
    app.add_option("--topic", stream.topic, "Topic field of every datagram")->capture_default_str();
    app.add_option("-r,--rate", rate, "Datagrams per second, 0 for as fast as possible")
        ->capture_default_str();
    app.add_option("-b,--batch", batchSize, "Datagrams per sendmmsg call")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option("--lose", lost, "Do not send frame SAMPLE_ID:FRAME_ID");
    app.add_option("--repeat", repeated, "Send frame SAMPLE_ID:FRAME_ID twice");
    app.add_option("--swap", swapped,
                   "Send frame SAMPLE_ID:FRAME_ID after the frame that follows it");
    CLI11_PARSE(app, argc, argv);
    stream.lost = ParseFrameRefs(lost);
    stream.repeated = ParseFrameRefs(repeated);
    stream.swapped = ParseFrameRefs(swapped);

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &destination.sin_addr) != 1) {
        fmt::print(stderr, "terviSender: {} is no IPv4 address\n", host);
        return 2;
    }
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket < 0) {
        std::perror("terviSender: socket");
        return 1;
    }

    // Payload byte i is (i + 1) mod 256, so index 255 holds 0. Every datagram carries this same
    // payload.
    std::vector<std::uint8_t> payload(stream.payloadSize);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i + 1);
    }
    // Exit status 2 is for a bad address; 1 is for a socket or send failure.
    BatchSender sender(socket, destination, payload, batchSize, rate);
    std::uint32_t sampleId = stream.firstSampleId;
    try {
        for (std::uint32_t sample = 0; sample < stream.samples; ++sample) {
            for (const std::uint32_t frameId : FrameOrder(stream, sampleId)) {
                std::uint8_t* datagram = sender.Next();
                // A negative topic goes out in two's complement.
                PutBigEndian(datagram, static_cast<std::uint32_t>(stream.topic), 4);
                PutBigEndian(datagram + 12, sampleId, 4);
                PutBigEndian(datagram + 24, frameId, 2);
                // The frame count is the configured one, even when frames of this sample were lost
                // or repeated.
                PutBigEndian(datagram + 26, stream.framesPerSample, 2);
                PutBigEndian(datagram + 28, stream.payloadSize, 2);
            }
            // The id advances once per sample, even if every frame of the sample was lost.
            sampleId += static_cast<std::uint32_t>(stream.increment);
        }
        // Next sends a full batch only when the following datagram is asked for. Without this call
        // the last batch, up to batchSize datagrams, would never be sent.
        sender.Flush();
    } catch (const std::exception& e) {
        fmt::print(stderr, "terviSender: {}\n", e.what());
        return 1;
    }
    // The time reported runs from the sender's construction to now, after the last batch has gone.
    fmt::print("sent {} datagrams in {:.3f} s\n", sender.Sent(), sender.SecondsSinceStart());
    return 0;
}
