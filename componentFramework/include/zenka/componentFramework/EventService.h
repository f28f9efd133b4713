#pragma once

// The event channel: JSON events on named topics, carried over DDS.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace zenka::componentFramework {

using json = nlohmann::json;

class EventPublisherIf {
public:
    virtual ~EventPublisherIf() = default;
    // Sends one event on the topic.
    virtual bool Publish(const json& event) = 0;
};

class EventSubscriberIf {
public:
    using Callback = std::function<void(const json&)>;

    virtual ~EventSubscriberIf() = default;
    // Delivers every event of the topic to `callback`, on the event service's own thread.
    virtual bool Subscribe(Callback callback) = 0;
    // Once this returns, no callback runs and none will start.
    virtual bool Unsubscribe() = 0;
};

class QelDdsEventSubscriber {
public:
    inline static const std::string QOS_FILE = "config/zenka/dds/eventServiceDdsQos.xml";
};

class QelDdsEventService {
public:
    QelDdsEventService();
    virtual ~QelDdsEventService();

    QelDdsEventService(const QelDdsEventService&) = delete;
    QelDdsEventService& operator=(const QelDdsEventService&) = delete;

    // The publisher and subscriber must be released before the service.
    std::unique_ptr<EventPublisherIf> MakePublisher(const std::string& topic);
    std::unique_ptr<EventSubscriberIf> MakeSubscriber(const std::string& topic);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zenka::componentFramework
