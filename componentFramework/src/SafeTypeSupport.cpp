#include "SafeTypeSupport.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zenka::componentFramework {

namespace {

// Failures on this thread since its last TakeDecodeFailures(), and the objects whose last
// decoding failed. A success forgets its object: Fast DDS then reused it for a later sample
// and dropped the one that failed, which still counts.
thread_local std::size_t t_failureCount = 0;
thread_local std::vector<const void*> t_failedSamples;

}  // namespace

void RecordDecodeOutcome(const void* sample, bool decoded) {
    const auto found = std::find(t_failedSamples.begin(), t_failedSamples.end(), sample);
    if (decoded) {
        if (found != t_failedSamples.end()) {
            t_failedSamples.erase(found);
        }
        return;
    }
    ++t_failureCount;
    if (found == t_failedSamples.end()) {
        t_failedSamples.push_back(sample);
    }
}

DecodeFailures TakeDecodeFailures() {
    return DecodeFailures(std::exchange(t_failureCount, 0), std::exchange(t_failedSamples, {}));
}

bool DecodeFailures::Failed(const void* sample) const {
    return std::find(m_failedSamples.begin(), m_failedSamples.end(), sample) !=
           m_failedSamples.end();
}

}  // namespace zenka::componentFramework
