/*
 * Records, under one mutex, how many events were published and acknowledged, and which subscribers
 * left while owing events. Every change notifies one condition variable. A departure recorded by
 * MatchChanged waits in m_undecided until an acknowledgment covers it, its participant is reported
 * gone, or the verdict time passes. Only a drop recorded through ParticipantGone raises m_lost.
 * AwaitMatched and AwaitLost block on the condition variable.
 */
#include "DeliveryLedger.h"

#include <algorithm>

namespace zenka::componentFramework {

DeliveryLedger::DeliveryLedger(Clock::duration verdictTime) : m_verdictTime(verdictTime) {}

void DeliveryLedger::Published() {
    std::lock_guard lock(m_mutex);
    ++m_published;
}

void DeliveryLedger::Acknowledged(std::uint64_t upTo, Clock::time_point confirmedAt) {
    std::lock_guard lock(m_mutex);
    // Taking the maximum keeps a confirmation that arrives late, for fewer events, from lowering
    // the count.
    m_acknowledged = std::max(m_acknowledged, upTo);
    // A subscriber that went after the confirmation had acknowledged what it covers.
    std::erase_if(m_undecided, [&](Departure& departure) {
        // A subscriber that left after confirmedAt was still matched when the confirmation was
        // made, so it is covered too. For example, a departure at t=5 owing events 7..10 is
        // cleared by upTo 10 confirmed at t=4.
        if (departure.at > confirmedAt) {
            departure.acknowledged = std::max(departure.acknowledged, upTo);
        }
        return departure.acknowledged >= departure.published;
    });
    m_changed.notify_all();
}

void DeliveryLedger::MatchChanged(int current, int total, const DdsGuidPrefix& participant,
                                  Clock::time_point at) {
    std::lock_guard lock(m_mutex);
    // Departures whose verdict time has passed are settled first, so a stale one cannot be charged
    // to this participant later.
    DecideExpired(at);
    // A departure is recorded only when the count falls while events are unacknowledged. For
    // example, matched 2 going to 1 with 10 published and 7 acknowledged records one departure
    // owing 3.
    if (current < m_matched && m_acknowledged < m_published) {
        m_undecided.push_back({participant, m_published, m_acknowledged, at});
    }
    m_matched = current;
    m_everMatched = total;
    m_changed.notify_all();
}

void DeliveryLedger::ParticipantGone(const DdsGuidPrefix& participant, bool dropped) {
    std::lock_guard lock(m_mutex);
    // A reader it deleted long before was not unmatched by this call.
    DecideExpired(Clock::now());
    std::erase_if(m_undecided, [&](const Departure& departure) {
        if (departure.participant != participant) {
            return false;
        }
        if (dropped) {
            // m_lost keeps the largest shortfall of any one lost subscriber, not a sum. A goodbye
            // (dropped false) removes the departures without counting a loss.
            m_lost = std::max(m_lost, departure.published - departure.acknowledged);
        }
        return true;
    });
    m_changed.notify_all();
}

std::uint64_t DeliveryLedger::PublishedCount() const {
    std::lock_guard lock(m_mutex);
    return m_published;
}

int DeliveryLedger::Matched() const {
    std::lock_guard lock(m_mutex);
    return m_matched;
}

int DeliveryLedger::EverMatched() const {
    std::lock_guard lock(m_mutex);
    return m_everMatched;
}

std::uint64_t DeliveryLedger::Unacknowledged() const {
    std::lock_guard lock(m_mutex);
    return m_published - m_acknowledged;
}

int DeliveryLedger::AwaitMatched(int count, Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    // On timeout this still returns the current count, which may be below `count`.
    m_changed.wait_until(lock, deadline, [&] { return m_matched >= count; });
    return m_matched;
}

std::uint64_t DeliveryLedger::AwaitLost() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Each pass settles expired departures, then sleeps until the oldest one's verdict is due.
        // A notification may wake it sooner, so the loop checks again.
        DecideExpired(Clock::now());
        if (m_undecided.empty()) {
            return m_lost;
        }
        const auto oldest =
            std::min_element(m_undecided.begin(), m_undecided.end(),
                             [](const Departure& a, const Departure& b) { return a.at < b.at; });
        m_changed.wait_until(lock, oldest->at + m_verdictTime);
    }
}

// A departure its participant has not followed with a drop within the verdict time was a
// reader deleted by its own program.
void DeliveryLedger::DecideExpired(Clock::time_point now) {
    // Age alone decides here, and a departure removed this way is never counted as lost.
    std::erase_if(m_undecided,
                  [&](const Departure& departure) { return now - departure.at >= m_verdictTime; });
}

}  // namespace zenka::componentFramework
