#include <exception>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <stdexcept>
#include <utility>

#include "EventDelivery.h"
#include "EventServiceImpl.h"
#include "EventServiceQos.h"
#include "JsonEventPubSubTypes.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/EventService.h"
#include "zenka/componentFramework/Format.h"
#include "zenka/componentFramework/Logging.h"
#include "zenka/componentFramework/TopicName.h"

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;

// Takes every sample the reader holds as soon as it arrives, so that the library keeps
// acknowledging whatever the callback does, and hands it to the delivery, which keeps it
// while subscribed and drops it otherwise: an idle subscriber never holds back publishers.
// The reader is made disabled and enabled by the first Subscribe: until then no publisher
// knows of it, so none counts an event as delivered that nobody listened for, and their
// histories reach it once it listens.
struct QelDdsEventSubscriber::Impl : dds::DataReaderListener {
    explicit Impl(const std::string& topicName) : topic(topicName), delivery(topicName) {}
    void on_data_available(dds::DataReader* reader) override;

    std::shared_ptr<QelDdsEventService::Impl> service;
    std::string topic;
    dds::DataReader* reader = nullptr;
    bool enabled = false;  // the subscribing thread's own
    EventDelivery delivery;
};

void QelDdsEventSubscriber::Impl::on_data_available(dds::DataReader* dataReader) {
    JsonEvent sample;
    dds::SampleInfo info;
    try {
        for (;;) {
            const bool taken = IsOk(dataReader->take_next_sample(&sample, &info));
            // Samples that do not decode are dropped by the take itself; each costs a record.
            const DecodeFailures failures = TakeDecodeFailures();
            for (std::size_t i = 0; i < failures.Count(); ++i) {
                LOG4CPLUS_ERROR(
                    GetLogger(LOGGER_NAME),
                    Format("event service: dropped an event on topic '{}': its bytes are not an "
                           "event",
                           topic));
            }
            if (!taken) {
                break;
            }
            if (info.valid_data && !failures.Failed(&sample)) {
                delivery.Push(std::move(sample.cbor()));
            }
        }
    } catch (const std::exception& error) {
        // Nothing may escape into the library's thread.
        LOG4CPLUS_ERROR(
            GetLogger(LOGGER_NAME),
            Format("event service: cannot take events on topic '{}': {}", topic, error.what()));
    } catch (...) {
        LOG4CPLUS_ERROR(GetLogger(LOGGER_NAME),
                        Format("event service: cannot take events on topic '{}'", topic));
    }
}

QelDdsEventSubscriber::QelDdsEventSubscriber(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

QelDdsEventSubscriber::~QelDdsEventSubscriber() {
    m_impl->delivery.Unsubscribe();
    if (m_impl->reader == nullptr) {
        return;
    }
    m_impl->reader->set_listener(nullptr);
    if (!IsOk(m_impl->service->subscriber->delete_datareader(m_impl->reader))) {
        // The library keeps the reader; what its listener was must outlive it.
        static_cast<void>(m_impl.release());
    }
}

bool QelDdsEventSubscriber::Subscribe(Callback callback) {
    if (!callback) {
        m_impl->delivery.Unsubscribe();
        return false;
    }
    m_impl->delivery.Subscribe(std::move(callback));
    if (!m_impl->enabled) {
        if (const DdsReturnCode result = m_impl->reader->enable(); !IsOk(result)) {
            m_impl->delivery.Unsubscribe();
            throw std::runtime_error(
                Format("event service: cannot enable the DDS data reader for topic '{}': {}",
                       m_impl->topic, RetcodeToString(ReturnCodeValue(result))));
        }
        m_impl->enabled = true;
    }
    return true;
}

bool QelDdsEventSubscriber::Unsubscribe() {
    m_impl->delivery.Unsubscribe();
    return true;
}

std::unique_ptr<EventSubscriberIf> QelDdsEventService::MakeSubscriber(const std::string& topic) {
    CheckTopicName(topic);
    auto impl = std::make_unique<QelDdsEventSubscriber::Impl>(topic);
    impl->service = m_impl;
    Impl& service = *m_impl;
    // Whole before the reader exists, so that the listener sees every sample and the reader is
    // deleted on every way out.
    std::unique_ptr<QelDdsEventSubscriber> subscriber(new QelDdsEventSubscriber(std::move(impl)));
    auto& made = *subscriber->m_impl;
    made.reader = service.subscriber->create_datareader(&service.TopicNamed(topic),
                                                        EventServiceReaderQos(), &made);
    if (made.reader == nullptr) {
        throw std::runtime_error(
            Format("event service: cannot create the DDS data reader for topic '{}'", topic));
    }
    return subscriber;
}

}  // namespace zenka::componentFramework
