#pragma once

// The names that differ between Fast DDS 2.x, which this build uses, and Fast DDS 3.x, in one
// place for the DDS set-up classes and the event service.

#include <fastdds/rtps/common/Guid.h>
#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/Locator.h>
#include <fastdds/rtps/common/PortParameters.h>
#include <fastdds/rtps/common/Time_t.h>
#include <fastdds/rtps/participant/ParticipantDiscoveryInfo.h>
#include <fastdds/rtps/reader/ReaderDiscoveryInfo.h>
#include <fastdds/rtps/resources/ResourceManagement.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastdds/rtps/writer/WriterDiscoveryInfo.h>
#include <fastrtps/types/TypesBase.h>
#include <fastrtps/utils/IPLocator.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zenka::componentFramework {

using DdsReturnCode = eprosima::fastrtps::types::ReturnCode_t;
using DdsDuration = eprosima::fastrtps::Duration_t;
using DdsMemoryPolicy = eprosima::fastrtps::rtps::MemoryManagementPolicy_t;
using DdsLocator = eprosima::fastrtps::rtps::Locator_t;
using DdsIPLocator = eprosima::fastrtps::rtps::IPLocator;
using DdsGuid = eprosima::fastrtps::rtps::GUID_t;
using DdsGuidPrefix = eprosima::fastrtps::rtps::GuidPrefix_t;
using DdsInstanceHandle = eprosima::fastrtps::rtps::InstanceHandle_t;
// What discovery tells a participant's listener (3.x passes the status apart).
using DdsParticipantDiscoveryInfo = eprosima::fastrtps::rtps::ParticipantDiscoveryInfo;
using DdsReaderDiscoveryInfo = eprosima::fastrtps::rtps::ReaderDiscoveryInfo;
using DdsWriterDiscoveryInfo = eprosima::fastrtps::rtps::WriterDiscoveryInfo;
using DdsPortParameters = eprosima::fastrtps::rtps::PortParameters;
using DdsUDPv4TransportDescriptor = eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using DdsSharedMemTransportDescriptor = eprosima::fastdds::rtps::SharedMemTransportDescriptor;

inline constexpr DdsMemoryPolicy DDS_PREALLOCATED = DdsMemoryPolicy::PREALLOCATED_MEMORY_MODE;
inline constexpr DdsMemoryPolicy DDS_PREALLOCATED_WITH_REALLOC =
    DdsMemoryPolicy::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
inline constexpr DdsMemoryPolicy DDS_DYNAMIC_RESERVE = DdsMemoryPolicy::DYNAMIC_RESERVE_MEMORY_MODE;

// The GUID of the entity an instance handle stands for.
inline DdsGuid GuidOfHandle(const DdsInstanceHandle& handle) {
    return eprosima::fastrtps::rtps::iHandle2GUID(handle);
}

// A DDS duration of the same length.
inline DdsDuration ToDdsDuration(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return DdsDuration(static_cast<std::int32_t>(seconds.count()),
                       static_cast<std::uint32_t>((duration - seconds).count()));
}

inline bool IsOk(const DdsReturnCode& code) {
    return code == DdsReturnCode::RETCODE_OK;
}

// The numeric value of a return code, as RetcodeToString takes it.
inline int ReturnCodeValue(const DdsReturnCode& code) {
    return static_cast<int>(code());
}

// The interfaces a UDP transport is restricted to (renamed interfaceAllowlist in 3.x).
inline std::vector<std::string>& InterfaceAllowList(DdsUDPv4TransportDescriptor& descriptor) {
    return descriptor.interfaceWhiteList;
}

}  // namespace zenka::componentFramework
