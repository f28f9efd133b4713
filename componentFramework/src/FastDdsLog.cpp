#include "FastDdsLog.h"

#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/log/StdoutErrConsumer.hpp>

#include <memory>

namespace zenka::componentFramework {

void RouteFastDdsLogToStderr() {
    using eprosima::fastdds::dds::Log;
    auto consumer = std::make_unique<eprosima::fastdds::dds::StdoutErrConsumer>();
    // Info is the least severe kind: every record goes to standard error.
    consumer->stderr_threshold(Log::Kind::Info);
    Log::ClearConsumers();
    Log::RegisterConsumer(std::move(consumer));
    Log::ReportFilenames(false);
}

}  // namespace zenka::componentFramework
