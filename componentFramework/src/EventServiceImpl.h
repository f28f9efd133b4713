#pragma once

// What the event service's publishers and subscribers share: the participant, its publisher
// and subscriber, the topics, and what discovery has told.

#include <chrono>
#include <condition_variable>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "DeliveryLedger.h"
#include "FastDdsCompat.h"
#include "zenka/componentFramework/EventService.h"

namespace zenka::componentFramework {

// Listens to discovery, for two things the publishers need to know. The participants found
// on the domain that have not yet made any of their endpoints known: a subscriber there may
// be matched any moment. And the participants that are gone, dropped (no longer heard of for
// a whole lease, so killed or hung) or said goodbye: a subscriber that goes by a drop leaves
// its publishers' matches as one that unsubscribed would, but may well not have had what it
// was sent. Each publisher's ledger hears of them.
struct QelDdsEventService::Impl : eprosima::fastdds::dds::DomainParticipantListener {
    Impl();
    ~Impl() override;
    eprosima::fastdds::dds::Topic& TopicNamed(const std::string& name);

    // Waits, until `deadline` at most, while a participant found less than
    // EVENT_SERVICE_ENDPOINT_WAIT ago has not yet made any of its endpoints known.
    void AwaitEndpoints(std::chrono::steady_clock::time_point deadline);

    // A publisher's ledger hears of every participant gone from now until it is forgotten;
    // once Forget returns, no call reaches it.
    void Remember(DeliveryLedger& ledger);
    void Forget(DeliveryLedger& ledger);

    void on_participant_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                  DdsParticipantDiscoveryInfo&& info) override;
    void on_subscriber_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                 DdsReaderDiscoveryInfo&& info) override;
    void on_publisher_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                DdsWriterDiscoveryInfo&& info) override;
    void EndpointFound(const DdsGuidPrefix& participant);

    std::mutex discoveryMutex;
    std::condition_variable endpointsFound;
    // Found, and when, none of their endpoints known yet.
    std::map<DdsGuidPrefix, std::chrono::steady_clock::time_point> withoutEndpoints;
    std::set<DdsGuidPrefix> withEndpoints;
    std::set<DeliveryLedger*> ledgers;

    eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
    eprosima::fastdds::dds::Publisher* publisher = nullptr;
    eprosima::fastdds::dds::Subscriber* subscriber = nullptr;
    eprosima::fastdds::dds::TypeSupport type;
    std::mutex topicsMutex;
    std::map<std::string, eprosima::fastdds::dds::Topic*> topics;
};

}  // namespace zenka::componentFramework
