/*
 * Sets up the one DDS participant that the event service's publishers and subscribers share, with
 * its publisher, a subscriber whose readers start disabled, the registered event type and a cache
 * of topics by name. The participant's own listener keeps what discovery reports under
 * discoveryMutex: participants found with no endpoints known yet, those with some, and the ledgers
 * to tell when a participant goes. AwaitEndpoints sleeps on endpointsFound, which the discovery
 * callbacks notify. The constructor either finishes or deletes what it made and rethrows.
 */
#include "zenka/componentFramework/EventService.h"

#include <algorithm>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <stdexcept>

#include "EventServiceImpl.h"
#include "EventServiceQos.h"
#include "JsonEventPubSubTypes.h"
#include "SafeTypeSupport.h"
#include "zenka/componentFramework/Format.h"

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;

// No event off the wire can break a reader: what does not decode is dropped (SafeTypeSupport).
QelDdsEventService::Impl::Impl() : type(new SafeTypeSupport<JsonEventPubSubType>()) {
    auto* factory = dds::DomainParticipantFactory::get_instance();
    // No status but discovery is of interest here; the readers and writers have their own.
    participant = factory->create_participant(EVENT_SERVICE_DOMAIN_ID, EventServiceParticipantQos(),
                                              this, dds::StatusMask::none());
    // Nothing else exists yet, so there is nothing to undo here.
    if (participant == nullptr) {
        throw std::runtime_error("event service: cannot create the DDS domain participant");
    }
    try {
        if (!IsOk(type.register_type(participant))) {
            throw std::runtime_error("event service: cannot register the event type");
        }
        publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
        // Readers are enabled by their first Subscribe (see QelDdsEventSubscriber::Impl).
        dds::SubscriberQos subscriberQos = dds::SUBSCRIBER_QOS_DEFAULT;
        subscriberQos.entity_factory().autoenable_created_entities = false;
        subscriber = participant->create_subscriber(subscriberQos);
        if (publisher == nullptr || subscriber == nullptr) {
            throw std::runtime_error(
                "event service: cannot create the DDS publisher and subscriber");
        }
    } catch (...) {
        // A participant that still holds entities cannot be deleted, so its contents go first;
        // this one path undoes a failed type registration and a missing publisher or subscriber
        // alike.
        participant->delete_contained_entities();
        factory->delete_participant(participant);
        throw;
    }
}

QelDdsEventService::Impl::~Impl() {
    // Same order as the constructor's cleanup: contained entities first, then the participant.
    participant->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
}

// The discovery callbacks run on the library's threads: nothing may escape them, and memory
// running out only costs what they would have noted.
void QelDdsEventService::Impl::on_participant_discovery(dds::DomainParticipant*,
                                                        DdsParticipantDiscoveryInfo&& info) {
    try {
        const DdsGuidPrefix& found = info.info.m_guid.guidPrefix;
        std::lock_guard lock(discoveryMutex);
        switch (info.status) {
            case DdsParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT:
                // An endpoint may be reported before its participant; such a participant already
                // counts as having endpoints and must not be put back to wait.
                if (withEndpoints.count(found) == 0) {
                    withoutEndpoints.emplace(found, std::chrono::steady_clock::now());
                }
                break;
            case DdsParticipantDiscoveryInfo::DROPPED_PARTICIPANT:
            case DdsParticipantDiscoveryInfo::REMOVED_PARTICIPANT:
                withoutEndpoints.erase(found);
                withEndpoints.erase(found);
                // Ledgers are called under the same lock that Forget takes, so once Forget returns
                // no call to that ledger is still running.
                for (DeliveryLedger* ledger : ledgers) {
                    // The flag is true for a drop (lease ran out) and false for a participant that
                    // said goodbye.
                    ledger->ParticipantGone(
                        found, info.status == DdsParticipantDiscoveryInfo::DROPPED_PARTICIPANT);
                }
                // Removing a participant may leave nobody to wait for, so any AwaitEndpoints
                // caller must look again.
                endpointsFound.notify_all();
                break;
            default:
                break;
        }
    } catch (...) {
    }
}

void QelDdsEventService::Impl::on_subscriber_discovery(dds::DomainParticipant*,
                                                       DdsReaderDiscoveryInfo&& info) {
    if (info.status == DdsReaderDiscoveryInfo::DISCOVERED_READER) {
        EndpointFound(info.info.guid().guidPrefix);
    }
}

void QelDdsEventService::Impl::on_publisher_discovery(dds::DomainParticipant*,
                                                      DdsWriterDiscoveryInfo&& info) {
    if (info.status == DdsWriterDiscoveryInfo::DISCOVERED_WRITER) {
        EndpointFound(info.info.guid().guidPrefix);
    }
}

void QelDdsEventService::Impl::EndpointFound(const DdsGuidPrefix& participant) {
    try {
        std::lock_guard lock(discoveryMutex);
        // Moving the participant into withEndpoints keeps a later DISCOVERED_PARTICIPANT for it
        // from making publishers wait again.
        withoutEndpoints.erase(participant);
        withEndpoints.insert(participant);
        endpointsFound.notify_all();
    } catch (...) {
    }
}

// A participant that has made no endpoint known for that long may have none (one of another
// program, whose readers are not enabled yet, say): waiting longer for it would only hold
// every publisher back.
void QelDdsEventService::Impl::AwaitEndpoints(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(discoveryMutex);
    for (;;) {
        // Those found longest ago are given up on first.
        std::erase_if(withoutEndpoints, [](const auto& entry) {
            // With a wait of 5 s, a participant found at t=0 is given up on from t=5 s on, even if
            // it never shows an endpoint.
            return std::chrono::steady_clock::now() - entry.second >= EVENT_SERVICE_ENDPOINT_WAIT;
        });
        if (withoutEndpoints.empty() || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        // Sleep until the deadline or until the soonest entry expires: with entries found at 1 s
        // and 3 s and a deadline at 10 s, it wakes at 6 s. Early wakeups just loop and check
        // again.
        auto wake = deadline;
        for (const auto& [participant, found] : withoutEndpoints) {
            wake = std::min(wake, found + EVENT_SERVICE_ENDPOINT_WAIT);
        }
        endpointsFound.wait_until(lock, wake);
    }
}

void QelDdsEventService::Impl::Remember(DeliveryLedger& ledger) {
    std::lock_guard lock(discoveryMutex);
    ledgers.insert(&ledger);
}

void QelDdsEventService::Impl::Forget(DeliveryLedger& ledger) {
    std::lock_guard lock(discoveryMutex);
    ledgers.erase(&ledger);
}

dds::Topic& QelDdsEventService::Impl::TopicNamed(const std::string& name) {
    std::lock_guard lock(topicsMutex);
    // Each name gets one Topic for the life of the service; later calls return that same one.
    if (auto found = topics.find(name); found != topics.end()) {
        return *found->second;
    }
    dds::Topic* topic =
        participant->create_topic(name, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    if (topic == nullptr) {
        throw std::runtime_error(
            Format("event service: cannot create the DDS topic for topic '{}'", name));
    }
    topics.emplace(name, topic);
    return *topic;
}

// Shared, because each subscriber keeps a pointer to Impl; the participant therefore outlives them
// all.
QelDdsEventService::QelDdsEventService() : m_impl(std::make_shared<Impl>()) {}
QelDdsEventService::~QelDdsEventService() = default;

}  // namespace zenka::componentFramework
