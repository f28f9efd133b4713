#include "zenka/componentFramework/EventService.h"

#include <stdexcept>

namespace zenka::componentFramework {

struct QelDdsEventService::Impl {};

QelDdsEventService::QelDdsEventService() : m_impl(std::make_unique<Impl>()) {}
QelDdsEventService::~QelDdsEventService() = default;

std::unique_ptr<EventPublisherIf> QelDdsEventService::MakePublisher(const std::string&) {
    throw std::runtime_error("event service: publisher not available yet");
}

std::unique_ptr<EventSubscriberIf> QelDdsEventService::MakeSubscriber(const std::string&) {
    throw std::runtime_error("event service: subscriber not available yet");
}

}  // namespace zenka::componentFramework
