#pragma once

// What a publisher knows of its subscribers: how many are matched, which events every one of
// them has acknowledged, and which went away owing some. Fed by the writer's match events,
// the participant's discovery events and the publisher's questions to its writer, on
// whichever threads those come; one lock for all of it, so that no interleaving of them can
// leave it contradicting itself.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "FastDdsCompat.h"

namespace zenka::componentFramework {

class DeliveryLedger {
public:
    using Clock = std::chrono::steady_clock;

    // A subscriber that went away owing acknowledgments is judged by what its participant
    // does within `verdictTime`: dropped (no longer heard of) means lost; anything else means
    // it deleted its reader, and so said it was done.
    explicit DeliveryLedger(Clock::duration verdictTime);

    // One more event handed to the writer.
    void Published();
    // The writer has confirmed, at `confirmedAt`, that every subscriber matched then has
    // acknowledged the first `upTo` events. A confirmation never takes back a later one.
    void Acknowledged(std::uint64_t upTo, Clock::time_point confirmedAt);

    // The writer's match status changed: `current` readers matched now, `total` ever. When
    // one fewer, `participant` is that of the reader that went.
    void MatchChanged(int current, int total, const DdsGuidPrefix& participant,
                      Clock::time_point at);
    // A participant is gone from the domain: `dropped` when its lease ran out, otherwise it
    // said goodbye. The library unmatches its readers just before it says so, in the same call.
    void ParticipantGone(const DdsGuidPrefix& participant, bool dropped);

    std::uint64_t PublishedCount() const;
    int Matched() const;
    int EverMatched() const;
    // Events not known to be acknowledged by every subscriber.
    std::uint64_t Unacknowledged() const;

    // Waits until at least `count` readers are matched, or `deadline`; returns how many are.
    int AwaitMatched(int count, Clock::time_point deadline);
    // Waits until every subscriber that went away owing events has its verdict (at most the
    // verdict time), then returns the most events that one lost may have missed: 0 when none
    // was lost.
    std::uint64_t AwaitLost();

private:
    struct Departure {
        DdsGuidPrefix participant;
        std::uint64_t published;     // events handed to the writer when it went
        std::uint64_t acknowledged;  // of those, known acknowledged by it
        Clock::time_point at;
    };

    void DecideExpired(Clock::time_point now);

    const Clock::duration m_verdictTime;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_published = 0;
    std::uint64_t m_acknowledged = 0;
    int m_matched = 0;
    int m_everMatched = 0;
    std::vector<Departure> m_undecided;
    std::uint64_t m_lost = 0;  // the most events one lost subscriber may have missed
};

}  // namespace zenka::componentFramework
