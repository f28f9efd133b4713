/*
 * Wraps a Fast DDS domain participant with one subscriber and its data readers, all on a single
 * registered type. Dds loads the QoS XML file when constructed, and CreateParticipant builds the
 * participant from the named profile. DdsSub adds CreateSubscriber, CreateManyDataReaders and
 * EnableAllDataReaders, to be called in that order; the first two throw std::runtime_error when
 * the step before them has not run. Each reader receives a GuardedListener rather than the
 * caller's listener, so deleting a reader first closes its listener and waits for callbacks in
 * progress. Impl::Release tears everything down in reverse order.
 */
#include "zenka/componentFramework/Dds.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <map>
#include <mutex>
#include <stdexcept>

#include "AgnosticTopicPubSubTypes.h"
#include "DdsInterfaceWhiteList.h"
#include "DdsPorts.h"
#include "FastDdsCompat.h"
#include "QosFile.h"
#include "SafeTypeSupport.h"
#include "zenka/componentFramework/TopicName.h"

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;

namespace {

// The process-wide factory singleton; the XML profiles and the participant of this file all go
// through it.
dds::DomainParticipantFactory& Factory() {
    return *dds::DomainParticipantFactory::get_instance();
}

// Stands between a reader and its caller's listener, so that closing it guarantees that no
// callback is running or will start, whatever the library's own threads are doing.
class GuardedListener final : public dds::DataReaderListener {
public:
    explicit GuardedListener(std::shared_ptr<dds::DataReaderListener> target)
        : m_target(std::move(target)) {}

    // Returns once every callback in progress has returned; none starts afterwards.
    void Close() {
        std::unique_lock lock(m_mutex);
        // Clearing m_open under the mutex stops Forward from admitting new calls; the wait then
        // releases the mutex so that running calls can finish and signal m_idle.
        m_open = false;
        m_idle.wait(lock, [this] { return m_running == 0; });
    }

    // Each override passes its call through Forward, so it counts as running while it runs and is
    // dropped once Close has begun.
    void on_data_available(dds::DataReader* reader) override {
        Forward([&](auto& target) { target.on_data_available(reader); });
    }
    void on_subscription_matched(dds::DataReader* reader,
                                 const dds::SubscriptionMatchedStatus& status) override {
        Forward([&](auto& target) { target.on_subscription_matched(reader, status); });
    }
    void on_requested_deadline_missed(dds::DataReader* reader,
                                      const dds::RequestedDeadlineMissedStatus& status) override {
        Forward([&](auto& target) { target.on_requested_deadline_missed(reader, status); });
    }
    void on_liveliness_changed(dds::DataReader* reader,
                               const dds::LivelinessChangedStatus& status) override {
        Forward([&](auto& target) { target.on_liveliness_changed(reader, status); });
    }
    void on_sample_rejected(dds::DataReader* reader,
                            const dds::SampleRejectedStatus& status) override {
        Forward([&](auto& target) { target.on_sample_rejected(reader, status); });
    }
    void on_requested_incompatible_qos(dds::DataReader* reader,
                                       const dds::RequestedIncompatibleQosStatus& status) override {
        Forward([&](auto& target) { target.on_requested_incompatible_qos(reader, status); });
    }
    void on_sample_lost(dds::DataReader* reader, const dds::SampleLostStatus& status) override {
        Forward([&](auto& target) { target.on_sample_lost(reader, status); });
    }

private:
    // Checks the state and counts the call under the lock, but runs the call outside it, so
    // callbacks can run side by side and Close can still mark the listener closed while they do.
    template <typename Call>
    void Forward(Call&& call) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_open || !m_target) {
                return;
            }
            ++m_running;
        }
        // The destructor decrements the count even when the target's callback throws; the last
        // call to leave wakes Close.
        struct Leave {
            GuardedListener& self;
            ~Leave() {
                std::lock_guard lock(self.m_mutex);
                if (--self.m_running == 0) {
                    self.m_idle.notify_all();
                }
            }
        } leave{*this};
        // m_target is known to be non-null here, since a null target returns before the count.
        call(*m_target);
    }

    // Kept for as long as the reader that calls it exists.
    const std::shared_ptr<dds::DataReaderListener> m_target;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_open = true;
    // Callbacks admitted and not yet returned; Close returns only when this is 0.
    int m_running = 0;
};

