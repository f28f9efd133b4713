// vellokar: receives a Tervi stream on a UDP port or multicast group and reports every
// completed sample.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "terviStream.h"

namespace {

// The kernel caps this at net.core.rmem_max; the size it grants is not read back.
constexpr int kReceiveBufferBytes = 1760000;

[[noreturn]] void Error(const char* text) {
    std::perror(text);
    std::exit(1);
}

// Lines that cannot be written are lost without a word: a full disk or a closed terminal must
// not change how the run ends (fmt::print would throw).
template <typename... Args>
void Print(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
    std::fwrite(text.data(), 1, text.size(), stream);
}

// Numbers are never refused: strtol's reading, narrowed to the low 32 bits.
std::int32_t ToInt32(const char* text) {
    return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

std::int32_t ParseArgs(std::int32_t argc, char** argv, const char*& host, std::int32_t& port,
                       const char*& multicast_group, std::int32_t& limitOfFrames,
                       std::int32_t& sampleIdIncrement, std::int32_t& verbose) {
    limitOfFrames = 0;
    verbose = 0;
    sampleIdIncrement = 1;
    int option;
    while ((option = getopt(argc, argv, "vl:i:g:")) != -1) {
        switch (option) {
            case 'v':
                verbose = 1;
                break;
            case 'l':
                limitOfFrames = ToInt32(optarg);
                break;
            case 'i':
                sampleIdIncrement = ToInt32(optarg);
                break;
            case 'g':
                multicast_group = optarg;
                break;
            default:
                if (optopt == 'i') {
                    Print(stderr, "Option -{:c} requires an argument.\n", 'i');
                } else {
                    Print(stderr, "Unknown option character `\\x{:x}'.\n", optopt);
                }
                return 1;
        }
    }
    if (argc - optind != 2) {
        Print(stderr, "usage: {} -l<limitOfFrames> -g<multicast_group> <host>  <port>\n", argv[0]);
        std::exit(0);
    }
    host = argv[optind];
    port = ToInt32(argv[optind + 1]);
    return 0;
}

std::time_t Now() {
    return std::time(nullptr);
}

// Hands the lines to stdio, which writes them out when its own buffering says so.
void WriteLines(fmt::memory_buffer& lines) {
    // One thread only: stdio's lock is not needed.
    fwrite_unlocked(lines.data(), 1, lines.size(), stdout);
    lines.clear();
}

// Receives until the frame limit is reached; every other end leaves the process from here.
std::int32_t ReceiveLoop(int socket, std::int32_t limitOfFrames, std::int32_t sampleIdIncrement,
                         std::int32_t verbose) {
    static vellokar::ReceiveBuffer buffer{};
    vellokar::TerviStream stream(limitOfFrames, sampleIdIncrement, verbose != 0, Now);
    fmt::memory_buffer lines;
    for (;;) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t received = recvfrom(socket, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            Error("ERROR in recvfrom");
        }
        const vellokar::Outcome outcome =
            stream.OnDatagram(buffer, static_cast<std::size_t>(received), lines);
        // A run without a frame limit ends by a signal, which loses what the process still
        // holds: each datagram's lines go to stdio at once, so only stdio's buffer is at stake.
        WriteLines(lines);
        if (outcome == vellokar::Outcome::kLimitReached) {
            return 0;
        }
        if (outcome == vellokar::Outcome::kFrameIdBeyondCount) {
            std::exit(1);
        }
    }
}

std::int32_t Serve(const char* host, std::int32_t port, const char* multicast_group,
                   std::int32_t limitOfFrames, std::int32_t sampleIdIncrement,
                   std::int32_t verbose) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket < 0) {
        Error("ERROR opening socket");
    }
    const int reuse = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    const hostent* server = gethostbyname(host);
    if (server == nullptr) {
        Print(stderr, "ERROR, no such host as {}\n", host);
        std::exit(1);
    }
    in_addr hostAddress{};
    std::memcpy(&hostAddress, server->h_addr_list[0], sizeof hostAddress);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));

    const int receiveBufferBytes = kReceiveBufferBytes;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) !=
        0) {
        Error("setsockopt(s,SOL_SOCKET,SO_RCVBUF)");
    }

    if (multicast_group != nullptr) {
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = inet_addr(multicast_group);
        membership.imr_interface = hostAddress;
        if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) < 0) {
            Error("setsockopt(s,IPPROTO_IP, IP_ADD_MEMBERSHIP)");
        }
        local.sin_addr.s_addr = inet_addr(multicast_group);
    } else {
        local.sin_addr = hostAddress;
    }

    if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        Error("ERROR on binding");
    }
    Print(stdout, "Enter receive loop\n");
    return ReceiveLoop(socket, limitOfFrames, sampleIdIncrement, verbose);
}

}  // namespace

int main(int argc, char** argv) {
    const char* host = nullptr;
    std::int32_t port = -1;
    const char* multicast_group = nullptr;
    std::int32_t limitOfFrames = 0;
    std::int32_t sampleIdIncrement = 1;
    std::int32_t verbose = 0;
    if (ParseArgs(argc, argv, host, port, multicast_group, limitOfFrames, sampleIdIncrement,
                  verbose) == 1) {
        return 1;
    }
    Print(stdout, "Binding to port {} on host {} (multicast_group {})\n", port, host,
          multicast_group != nullptr ? multicast_group : "not specified");
    Serve(host, port, multicast_group, limitOfFrames, sampleIdIncrement, verbose);
    return 0;
}
