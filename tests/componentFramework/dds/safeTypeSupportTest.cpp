// The type support that no sample on the wire can break, on serialized samples as a writer
// sends them: what decodes, what does not, and what a reader is told afterwards.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "AgnosticTopicPubSubTypes.h"
#include "JsonEventPubSubTypes.h"
#include "RawSamples.h"
#include "SafeTypeSupport.h"

using namespace zenka::componentFramework;
using eprosima::fastrtps::rtps::SerializedPayload_t;
using zenka::testTools::AgnosticSampleHex;
using zenka::testTools::UNDECODABLE_SAMPLES;

namespace {

SerializedPayload_t Serialized(const std::string& hex) {
    const auto bytes = zenka::testTools::ParseHex(hex).value();
    SerializedPayload_t payload(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) {
        std::memcpy(payload.data, bytes.data(), bytes.size());
    }
    payload.length = static_cast<uint32_t>(bytes.size());
    return payload;
}

// Decoded into an object that holds an earlier sample, as a reused loan does.
template <typename PubSubType, typename Sample>
bool Decode(const std::string& hex, Sample& sample) {
    SafeTypeSupport<PubSubType> type;
    SerializedPayload_t payload = Serialized(hex);
    return type.deserialize(&payload, &sample);
}

}  // namespace

TEST(DdsSafeTypeSupport, AgnosticTopicThatDoesNotDecodeIsRefusedAndNamed) {
    TakeDecodeFailures();
    for (const std::string& hex : UNDECODABLE_SAMPLES) {
        SCOPED_TRACE(hex);
        AgnosticTopic sample;
        sample.sample_id(3);
        bool decoded = true;
        EXPECT_NO_THROW(decoded = (Decode<AgnosticTopicPubSubType>(hex, sample)));
        EXPECT_FALSE(decoded);
        const DecodeFailures failures = TakeDecodeFailures();
        EXPECT_EQ(failures.Count(), 1u);
        EXPECT_TRUE(failures.Failed(&sample));
        EXPECT_EQ(TakeDecodeFailures().Count(), 0u) << "told once";
    }
    // Why it is needed: the generated code lets the encapsulation error out.
    AgnosticTopicPubSubType generated;
    SerializedPayload_t payload = Serialized(UNDECODABLE_SAMPLES[0]);
    AgnosticTopic sample;
    EXPECT_ANY_THROW(generated.deserialize(&payload, &sample));
}

TEST(DdsSafeTypeSupport, AgnosticTopicThatDecodesIsUnchanged) {
    TakeDecodeFailures();
    AgnosticTopic sample;
    // Little- and big-endian encapsulations; an empty payload.
    EXPECT_TRUE((Decode<AgnosticTopicPubSubType>(AgnosticSampleHex(7, {10, 11, 12}), sample)));
    EXPECT_EQ(sample.sample_id(), 7u);
    EXPECT_EQ(sample.payload(), (std::vector<uint8_t>{10, 11, 12}));
    EXPECT_TRUE((Decode<AgnosticTopicPubSubType>("00 00 00 00 00 00 00 09 00 00 00 00", sample)));
    EXPECT_EQ(sample.sample_id(), 9u);
    EXPECT_TRUE(sample.payload().empty());
    EXPECT_EQ(TakeDecodeFailures().Count(), 0u);
}

TEST(DdsSafeTypeSupport, JsonEventThatDoesNotDecodeIsRefusedAndNamed) {
    TakeDecodeFailures();
    JsonEvent event;
    EXPECT_TRUE((Decode<JsonEventPubSubType>("00 01 00 00 02 00 00 00 a0 f6", event)));
    EXPECT_EQ(event.cbor(), (std::vector<uint8_t>{0xa0, 0xf6}));
    for (const std::string& hex : UNDECODABLE_SAMPLES) {
        SCOPED_TRACE(hex);
        EXPECT_FALSE((Decode<JsonEventPubSubType>(hex, event)));
        EXPECT_TRUE(TakeDecodeFailures().Failed(&event));
    }
}

TEST(DdsSafeTypeSupport, ASampleDroppedForALaterOneInTheSameObjectStillCounts) {
    // take_next_sample decodes the next sample into the object that failed.
    TakeDecodeFailures();
    AgnosticTopic sample;
    AgnosticTopic other;
    EXPECT_FALSE((Decode<AgnosticTopicPubSubType>(UNDECODABLE_SAMPLES[0], sample)));
    EXPECT_FALSE((Decode<AgnosticTopicPubSubType>(UNDECODABLE_SAMPLES[1], other)));
    EXPECT_TRUE((Decode<AgnosticTopicPubSubType>(AgnosticSampleHex(5, {}), sample)));
    const DecodeFailures failures = TakeDecodeFailures();
    EXPECT_EQ(failures.Count(), 2u);
    EXPECT_FALSE(failures.Failed(&sample));
    EXPECT_TRUE(failures.Failed(&other));
}

TEST(DdsSafeTypeSupport, FailuresBelongToTheThreadThatDecodes) {
    TakeDecodeFailures();
    AgnosticTopic sample;
    std::thread([&] {
        EXPECT_FALSE((Decode<AgnosticTopicPubSubType>(UNDECODABLE_SAMPLES[0], sample)));
    }).join();
    EXPECT_EQ(TakeDecodeFailures().Count(), 0u);
}
