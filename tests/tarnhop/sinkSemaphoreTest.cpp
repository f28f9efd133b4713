/*
 * Tests three helpers of the sink wait. DecideSinkWait turns the elapsed time, the semaphore count
 * and the awaited count into the next step. OpenSinkSemaphore opens or creates a named POSIX
 * semaphore, or else writes why it cannot to the given stream and returns null. Pause must sleep
 * its whole duration even when signals interrupt it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "zenka/standaloneTools/Pause.h"
#include "zenka/standaloneTools/SinkSemaphore.h"

namespace zenka::standaloneTools {
namespace {

using namespace std::chrono_literals;
using Step = SinkWaitStep;

TEST(DecideSinkWait, OnlyAnEqualCountBeforeTheTimeOutEndsTheWait) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        int count;
        int awaited;
        Step expected;
    };
    // The wait is ready only when the count equals the awaited count and no more than 45 s have
    // passed. Past 45 s the result is TimedOut, whatever the count.
    const Case cases[] = {
        {10ms, 0, 1, Step::KeepPolling},   {10ms, 1, 1, Step::SinksReady},
        {10ms, 3, 2, Step::KeepPolling},  // left above N by earlier runs: never read as N
        {10ms, 0, -1, Step::KeepPolling},  {44'995ms, 2, 2, Step::SinksReady},
        {45s, 2, 2, Step::SinksReady},  // 45 s exactly is not yet a time-out
        {45s + 1ns, 2, 2, Step::TimedOut}, {45s + 1ns, 0, 2, Step::TimedOut},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideSinkWait(c.elapsed, c.count, c.awaited), c.expected)
            << c.elapsed.count() << " ns, count " << c.count << ", awaited " << c.awaited;
    }
}

TEST(OpenSinkSemaphore, NamesTheSemaphoreAndTheReasonOfAFailure) {
    const std::string tooLong = SinkSemaphoreName(std::string(300, 'x'));
    const std::pair<std::string, std::string> cases[] = {
        {"/Sem_a/b", "cannot open sink semaphore /Sem_a/b: Invalid argument\n"},
        // glibc refuses a name beyond NAME_MAX as invalid rather than too long.
        {tooLong, "cannot open sink semaphore " + tooLong + ": Invalid argument\n"},
    };
    for (const auto& [name, message] : cases) {
        std::ostringstream err;
        EXPECT_EQ(OpenSinkSemaphore(name, err), nullptr);
        EXPECT_EQ(err.str(), message);
    }
}

TEST(OpenSinkSemaphore, RefusesAFileInItsPlaceThatIsNotASemaphore) {
    // The process id in the name keeps concurrent test processes apart.
    const std::string name = SinkSemaphoreName("notASemaphore_" + std::to_string(getpid()));
    const std::string file = SemaphoreFile(name);
    const auto refused = "cannot open sink semaphore " + name + ": not a semaphore\n";
    // Empty and too small files, as any user could leave them, and a pipe.
    const std::function<void()> makers[] = {
        [&] { close(open(file.c_str(), O_CREAT | O_WRONLY, 0666)); },
        [&] {
            const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0666);
            ASSERT_EQ(write(fd, "0123456789", 10), 10);
            close(fd);
        },
        [&] { mkfifo(file.c_str(), 0666); },
    };
    for (const auto& make : makers) {
        // Each maker starts from a free path, so every kind of file is tested on its own.
        unlink(file.c_str());
        make();
        std::ostringstream err;
        EXPECT_EQ(OpenSinkSemaphore(name, err), nullptr);
        EXPECT_EQ(err.str(), refused);
    }
    unlink(file.c_str());
    std::ostringstream err;
    // With the path free again, the semaphore is created. One post gives a count of 1, so the new
    // semaphore started at 0.
    sem_t* made = OpenSinkSemaphore(name, err);
    ASSERT_NE(made, nullptr) << err.str();
    int count = -1;
    sem_post(made);
    EXPECT_EQ(sem_getvalue(made, &count), 0);
    EXPECT_EQ(count, 1);
    sem_close(made);
    // Removes the name, so a later run creates the semaphore afresh.
    sem_unlink(name.c_str());
}

// Atomic because the signal handler writes it while the test thread reads it.
std::atomic<int> g_signalsCaught{0};

TEST(Pause, SleepsOnForTheRemainingTimeAfterASignal) {
    struct sigaction action {};
    action.sa_handler = [](int) { g_signalsCaught.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the signal cuts nanosleep short
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // pthread_kill aims the signal at this thread, the one inside Pause, and not at whichever
    // thread the process would pick.
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(20ms);
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    Pause(150ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Joined before the previous handler comes back, so no SIGUSR1 can arrive under the previous
    // handler, whose default action would end the process.
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GE(g_signalsCaught.load(), 1);
    // Signals come at about 20, 40 and 60 ms, all inside the 150 ms. An elapsed time of at least
    // 150 ms shows that Pause slept on for the remaining time after each one.
    EXPECT_GE(elapsed, 150ms);
}

}  // namespace
}  // namespace zenka::standaloneTools
