#include "DdsInterfaceWhiteList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zenka::componentFramework {

namespace {

// The canonical dotted form of an IPv4 address text, or empty when it is none.
std::string CanonicalIpv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return {};
    }
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

void AddOnce(std::vector<std::string>& addresses, const std::string& address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
        addresses.push_back(address);
    }
}

}  // namespace

std::vector<LocalInterface> LocalIpv4Interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw std::runtime_error(std::string("cannot list the network interfaces: ") +
                                 std::strerror(errno));
    }
    std::vector<LocalInterface> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        char buffer[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer);
        interfaces.push_back({entry->ifa_name, buffer});
    }
    freeifaddrs(list);
    return interfaces;
}

std::vector<std::string> ResolveInterfaceWhiteList(const std::vector<std::string>& entries,
                                                   const std::vector<LocalInterface>& local) {
    std::vector<std::string> addresses;
    for (const auto& entry : entries) {
        const std::string asAddress = CanonicalIpv4(entry);
        bool matched = false;
        for (const auto& interface : local) {
            if (asAddress.empty() ? interface.name == entry : interface.address == asAddress) {
                AddOnce(addresses, interface.address);
                matched = true;
            }
        }
        if (!matched) {
            throw std::runtime_error("interface white list entry '" + entry +
                                     "' matches no local interface with an IPv4 address");
        }
    }
    return addresses;
}

}  // namespace zenka::componentFramework
