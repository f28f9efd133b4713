#include "EventServiceQos.h"

#include <memory>

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;

namespace {

// Both ends: reliable, every event kept until it is taken or acknowledged, and transient
// local, so that a subscriber whose discovery completes only after the first events were
// written still gets them.
template <typename Qos>
void SetDelivery(Qos& qos) {
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.history().kind = dds::KEEP_ALL_HISTORY_QOS;
    qos.resource_limits().max_instances = 1;
    qos.resource_limits().max_samples = EVENT_SERVICE_HISTORY;
    qos.resource_limits().max_samples_per_instance = EVENT_SERVICE_HISTORY;
    qos.resource_limits().allocated_samples = 100;
    // Events have no size bound: each is stored at its own size.
    qos.endpoint().history_memory_policy = DDS_DYNAMIC_RESERVE;
}

}  // namespace

dds::DomainParticipantQos EventServiceParticipantQos() {
    dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
    qos.name("zenka event service");
    qos.wire_protocol().builtin.discovery_config.leaseDuration = ToDdsDuration(EVENT_SERVICE_LEASE);
    // UDPv4 only. Over Fast DDS's shared-memory transport, a participant that takes the port
    // number of one just gone sometimes hears nothing on its port while others come and go:
    // participant announcements still reach it by UDP multicast, but no endpoint ever does, so
    // its publisher and subscriber never match (under such churn, about one pair in 200).
    qos.transport().use_builtin_transports = false;
    qos.transport().user_transports.push_back(std::make_shared<DdsUDPv4TransportDescriptor>());
    return qos;
}

dds::DataWriterQos EventServiceWriterQos() {
    dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
    SetDelivery(qos);
    qos.reliability().max_blocking_time = ToDdsDuration(EVENT_SERVICE_ACK_WAIT);
    // Sent by the library's own thread, which packs the events of a burst into few messages:
    // far fewer system calls per event than sending each from Publish.
    qos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
    // Acknowledgments are requested often, so that a full history frees up quickly.
    qos.reliable_writer_qos().times.heartbeatPeriod = ToDdsDuration(std::chrono::milliseconds(100));
    return qos;
}

dds::DataReaderQos EventServiceReaderQos() {
    dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
    SetDelivery(qos);
    return qos;
}

}  // namespace zenka::componentFramework
