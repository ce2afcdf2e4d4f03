/*
 * Answers IPv4 naming questions: whether text is a dotted address, what a host name resolves to,
 * the local host name, and the non-loopback adapters with their first IPv4 address, mask and
 * gateway. The gateway comes from the kernel's routing table. That table is read from
 * /proc/net/route into Route records once per listing and then searched per adapter.
 */
#include "platform/ErrorText.h"
#include "platform/Socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lfc::detail {

namespace {

std::string Dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string DottedOf(const sockaddr* at) {
    if (at == nullptr || at->sa_family != AF_INET) {
        return std::string();
    }
    return Dotted(reinterpret_cast<const sockaddr_in*>(at)->sin_addr);
}

struct Route {
    std::string adapter;
    std::uint32_t destination = 0; // as the kernel stores it (network byte order)
    // Also in network byte order, so it goes straight into in_addr.s_addr.
    std::uint32_t gateway = 0;
    unsigned flags = 0;
};

// The IPv4 routing table; empty when it cannot be read.
std::vector<Route> ReadRoutes() {
    std::vector<Route> routes;
    std::ifstream file("/proc/net/route");
    std::string line;
    // The first line names the columns and is skipped; lines with fewer than four fields are
    // dropped.
    std::getline(file, line); // column titles
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string adapter, destination, gateway, flags;
        if (!(fields >> adapter >> destination >> gateway >> flags)) {
            continue;
        }
        Route route;
        route.adapter = adapter;
        // The kernel prints the 32-bit values as stored, in hexadecimal.
        route.destination = static_cast<std::uint32_t>(std::strtoul(destination.c_str(), nullptr, 16));
        route.gateway = static_cast<std::uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        route.flags = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        routes.push_back(route);
    }
    return routes;
}

// Only routes that are up, go through a gateway and name a nonzero one count. The default route
// (destination 0) wins at once; otherwise the adapter's first matching route is taken, and no
// match gives an empty string.
std::string GatewayOf(const std::string& adapter, const std::vector<Route>& routes) {
    const Route* chosen = nullptr;
    for (const Route& route : routes) {
        if (route.adapter != adapter || (route.flags & RTF_UP) == 0 || (route.flags & RTF_GATEWAY) == 0 ||
            route.gateway == 0) {
            continue;
        }
        if (route.destination == 0) {
            chosen = &route; // the default route wins
            break;
        }
        if (chosen == nullptr) {
            chosen = &route;
        }
    }
    if (chosen == nullptr) {
        return std::string();
    }
    in_addr address{};
    address.s_addr = chosen->gateway;
    return Dotted(address);
}

} // namespace

bool IsDottedIPv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool ResolveIPv4(const std::string& name, std::vector<std::string>& addresses, std::string& error) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno, so its text is used instead of the resolver's
        // generic message.
        error = rc == EAI_SYSTEM ? ErrorText(errno) : std::string(gai_strerror(rc));
        return false;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const std::string text = DottedOf(entry->ai_addr);
        // Duplicate addresses are dropped, keeping the resolver's order.
        if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.push_back(text);
        }
    }
    freeaddrinfo(found);
    // A name whose entries carry no IPv4 address is reported as not found.
    if (addresses.empty()) {
        error = gai_strerror(EAI_NONAME);
        return false;
    }
    return true;
}

int LocalHostName(std::string& name) {
    char text[256] = {};
    // One byte is held back and the buffer starts zeroed, so a name truncated without a terminator
    // still ends in NUL.
    if (gethostname(text, sizeof text - 1) != 0) {
        return errno;
    }
    name = text;
    return 0;
}

int ListNetworkAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return errno;
    }
    const std::vector<Route> routes = ReadRoutes();
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0 || entry->ifa_name == nullptr) {
            continue;
        }
        // getifaddrs lists each address separately, so only the first IPv4 address seen for each
        // adapter name is kept, in listing order.
        const std::string name = entry->ifa_name;
        const bool known = std::any_of(adapters.begin(), adapters.end(),
                                       [&](const NetworkAdapter& a) { return a.name == name; });
        if (known) {
            continue; // further addresses of the same adapter
        }
        NetworkAdapter adapter;
        adapter.name = name;
        adapter.address = DottedOf(entry->ifa_addr);
        adapter.mask = DottedOf(entry->ifa_netmask);
        adapter.gateway = GatewayOf(name, routes);
        adapters.push_back(adapter);
    }
    freeifaddrs(list);
    return 0;
}

} // namespace lfc::detail
