#pragma once

#include <string_view>

namespace zenka::componentFramework {

// Fast DDS writes its own log to standard output by default; the tools keep standard output
// for their own lines, so every Fast DDS record goes to standard error instead.
void RouteFastDdsLogToStderr();

// Writes one whole record to standard error with as few write(2) calls as it takes (one,
// as a rule), under the lock that the tool's records and Fast DDS's share, so that no two
// records mix within a line.
void WriteStderrRecord(std::string_view record);

}  // namespace zenka::componentFramework
