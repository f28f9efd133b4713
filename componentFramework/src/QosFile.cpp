/*
 * Resolves a QoS file name to a path. An absolute name is checked and returned as given; a
 * relative one is tried against three bases in turn, and the first regular file wins.
 */
#include "QosFile.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace zenka::componentFramework {

std::string ResolveQosFile(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path path(name);
    if (path.is_absolute()) {
        if (!fs::is_regular_file(path)) {
            throw std::runtime_error("QoS file '" + name + "' not found");
        }
        return name;
    }
    const std::vector<fs::path> candidates = {
        path, fs::path(ZENKA_DATA_DIR) / path, fs::path(ZENKA_SOURCE_QOS_DIR) / path};
    std::string lookedIn;
    for (const auto& candidate : candidates) {
        std::error_code error;
        // The error_code overload keeps an unreadable candidate from throwing, so the search moves
        // on to the next one.
        if (fs::is_regular_file(candidate, error)) {
            return candidate.string();
        }
        lookedIn += (lookedIn.empty() ? "" : ", ") + candidate.string();
    }
    throw std::runtime_error("QoS file '" + name + "' not found (looked for " + lookedIn + ")");
}

}  // namespace zenka::componentFramework
