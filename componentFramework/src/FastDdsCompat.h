#pragma once

// The names that differ between Fast DDS 2.x, which this build uses, and Fast DDS 3.x, in one
// place for the DDS set-up classes and the event service.

#include <fastdds/rtps/common/Locator.h>
#include <fastdds/rtps/common/PortParameters.h>
#include <fastdds/rtps/common/Time_t.h>
#include <fastdds/rtps/resources/ResourceManagement.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/types/TypesBase.h>
#include <fastrtps/utils/IPLocator.h>

#include <string>
#include <vector>

namespace zenka::componentFramework {

using DdsReturnCode = eprosima::fastrtps::types::ReturnCode_t;
using DdsDuration = eprosima::fastrtps::Duration_t;
using DdsMemoryPolicy = eprosima::fastrtps::rtps::MemoryManagementPolicy_t;
using DdsLocator = eprosima::fastrtps::rtps::Locator_t;
using DdsIPLocator = eprosima::fastrtps::rtps::IPLocator;
using DdsPortParameters = eprosima::fastrtps::rtps::PortParameters;
using DdsUDPv4TransportDescriptor = eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using DdsSharedMemTransportDescriptor = eprosima::fastdds::rtps::SharedMemTransportDescriptor;

inline constexpr DdsMemoryPolicy DDS_PREALLOCATED = DdsMemoryPolicy::PREALLOCATED_MEMORY_MODE;
inline constexpr DdsMemoryPolicy DDS_PREALLOCATED_WITH_REALLOC =
    DdsMemoryPolicy::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
inline constexpr DdsMemoryPolicy DDS_DYNAMIC_RESERVE = DdsMemoryPolicy::DYNAMIC_RESERVE_MEMORY_MODE;

inline bool IsOk(const DdsReturnCode& code) { return code == DdsReturnCode::RETCODE_OK; }

// The numeric value of a return code, as RetcodeToString takes it.
inline int ReturnCodeValue(const DdsReturnCode& code) { return static_cast<int>(code()); }

// The interfaces a UDP transport is restricted to (renamed interfaceAllowlist in 3.x).
inline std::vector<std::string>& InterfaceAllowList(DdsUDPv4TransportDescriptor& descriptor) {
    return descriptor.interfaceWhiteList;
}

}  // namespace zenka::componentFramework