// A multicast locator on the participant's user-traffic multicast port of the domain.
DdsLocator MulticastLocator(const std::string& text, uint32_t domainId,
                            const dds::DomainParticipantQos& participantQos) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 28) != 0xE) {
        throw std::runtime_error("multicast address '" + text +
                                 "' is not an IPv4 multicast address");
    }
    const auto& port = participantQos.wire_protocol().port;
    // With portBase 7400, domainIDGain 250, offsetd2 1 and domain 2 this gives 7400 + 500 + 1 =
    // 7901.
    const uint32_t portNumber = port.portBase + port.domainIDGain * domainId + port.offsetd2;
    DdsLocator locator;
    DdsIPLocator::createLocator(LOCATOR_KIND_UDPv4, text, portNumber, locator);
    return locator;
}

}  // namespace

// Topic names are kept with each reader so that error texts can name it.
struct Dds::Impl {
    struct Reader {
        std::string topicName;
        dds::DataReader* reader = nullptr;
        // Owned by the entry; DestroyReaders moves it to strandedListeners when the reader cannot
        // be deleted.
        std::unique_ptr<GuardedListener> listener;
    };

    std::string qosFile;  // as found on disk
    std::string qosProfile;
    uint32_t domainId = 0;
    std::string name;
    std::vector<std::string> allowedAddresses;

    // Null until CreateParticipant succeeds; Release does nothing while it is null.
    dds::DomainParticipant* participant = nullptr;
    // No decoding error reaches the library; listeners ask TakeDecodeFailures() (Dds.h).
    dds::TypeSupport type{new SafeTypeSupport<AgnosticTopicPubSubType>()};
    dds::Subscriber* subscriber = nullptr;
    dds::DataReaderQos readerQos;
    // One topic per name, shared by every reader on that name; TopicNamed creates it on first use.
    std::map<std::string, dds::Topic*> topics;
    std::vector<Reader> readers;
    // Listeners of readers that the library refused to delete: they must outlive them.
    std::vector<std::unique_ptr<GuardedListener>> strandedListeners;

    // Deletes every reader; returns the topics of those the library refused to delete.
    std::string DestroyReaders() {
        std::string refused;
        for (auto& entry : readers) {
            // Closing before unhooking and deleting means no callback into the caller is still
            // running when the reader goes.
            entry.listener->Close();
            entry.reader->set_listener(nullptr);
            if (!IsOk(subscriber->delete_datareader(entry.reader))) {
                refused += (refused.empty() ? "" : ", ") + entry.topicName;
                // A refused reader may still hold the listener's pointer, so the listener is kept
                // rather than freed with the entry by clear() below.
                strandedListeners.push_back(std::move(entry.listener));
            }
        }
        readers.clear();
        return refused;
    }

    // Releases everything, also after a failed set-up; errors are of no use here any more.
    void Release() noexcept {
        // A failed constructor or CreateParticipant leaves nothing to release, and a second call
        // returns here too.
        if (participant == nullptr) {
            return;
        }
        if (subscriber != nullptr) {
            DestroyReaders();
            participant->delete_subscriber(subscriber);
            subscriber = nullptr;
        }
        // Topics go after the subscriber and the readers that use them.
        for (auto& [topicName, topic] : topics) {
            participant->delete_topic(topic);
        }
        topics.clear();
        // Removes whatever the explicit deletions above left behind.
        participant->delete_contained_entities();
        Factory().delete_participant(participant);
        participant = nullptr;
        // Cleared only after the participant and its contained entities are deleted, so the
        // stranded listeners outlive their readers.
        strandedListeners.clear();
    }

