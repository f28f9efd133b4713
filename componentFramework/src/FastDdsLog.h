#pragma once

namespace zenka::componentFramework {

// Fast DDS writes its own log to standard output by default; the tools keep standard output
// for their own lines, so every Fast DDS record goes to standard error instead.
void RouteFastDdsLogToStderr();

}  // namespace zenka::componentFramework
