#include "zenka/componentFramework/EventService.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "EventServiceCodec.h"
#include "EventServiceQos.h"
#include "FastDdsCompat.h"
#include "JsonEventPubSubTypes.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/Logging.h"

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;

namespace {

std::string Failure(const std::string& what, const std::string& topic) {
    return "event service: cannot " + what + " for topic '" + topic + "'";
}

}  // namespace

struct QelDdsEventService::Impl {
    Impl();
    ~Impl();
    dds::Topic& TopicNamed(const std::string& name);

    dds::DomainParticipant* participant = nullptr;
    dds::Publisher* publisher = nullptr;
    dds::Subscriber* subscriber = nullptr;
    dds::TypeSupport type{new JsonEventPubSubType()};
    std::mutex topicsMutex;
    std::map<std::string, dds::Topic*> topics;
};

QelDdsEventService::Impl::Impl() {
    auto* factory = dds::DomainParticipantFactory::get_instance();
    participant =
        factory->create_participant(EVENT_SERVICE_DOMAIN_ID, EventServiceParticipantQos());
    if (participant == nullptr) {
        throw std::runtime_error("event service: cannot create the DDS domain participant");
    }
    try {
        if (!IsOk(type.register_type(participant))) {
            throw std::runtime_error("event service: cannot register the event type");
        }
        publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
        subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
        if (publisher == nullptr || subscriber == nullptr) {
            throw std::runtime_error(
                "event service: cannot create the DDS publisher and subscriber");
        }
    } catch (...) {
        participant->delete_contained_entities();
        factory->delete_participant(participant);
        throw;
    }
}

QelDdsEventService::Impl::~Impl() {
    participant->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
}

