// bareRecvLoop: the baseline of vellokar's benchmark. The same socket and socket options as
// vellokar (address reuse, a receive buffer of 1760000 bytes, bound to HOST:PORT), and a
// bare recvfrom loop into one 8800-byte buffer that only counts datagrams. It ends after
// COUNT datagrams (status 0), or on SIGTERM or SIGINT, when it prints how many arrived.
// With GROUP it joins that multicast group on the interface of HOST and binds to the group.
// Usage: bareRecvLoop HOST PORT COUNT [GROUP]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kReceiveBufferBytes = 1760000;

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT COUNT [GROUP]\n", argv[0]);
        return 2;
    }
    const long long count = std::atoll(argv[3]);
    // No SA_RESTART: a stop signal ends the blocking receive.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const int reuse = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    local.sin_addr.s_addr = inet_addr(argv[1]);
    const int receiveBufferBytes = kReceiveBufferBytes;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) != 0) {
        std::perror("bareRecvLoop: SO_RCVBUF");
        return 1;
    }
    if (argc == 5) {
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = inet_addr(argv[4]);
        membership.imr_interface = local.sin_addr;
        if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            std::perror("bareRecvLoop: IP_ADD_MEMBERSHIP");
            return 1;
        }
        local.sin_addr = membership.imr_multiaddr;
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bareRecvLoop");
        return 1;
    }
    static std::array<std::uint8_t, 8800> buffer{};
    long long received = 0;
    while (received < count && g_stop == 0) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        if (recvfrom(s, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                     &senderLength) < 0) {
            if (errno == EINTR) {
                break;
            }
            std::perror("bareRecvLoop: recvfrom");
            return 1;
        }
        ++received;
    }
    std::printf("received %lld\n", received);
    return received == count ? 0 : 3;
}
