#pragma once

// DDS set-up classes: a domain participant, a subscriber and data readers of the generic
// topic type, configured from a QoS profile of an XML file.

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include <cstdint>
#include <memory>
#include <string>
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

}  // namespace zenka::componentFramework
