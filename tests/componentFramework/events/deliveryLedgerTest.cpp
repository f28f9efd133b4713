// A publisher's ledger of its subscribers, driven without DDS through the interleavings of
// match, discovery and acknowledgment events that a publisher sees.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "DeliveryLedger.h"

namespace {

using namespace std::chrono_literals;
using zenka::componentFramework::DdsGuidPrefix;
using zenka::componentFramework::DeliveryLedger;
using Clock = DeliveryLedger::Clock;

DdsGuidPrefix Participant(std::uint8_t id) {
    DdsGuidPrefix prefix;
    prefix.value[11] = id;
    return prefix;
}

const DdsGuidPrefix subscriber = Participant(1);
const DdsGuidPrefix other = Participant(2);

// A ledger with `published` events and one subscriber matched.
struct Ledger : DeliveryLedger {
    explicit Ledger(int published, Clock::duration verdict = 2s) : DeliveryLedger(verdict) {
        MatchChanged(1, 1, subscriber, Clock::now());
        for (int i = 0; i < published; ++i) {
            Published();
        }
    }
    void Unmatched(Clock::time_point at = Clock::now()) { MatchChanged(0, 1, subscriber, at); }
};

TEST(DeliveryLedger, ASubscriberLostOwingEventsIsJudgedByWhatItsParticipantDoesRightAfter) {
    const auto now = Clock::now();
    struct Case {
        std::string what;
        std::uint64_t acknowledged;  // confirmed before it went
        Clock::time_point departed;  // when its reader was unmatched
        DdsGuidPrefix gone;          // the participant then reported gone
        bool dropped;                // its lease ran out, rather than goodbye
        std::uint64_t lost;
    };
    const Case cases[] = {
        {"dropped in the same call as unmatched", 4, now, subscriber, true, 6},
        {"said goodbye", 4, now, subscriber, false, 0},
        {"another participant dropped", 4, now, other, true, 0},
        {"reader deleted cleanly, killed long after", 4, now - 30s, subscriber, true, 0},
        {"had acknowledged everything", 10, now, subscriber, true, 0},
    };
    for (const Case& c : cases) {
        // Far longer than the few instructions between the two events of one call.
        Ledger ledger(10, 1s);
        ledger.Acknowledged(c.acknowledged, now - 1h);
        ledger.Unmatched(c.departed);
        ledger.ParticipantGone(c.gone, c.dropped);
        EXPECT_EQ(ledger.AwaitLost(), c.lost) << c.what;
    }
}

TEST(DeliveryLedger, AStaleConfirmationNeverTakesBackALaterOne) {
    // The watch read 3 events published, asked the writer and stores its yes only after a
    // Flush has stored 10; the subscriber's lease then runs out.
    Ledger ledger(10);
    ledger.Acknowledged(10, Clock::now());
    ledger.Acknowledged(3, Clock::now());
    EXPECT_EQ(ledger.Unacknowledged(), 0u);
    ledger.Unmatched();
    ledger.ParticipantGone(subscriber, true);
    EXPECT_EQ(ledger.AwaitLost(), 0u);
}

TEST(DeliveryLedger, AConfirmationCoversOnlySubscribersThatWentAfterIt) {
    const auto before = Clock::now() - 1s;
    const auto after = Clock::now() + 1s;
    for (const auto& [confirmedAt, lost] : {std::pair{before, 0u}, std::pair{after, 10u}}) {
        Ledger ledger(10);
        ledger.Unmatched();
        ledger.Acknowledged(10, confirmedAt);
        ledger.ParticipantGone(subscriber, true);
        EXPECT_EQ(ledger.AwaitLost(), lost);
    }
}

TEST(DeliveryLedger, ALossStands) {
    Ledger ledger(10);
    ledger.Unmatched();
    ledger.ParticipantGone(subscriber, true);
    ledger.MatchChanged(1, 2, other, Clock::now());
    ledger.Acknowledged(10, Clock::now());
    EXPECT_EQ(ledger.AwaitLost(), 10u);
    EXPECT_EQ(ledger.AwaitLost(), 10u);
}

TEST(DeliveryLedger, AwaitLostWaitsForTheVerdictAndWakesOnADrop) {
    {
        // No drop follows: after the verdict time the reader counts as deleted cleanly.
        Ledger ledger(10, 200ms);
        const auto start = Clock::now();
        ledger.Unmatched();
        EXPECT_EQ(ledger.AwaitLost(), 0u);
        EXPECT_GE(Clock::now() - start, 200ms);
    }
    {
        // The drop comes from the library's thread while the publisher waits; a verdict time
        // far longer than any test shows that the drop, not the time, ended the wait.
        Ledger ledger(10, 1h);
        ledger.Unmatched();
        std::thread library([&ledger] {
            std::this_thread::sleep_for(50ms);
            ledger.ParticipantGone(subscriber, true);
        });
        EXPECT_EQ(ledger.AwaitLost(), 10u);
        library.join();
    }
}

TEST(DeliveryLedger, AwaitMatchedWakesOnAMatchAndGivesUpAtTheDeadline) {
    DeliveryLedger ledger(2s);
    std::thread library([&ledger] {
        std::this_thread::sleep_for(50ms);
        ledger.MatchChanged(1, 1, subscriber, Clock::now());
        ledger.MatchChanged(2, 2, other, Clock::now());
    });
    EXPECT_EQ(ledger.AwaitMatched(2, Clock::now() + 1h), 2);
    library.join();
    EXPECT_EQ(ledger.AwaitMatched(3, Clock::now() + 50ms), 2);
}

}  // namespace
