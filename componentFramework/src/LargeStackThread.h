#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace zenka::componentFramework {

// A thread with a stack of a given size: std::thread always takes the system's default
// (8 MiB as a rule), too little for code that recurses as deep as its input nests.
// Only what the thread touches of its stack becomes resident memory.
class LargeStackThread {
public:
    // Starts `body` at once; throws std::system_error when the thread cannot be made. The
    // body belongs to the thread, so it may outlive this object.
    LargeStackThread(std::size_t stackBytes, std::function<void()> body);
    // Joins the thread; on the thread itself, lets it run to its end on its own instead.
    ~LargeStackThread();

    LargeStackThread(const LargeStackThread&) = delete;
    LargeStackThread& operator=(const LargeStackThread&) = delete;

private:
    static void* Run(void* body);

    pthread_t m_thread{};
};

}  // namespace zenka::componentFramework
