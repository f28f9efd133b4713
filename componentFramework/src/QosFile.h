#pragma once

#include <string>

namespace zenka::componentFramework {

// Finds a QoS file by the name a caller gives. An absolute name is used as it is; a relative
// one is looked up in the working directory, then in the installed data directory
// (<prefix>/share/zenka), then in the source tree's qos/ directory, so that the tools find
// their default files from any working directory, installed or not. Throws
// std::runtime_error naming every place looked at when none holds the file.
std::string ResolveQosFile(const std::string& name);

}  // namespace zenka::componentFramework