    dds::Topic* TopicNamed(const std::string& topicName) {
        if (auto found = topics.find(topicName); found != topics.end()) {
            return found->second;
        }
        dds::Topic* topic =
            participant->create_topic(topicName, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
        // On failure nothing is cached, so a later call tries again.
        if (topic == nullptr) {
            throw std::runtime_error("cannot create the DDS topic '" + topicName + "'");
        }
        topics.emplace(topicName, topic);
        return topic;
    }
};

Dds::Dds(const std::string& qosFile, const std::string& qosProfile, uint32_t domainId,
         const std::string& name)
    : m_impl(std::make_unique<Impl>()) {
    // The path is resolved first so that the error below names the file as found.
    m_impl->qosFile = ResolveQosFile(qosFile);
    m_impl->qosProfile = qosProfile;
    m_impl->domainId = domainId;
    m_impl->name = name;
    // A throw here leaves no participant, and m_impl is freed with the partly built object.
    if (!IsOk(Factory().load_XML_profiles_file(m_impl->qosFile))) {
        throw std::runtime_error("cannot load the QoS file '" + m_impl->qosFile +
                                 "' (not a valid Fast DDS XML profiles file)");
    }
}

Dds::~Dds() {
    m_impl->Release();
}

void Dds::SetInterfaceWhiteList(const std::vector<std::string>& interfaces) {
    // The white list is read only in CreateParticipant, so setting it later would have no effect.
    if (m_impl->participant != nullptr) {
        throw std::runtime_error(
            "the interface white list must be set before the participant "
            "is created");
    }
    m_impl->allowedAddresses = ResolveInterfaceWhiteList(interfaces, LocalIpv4Interfaces());
}

void Dds::CreateParticipant() {
    auto& impl = *m_impl;
    if (impl.participant != nullptr) {
        throw std::runtime_error("the DDS domain participant exists already");
    }
    // A profile may leave the participant out and configure only its readers.
    dds::DomainParticipantQos qos = Factory().get_default_participant_qos();
    // Its result is ignored.
    Factory().get_participant_qos_from_profile(impl.qosProfile, qos);
    // Set after the profile, so this name replaces any name the profile gives.
    qos.name(impl.name);
    if (!impl.allowedAddresses.empty()) {
        // Applied after the profile, so the profile cannot replace it.
        ApplyInterfaceWhiteList(qos, impl.allowedAddresses);
    }
    // Checked against the same port settings and participant id the participant will be created
    // with.
    CheckDomainId(impl.domainId, qos.wire_protocol().port, qos.wire_protocol().participant_id);
    impl.participant = Factory().create_participant(impl.domainId, qos);
    if (impl.participant == nullptr) {
        throw std::runtime_error("cannot create the DDS domain participant on domain " +
                                 std::to_string(impl.domainId));
    }
    // On failure the participant stays in impl and Release deletes it later.
    if (!IsOk(impl.type.register_type(impl.participant))) {
        throw std::runtime_error("cannot register the type " + impl.type.get_type_name());
    }
}

DdsSub::DdsSub(const std::string& qosFile, const std::string& qosProfile, uint32_t domainId,
               const std::string& name)
    : Dds(qosFile, qosProfile, domainId, name) {}

DdsSub::~DdsSub() = default;

void DdsSub::CreateSubscriber() {
    auto& impl = *m_impl;
    if (impl.participant == nullptr) {
        throw std::runtime_error(
            "the DDS domain participant must be created before the "
            "subscriber");
    }
    if (impl.subscriber != nullptr) {
        throw std::runtime_error("the DDS subscriber exists already");
    }
    dds::SubscriberQos qos = impl.participant->get_default_subscriber_qos();
    // As for the participant, a missing subscriber profile is not an error.
    impl.participant->get_subscriber_qos_from_profile(impl.qosProfile, qos);
    // Readers start disabled so that their listeners can be made ready first.
    qos.entity_factory().autoenable_created_entities = false;
    impl.subscriber = impl.participant->create_subscriber(qos);
    if (impl.subscriber == nullptr) {
        throw std::runtime_error("cannot create the DDS subscriber");
    }
    // Unlike the participant and subscriber profiles, the data_reader profile must exist; it is
    // read once and copied for each reader.
    if (!IsOk(impl.subscriber->get_datareader_qos_from_profile(impl.qosProfile, impl.readerQos))) {
        throw std::runtime_error("QoS profile '" + impl.qosProfile + "' not found in '" +
                                 impl.qosFile + "' (no data_reader profile of that name)");
    }
    // The payload is unbounded: a fully preallocated history keeps only samples up to the
    // size that the generated type support assumes and drops larger ones without a word.
    auto& memoryPolicy = impl.readerQos.endpoint().history_memory_policy;
    if (memoryPolicy == DdsMemoryPolicy::PREALLOCATED_MEMORY_MODE) {
        memoryPolicy = DdsMemoryPolicy::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    }
}

// Every name is checked before any topic or reader is made. If a creation fails midway, the
// readers already made stay in impl.readers and are deleted by DestroyAllDataReaders or Release.
void DdsSub::CreateManyDataReaders(const std::vector<DdsReaderParams>& readers) {
    auto& impl = *m_impl;
    if (impl.subscriber == nullptr) {
        throw std::runtime_error("the DDS subscriber must be created before the data readers");
    }
    // All or none: a reader on a name too long would never match and never say so.
    for (const auto& params : readers) {
        CheckTopicName(params.topicName);
    }
    for (const auto& params : readers) {
        dds::Topic* topic = impl.TopicNamed(params.topicName);
        // A copy, so that a multicast locator is added to this reader only.
        dds::DataReaderQos qos = impl.readerQos;
        if (!params.multicastAddress.empty()) {
            qos.endpoint().multicast_locator_list.push_back(MulticastLocator(
                params.multicastAddress, impl.domainId, impl.participant->get_qos()));
        }
        // Made before the reader so that its pointer can be given to create_datareader; if
        // creation fails it is freed, since no reader holds it.
        auto listener = std::make_unique<GuardedListener>(params.listener);
        dds::DataReader* reader = impl.subscriber->create_datareader(topic, qos, listener.get());
        if (reader == nullptr) {
            throw std::runtime_error("cannot create the DDS data reader on topic '" +
                                     params.topicName + "'");
        }
        // Recorded only after creation succeeds, so every entry has a reader and a listener.
        impl.readers.push_back({params.topicName, reader, std::move(listener)});
    }
}

void DdsSub::EnableAllDataReaders() {
    for (auto& entry : m_impl->readers) {
        // Stops at the first failure; readers before it stay enabled.
        const auto code = entry.reader->enable();
        if (!IsOk(code)) {
            throw std::runtime_error("cannot enable the DDS data reader on topic '" +
                                     entry.topicName +
                                     "': " + RetcodeToString(ReturnCodeValue(code)));
        }
    }
}

void DdsSub::DestroyAllDataReaders() {
    // Without a subscriber no reader can exist.
    if (m_impl->subscriber == nullptr) {
        return;
    }
    // Every reader is tried before the refused ones are reported, together.
    const std::string refused = m_impl->DestroyReaders();
    if (!refused.empty()) {
        throw std::runtime_error("cannot delete the DDS data readers on topic(s) " + refused);
    }
}

// Names each DDS return code listed; any other value gives its number after "unknown return code".
std::string RetcodeToString(int code) {
    using RC = DdsReturnCode;
    switch (code) {
        case RC::RETCODE_OK:
            return "RETCODE_OK";
        case RC::RETCODE_ERROR:
            return "RETCODE_ERROR";
        case RC::RETCODE_UNSUPPORTED:
            return "RETCODE_UNSUPPORTED";
        case RC::RETCODE_BAD_PARAMETER:
            return "RETCODE_BAD_PARAMETER";
        case RC::RETCODE_PRECONDITION_NOT_MET:
            return "RETCODE_PRECONDITION_NOT_MET";
        case RC::RETCODE_OUT_OF_RESOURCES:
            return "RETCODE_OUT_OF_RESOURCES";
        case RC::RETCODE_NOT_ENABLED:
            return "RETCODE_NOT_ENABLED";
        case RC::RETCODE_IMMUTABLE_POLICY:
            return "RETCODE_IMMUTABLE_POLICY";
        case RC::RETCODE_INCONSISTENT_POLICY:
            return "RETCODE_INCONSISTENT_POLICY";
        case RC::RETCODE_ALREADY_DELETED:
            return "RETCODE_ALREADY_DELETED";
        case RC::RETCODE_TIMEOUT:
            return "RETCODE_TIMEOUT";
        case RC::RETCODE_NO_DATA:
            return "RETCODE_NO_DATA";
        case RC::RETCODE_ILLEGAL_OPERATION:
            return "RETCODE_ILLEGAL_OPERATION";
        case RC::RETCODE_NOT_ALLOWED_BY_SECURITY:
            return "RETCODE_NOT_ALLOWED_BY_SECURITY";
        default:
            return "unknown return code " + std::to_string(code);
    }
}

}  // namespace zenka::componentFramework
