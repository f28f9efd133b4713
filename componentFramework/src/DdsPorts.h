#pragma once

// The UDP ports that Fast DDS derives from a domain id, and the domain ids it can use.

#include <cstdint>
#include <optional>

#include "FastDdsCompat.h"

namespace zenka::componentFramework {

// The highest domain id whose ports all fit in 16 bits with these port settings, for a
// participant of this id (negative: Fast DDS picks one, the first in a process being 0);
// none when no domain id fits.
std::optional<uint32_t> HighestDomainId(const DdsPortParameters& port, int32_t participantId);

// Throws std::runtime_error for a domain id above HighestDomainId. Fast DDS does its port
// arithmetic in 32 bits: past 65535 it ends the process inside create_participant, and a
// domain id whose arithmetic wraps joins the ports of another domain without a word.
void CheckDomainId(uint32_t domainId, const DdsPortParameters& port, int32_t participantId);

}  // namespace zenka::componentFramework
