#pragma once

// DDS set-up classes: a domain participant, a subscriber and data readers of the generic
// topic type, configured from a QoS profile of an XML file.

#include <cstddef>
#include <cstdint>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zenka::componentFramework {

struct DdsReaderParams {
    std::string topicName;
    std::shared_ptr<eprosima::fastdds::dds::DataReaderListener> listener;
    // Multicast address the reader receives on; empty for none.
    std::string multicastAddress;
};

class Dds {
public:
    inline static const std::string DEFAULT_QOS_PROFILE = "Zenka_Default_Profile";
    inline static const std::string TELEM_DP_QOS_FILE = "telemDataPathDdsQos.xml";

    // Every failure of these classes is thrown as a std::runtime_error with a clear text.
    Dds(const std::string& qosFile, const std::string& qosProfile, uint32_t domainId,
        const std::string& name);
    virtual ~Dds();

    Dds(const Dds&) = delete;
    Dds& operator=(const Dds&) = delete;

    // Restricts the participant to these interfaces (names such as "lo" or IPv4
    // addresses); call before CreateParticipant().
    void SetInterfaceWhiteList(const std::vector<std::string>& interfaces);
    void CreateParticipant();

protected:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class DdsSub : public Dds {
public:
    DdsSub(const std::string& qosFile, const std::string& qosProfile, uint32_t domainId,
           const std::string& name);
    ~DdsSub() override;

    void CreateSubscriber();
    // One disabled data reader of AgnosticTopic per element, with its listener.
    void CreateManyDataReaders(const std::vector<DdsReaderParams>& readers);
    void EnableAllDataReaders();
    // Waits for the listener callbacks in progress and deletes the readers: once this
    // returns, no listener callback runs. Not to be called from a listener callback.
    void DestroyAllDataReaders();
};

// A Fast DDS return code as the name of its enumerator.
std::string RetcodeToString(int code);

// The samples that did not decode in the takes made on one thread. The readers of these
// classes decode each sample in the take, on the thread that takes; a loaned take hands a
// sample that does not decode out all the same, as valid data whose content is stale, and a
// take into the caller's own samples drops it. After every take, on the same thread and
// before anything reads the samples, a listener calls TakeDecodeFailures() and skips each
// sample that Failed() names.
class DecodeFailures {
public:
    DecodeFailures() = default;
    DecodeFailures(std::size_t count, std::vector<const void*> failedSamples)
        : m_count(count), m_failedSamples(std::move(failedSamples)) {}

    // How many samples did not decode, whether handed out or dropped.
    std::size_t Count() const { return m_count; }
    // Whether `sample`, as the take handed it out, is one that did not decode.
    bool Failed(const void* sample) const;

private:
    std::size_t m_count = 0;
    std::vector<const void*> m_failedSamples;
};

// The decoding failures on the calling thread since its last call; they are forgotten.
DecodeFailures TakeDecodeFailures();

}  // namespace zenka::componentFramework
