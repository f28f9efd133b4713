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

// Until it is this old, a writer that was not told how many subscribers to expect waits for
// subscribers not discovered yet, before its history overflows and when it is flushed or
// released: discovery on one machine takes well under a second, but can take a few when the
// machine is loaded.
inline constexpr std::chrono::milliseconds EVENT_SERVICE_DISCOVERY_TIME{3000};

// How long after a participant was found a publisher not told of its subscribers may wait for
// it to make its endpoints known (a loaded machine can take seconds over the discovery time).
inline constexpr std::chrono::seconds EVENT_SERVICE_ENDPOINT_WAIT{5};

// How long a participant that is no longer heard of counts as present: a subscriber killed
// stays matched, and holds back what it has not acknowledged, this long.
inline constexpr std::chrono::seconds EVENT_SERVICE_LEASE{20};

// How long Publish waits for room in the history, in all, and Flush or a release for the
// acknowledgments, before they give up. Shorter than the lease, so that a subscriber killed
// while matched is seen to fail rather than silently forgotten when its lease ends.
inline constexpr std::chrono::seconds EVENT_SERVICE_ACK_WAIT{10};
static_assert(EVENT_SERVICE_ACK_WAIT < EVENT_SERVICE_LEASE);

// How long after a subscriber went away owing events its participant may be reported
// dropped for the loss to count against it. The library unmatches a dropped participant's
// readers and reports the drop in one call, so the two come close together; a reader deleted
// by its own program is followed by no drop (or one much later, when it is killed).
inline constexpr std::chrono::seconds EVENT_SERVICE_DEPARTURE_VERDICT{2};
static_assert(EVENT_SERVICE_DEPARTURE_VERDICT < EVENT_SERVICE_LEASE);

// How long a publisher waits for the subscribers it was told to expect: about one lease, the
// time after which a participant not heard of counts as gone.
inline constexpr std::chrono::seconds EVENT_SERVICE_SUBSCRIBER_WAIT{20};

// How often a publisher looks again at its matched subscribers while it waits.
inline constexpr std::chrono::milliseconds EVENT_SERVICE_POLL_PERIOD{10};

// How often a publisher asks its writer whether every event is acknowledged, to keep what it
// knows of that current. Asking takes the writer's lock, which the writer's sending thread
// holds through much of a burst: asked before every event, it cost three quarters of the
// throughput.
inline constexpr std::chrono::milliseconds EVENT_SERVICE_ACK_POLL_PERIOD{100};

eprosima::fastdds::dds::DomainParticipantQos EventServiceParticipantQos();
eprosima::fastdds::dds::DataWriterQos EventServiceWriterQos();
eprosima::fastdds::dds::DataReaderQos EventServiceReaderQos();

}  // namespace zenka::componentFramework
