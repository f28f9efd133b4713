/*
 * Starts a pthread with a chosen stack size and gives it a heap copy of the body; the entry
 * function takes ownership and frees it when the body returns. The destructor joins the thread, or
 * detaches it when the thread destroys its own object.
 */
#include "LargeStackThread.h"

#include <memory>
#include <system_error>
#include <utility>

namespace zenka::componentFramework {

LargeStackThread::LargeStackThread(std::size_t stackBytes, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stackBytes);
    if (error == 0) {
        error = pthread_create(&m_thread, &attributes, &LargeStackThread::Run, owned.get());
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    }
    // Released only once pthread_create has succeeded; on failure the unique_ptr still frees the
    // body as the exception leaves.
    static_cast<void>(owned.release());  // the thread's now
}

LargeStackThread::~LargeStackThread() {
    // A thread cannot join itself, so that case is detached instead.
    if (pthread_equal(pthread_self(), m_thread) != 0) {
        pthread_detach(m_thread);
        return;
    }
    pthread_join(m_thread, nullptr);
}

void* LargeStackThread::Run(void* body) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

}  // namespace zenka::componentFramework
