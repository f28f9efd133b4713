#pragma once

// A type support for fastddsgen's generated types that no sample on the wire can break.
//
// The generated deserialize catches only fastcdr's NotEnoughMemoryException: any other error
// (BadParamException for a sample that starts ff ff ff ff, say) escapes into Fast DDS in the
// middle of a take and leaves the reader's loaned sample broken for good, so that every later
// take fails on it again. And where it does return false, Fast DDS 2.9 still hands the sample
// out of a loaned take as valid data, holding what the object held before (the previous
// sample's payload, a sample id half overwritten).
//
// SafeTypeSupport<PubSubType> decodes as PubSubType does, lets no exception out, returns
// false for a payload that does not decode and notes the failure for the thread that decodes,
// which is the thread that takes. What Fast DDS 2.9 then does with the sample:
//
//   - a loaned take (empty sequences) hands it out, valid_data set, content stale;
//   - a take into sequences of the caller's own, and take_next_sample, drop it and go on with
//     the next sample (take_next_sample returns that one, or RETCODE_NO_DATA).
//
// So after every take, on the same thread, the reader asks TakeDecodeFailures() (Dds.h):
//
//     dds::TypeSupport type{new SafeTypeSupport<AgnosticTopicPubSubType>()};
//
//     reader->take(data, infos);  // loaned
//     const DecodeFailures failures = TakeDecodeFailures();
//     for (i = 0; i < data.length(); ++i) {
//         if (!infos[i].valid_data) continue;
//         if (failures.Failed(&data[i])) { /* one error; nothing in it may be used */ continue; }
//         ...
//     }
//
//     for (;;) {  // one sample at a time
//         const bool taken = IsOk(reader->take_next_sample(&sample, &info));
//         const DecodeFailures failures = TakeDecodeFailures();
//         // failures.Count() samples were dropped: one error each
//         if (!taken) break;
//         if (info.valid_data && !failures.Failed(&sample)) { ... }
//     }

#include <fastdds/dds/topic/TopicDataType.hpp>

#include "zenka/componentFramework/Dds.h"

namespace zenka::componentFramework {

// Notes, for the calling thread, whether decoding into `sample` succeeded.
void RecordDecodeOutcome(const void* sample, bool decoded);

template <typename PubSubType>
class SafeTypeSupport final : public PubSubType {
public:
    bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override {
        bool decoded = false;
        try {
            decoded = PubSubType::deserialize(payload, data);
        } catch (...) {
            // Whatever the decoder throws: its object is left half written either way.
            decoded = false;
        }
        RecordDecodeOutcome(data, decoded);
        return decoded;
    }
};

}  // namespace zenka::componentFramework
