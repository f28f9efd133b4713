#pragma once

// The event service's DDS settings, chosen so that delivery is reliable and ordered, and no
// event is dropped on the way.

#include <chrono>
#include <cstdint>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "FastDdsCompat.h"

namespace zenka::componentFramework {

inline constexpr std::uint32_t EVENT_SERVICE_DOMAIN_ID = 0;

// Events a writer keeps, per topic, until every subscriber has acknowledged them, and for
// subscribers that are discovered later. A full history makes Publish wait.
inline constexpr std::int32_t EVENT_SERVICE_HISTORY = 1000;

// Until it is this old, a writer whose history is full, or that is released, waits for
// subscribers not discovered yet: discovery on one machine takes well under a second, but
// can take a few when the machine is loaded.
inline constexpr std::chrono::milliseconds EVENT_SERVICE_DISCOVERY_TIME{3000};

// How long Publish waits for room in the history before it fails.
inline const DdsDuration EVENT_SERVICE_MAX_BLOCKING{30, 0};

// How long a writer waits for its subscribers to acknowledge what it wrote: when it is
// released, and when its first subscriber is found.
inline const DdsDuration EVENT_SERVICE_ACK_WAIT{10, 0};

eprosima::fastdds::dds::DomainParticipantQos EventServiceParticipantQos();
eprosima::fastdds::dds::DataWriterQos EventServiceWriterQos();
eprosima::fastdds::dds::DataReaderQos EventServiceReaderQos();

}  // namespace zenka::componentFramework