dds::Topic& QelDdsEventService::Impl::TopicNamed(const std::string& name) {
    std::lock_guard lock(topicsMutex);
    if (auto found = topics.find(name); found != topics.end()) {
        return *found->second;
    }
    dds::Topic* topic =
        participant->create_topic(name, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    if (topic == nullptr) {
        throw std::runtime_error(Failure("create the DDS topic", name));
    }
    topics.emplace(name, topic);
    return *topic;
}

// ---------------------------------------------------------------------------------------

struct QelDdsEventPublisher::Impl {
    void AwaitDiscovery();

    std::shared_ptr<QelDdsEventService::Impl> service;
    std::string topic;
    dds::DataWriter* writer = nullptr;
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    std::uint64_t published = 0;
    bool discoveryOver = false;
};

// The history keeps the first events for subscribers not discovered yet. Once it is full the
// next event pushes out the oldest, and a writer released takes them all along, so a young
// writer first waits until discovery has had its time. A subscriber just found does not yet
// hold back the history either (the library counts it as up to date until it first
// acknowledges), so the writer then also waits for the acknowledgments.
void QelDdsEventPublisher::Impl::AwaitDiscovery() {
    std::this_thread::sleep_until(created + EVENT_SERVICE_DISCOVERY_TIME);
    writer->wait_for_acknowledgments(EVENT_SERVICE_ACK_WAIT);
    discoveryOver = true;
}

QelDdsEventPublisher::QelDdsEventPublisher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

QelDdsEventPublisher::~QelDdsEventPublisher() {
    // Events still unacknowledged would be lost with the writer, also those held for a
    // subscriber that discovery has not yet found; a subscriber that has gone away must not
    // hold the publisher forever, hence the bounds.
    if (!m_impl->discoveryOver && m_impl->published > 0) {
        m_impl->AwaitDiscovery();
    } else {
        m_impl->writer->wait_for_acknowledgments(EVENT_SERVICE_ACK_WAIT);
    }
    m_impl->service->publisher->delete_datawriter(m_impl->writer);
}

bool QelDdsEventPublisher::Publish(const json& event) {
    JsonEvent sample;
    sample.cbor(EncodeEvent(event));
    if (!m_impl->discoveryOver && m_impl->published >= EVENT_SERVICE_HISTORY) {
        m_impl->AwaitDiscovery();
    }
    const DdsReturnCode result = m_impl->writer->write(&sample, dds::HANDLE_NIL);
    if (!IsOk(result)) {
        throw std::runtime_error(Failure("publish an event", m_impl->topic) + ": " +
                                 RetcodeToString(ReturnCodeValue(result)));
    }
    ++m_impl->published;
    return true;
}

std::unique_ptr<EventPublisherIf> QelDdsEventService::MakePublisher(const std::string& topic) {
    auto impl = std::make_unique<QelDdsEventPublisher::Impl>();
    impl->service = m_impl;
    impl->topic = topic;
    impl->writer =
        m_impl->publisher->create_datawriter(&m_impl->TopicNamed(topic), EventServiceWriterQos());
    if (impl->writer == nullptr) {
        throw std::runtime_error(Failure("create the DDS data writer", topic));
    }
    return std::unique_ptr<EventPublisherIf>(new QelDdsEventPublisher(std::move(impl)));
}

// ---------------------------------------------------------------------------------------

// Takes every sample the reader holds, as soon as it arrives, and hands it to the callback
// while subscribed; otherwise drops it, so that an idle subscriber never holds back the
// publishers. Delivery happens under one mutex: Unsubscribe takes it too, so once it has
// returned no delivery is running and none will call the old callback.
struct QelDdsEventSubscriber::Impl : dds::DataReaderListener {
    void on_data_available(dds::DataReader* reader) override;
    void Deliver(const JsonEvent& sample);

    std::shared_ptr<QelDdsEventService::Impl> service;
    std::string topic;
    dds::DataReader* reader = nullptr;

    std::mutex deliveryMutex;
    Callback callback;    // empty while not subscribed
    bool closed = false;  // the reader is being deleted
};

void QelDdsEventSubscriber::Impl::on_data_available(dds::DataReader* dataReader) {
    std::lock_guard lock(deliveryMutex);
    if (closed) {
        return;
    }
    JsonEvent sample;
    dds::SampleInfo info;
    while (IsOk(dataReader->take_next_sample(&sample, &info))) {
        if (info.valid_data && callback) {
            Deliver(sample);
        }
    }
}

void QelDdsEventSubscriber::Impl::Deliver(const JsonEvent& sample) {
    // Nothing may escape into the DDS library's thread.
    json event;
    try {
        event = DecodeEvent(sample.cbor());
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(GetLogger(LOGGER_NAME), "event service: dropped an event on topic '"
                                                    << topic
                                                    << "' that does not decode: " << error.what());
        return;
    }
    try {
        callback(event);
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(GetLogger(LOGGER_NAME), "event service: the callback for topic '"
                                                    << topic << "' failed: " << error.what());
    } catch (...) {
        LOG4CPLUS_ERROR(GetLogger(LOGGER_NAME),
                        "event service: the callback for topic '" << topic << "' failed");
    }
}

QelDdsEventSubscriber::QelDdsEventSubscriber(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

QelDdsEventSubscriber::~QelDdsEventSubscriber() {
    {
        // Not held while the reader is deleted: a delivery waiting for the mutex may hold the
        // library's own lock of the reader.
        std::lock_guard lock(m_impl->deliveryMutex);
        m_impl->closed = true;
        m_impl->callback = nullptr;
    }
    m_impl->service->subscriber->delete_datareader(m_impl->reader);
}

bool QelDdsEventSubscriber::Subscribe(Callback callback) {
    std::lock_guard lock(m_impl->deliveryMutex);
    m_impl->callback = std::move(callback);
    return true;
}

bool QelDdsEventSubscriber::Unsubscribe() {
    std::lock_guard lock(m_impl->deliveryMutex);
    m_impl->callback = nullptr;
    return true;
}

std::unique_ptr<EventSubscriberIf> QelDdsEventService::MakeSubscriber(const std::string& topic) {
    auto impl = std::make_unique<QelDdsEventSubscriber::Impl>();
    impl->service = m_impl;
    impl->topic = topic;
    // Made before the reader exists, so that the listener sees every sample.
    impl->reader = m_impl->subscriber->create_datareader(&m_impl->TopicNamed(topic),
                                                         EventServiceReaderQos(), impl.get());
    if (impl->reader == nullptr) {
        throw std::runtime_error(Failure("create the DDS data reader", topic));
    }
    return std::unique_ptr<EventSubscriberIf>(new QelDdsEventSubscriber(std::move(impl)));
}

// ---------------------------------------------------------------------------------------

QelDdsEventService::QelDdsEventService() : m_impl(std::make_shared<Impl>()) {}
QelDdsEventService::~QelDdsEventService() = default;

}  // namespace zenka::componentFramework
