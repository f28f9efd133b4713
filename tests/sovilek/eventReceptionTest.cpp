/*
 * Tests two parts of event reception: EventWaitTimedOut, which decides from the time since the
 * start and a time-out in milliseconds whether a wait has run out, and EventCallback, which
 * numbers each event, writes it as one line on standard output and keeps a copy in a vector it
 * shares with its caller. CapturedOutput redirects std::cout and std::cerr into strings for as
 * long as it lives, so the callback's lines can be compared exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "eventReception.h"

namespace zenka::standaloneTools {
namespace {

using namespace std::chrono_literals;

TEST(EventWaitTimedOut, CountsOnlyWholeMillisecondsStrictlyAboveTheTimeOut) {
    struct Case {
        std::chrono::nanoseconds sinceStart;
        std::uint32_t timeoutMs;
        bool expected;
    };
    const Case cases[] = {
        {50'900us, 50, false},
        {51ms, 50, true},
        {10ms, 9, true},  // below one poll period: the first pass always times out
        {10ms, 0, true},
        {10'999us, 10, false},
        {4'294'967'295ms, 4'294'967'295u, false},
        {4'294'967'296ms, 4'294'967'295u, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventWaitTimedOut(c.sinceStart, c.timeoutMs), c.expected)
            << c.sinceStart.count() << " ns, time-out " << c.timeoutMs << " ms";
    }
}

// Standard output and error of the code under test, for the life of the object.
class CapturedOutput {
public:
    // The previous buffers of std::cout and std::cerr are saved in m_out and m_err while the
    // string streams' buffers are put in their place.
    CapturedOutput()
        : m_out(std::cout.rdbuf(m_outText.rdbuf())), m_err(std::cerr.rdbuf(m_errText.rdbuf())) {}
    // Puts the saved buffers back. The destructor body runs before the members are destroyed, so
    // neither stream is left pointing at a destroyed buffer.
    ~CapturedOutput() {
        std::cout.rdbuf(m_out);
        std::cerr.rdbuf(m_err);
    }
    std::string Out() const { return m_outText.str(); }
    std::string Err() const { return m_errText.str(); }

private:
    // These are declared before m_out and m_err, so they are constructed before the initializers
    // hand their buffers to the standard streams.
    std::ostringstream m_outText;
    std::ostringstream m_errText;
    std::streambuf* m_out;
    std::streambuf* m_err;
};

TEST(EventCallback, WritesOneSortedCompactLinePerEventAndKeepsACopy) {
    std::mutex mutex;
    std::uint32_t counter = 0;
    std::vector<json> events;
    // The event service holds copies of the callable; they act on the same objects.
    const std::function<void(const json&)> callback = EventCallback{mutex, counter, events};
    const json first = json::parse(R"({"zeta": [1, -2, 18446744073709551615], "alpha": "Grüße"})");
    {
        CapturedOutput output;
        callback(first);
        callback(json(nullptr));
        // Keys come out sorted (alpha before zeta) and without blanks. The non-ASCII text is kept
        // as UTF-8, and 2^64 - 1 is printed as an unsigned number.
        EXPECT_EQ(output.Out(),
                  "callback: 1 {\"alpha\":\"Grüße\",\"zeta\":[1,-2,18446744073709551615]}\n"
                  "callback: 2 null\n");
        EXPECT_EQ(output.Err(), "");
    }
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(events, (std::vector<json>{first, json(nullptr)}));
}

TEST(EventCallback, AnUnrenderableEventEndsItsLineAndIsNeitherKeptNorCounted) {
    std::mutex mutex;
    std::uint32_t counter = 0;
    std::vector<json> events;
    const EventCallback callback{mutex, counter, events};
    {
        CapturedOutput output;
        callback(json(1));
        callback(json{{"text", "ok \xff"}});
        callback(json(3));
        // Event 2 holds the byte 0xff, which is invalid UTF-8. Its line starts with number 2 and
        // then ends empty, and the reason goes to standard error. The counter stays at 1, so the
        // next event reuses number 2.
        EXPECT_EQ(output.Out(), "callback: 1 1\ncallback: 2 \ncallback: 2 3\n");
        EXPECT_EQ(output.Err(),
                  "callback: event 2 not kept: [json.exception.type_error.316] invalid UTF-8 "
                  "byte at index 3: 0xFF\n");
    }
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(events, (std::vector<json>{json(1), json(3)}));
    // The mutex must be free again after the failed event.
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace
}  // namespace zenka::standaloneTools
