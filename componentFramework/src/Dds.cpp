#include "zenka/componentFramework/Dds.h"

#include <stdexcept>

namespace zenka::componentFramework {

struct Dds::Impl {};

Dds::Dds(const std::string&, const std::string&, uint32_t, const std::string&)
    : m_impl(std::make_unique<Impl>()) {}
Dds::~Dds() = default;
void Dds::SetInterfaceWhiteList(const std::vector<std::string>&) {}
void Dds::CreateParticipant() { throw std::runtime_error("DDS set-up not available yet"); }

DdsSub::DdsSub(const std::string& qosFile, const std::string& qosProfile, uint32_t domainId,
               const std::string& name)
    : Dds(qosFile, qosProfile, domainId, name) {}
DdsSub::~DdsSub() = default;
void DdsSub::CreateSubscriber() {}
void DdsSub::CreateManyDataReaders(const std::vector<DdsReaderParams>&) {}
void DdsSub::EnableAllDataReaders() {}
void DdsSub::DestroyAllDataReaders() {}

std::string RetcodeToString(int code) { return std::to_string(code); }

}  // namespace zenka::componentFramework
