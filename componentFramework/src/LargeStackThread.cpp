#include "LargeStackThread.h"

#include <system_error>
#include <utility>

namespace zenka::componentFramework {

LargeStackThread::LargeStackThread(std::size_t stackBytes, std::function<void()> body)
    : m_body(std::move(body)) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stackBytes);
    if (error == 0) {
        error = pthread_create(&m_thread, &attributes, &LargeStackThread::Run, this);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    }
}

LargeStackThread::~LargeStackThread() {
    pthread_join(m_thread, nullptr);
}

void* LargeStackThread::Run(void* self) {
    static_cast<LargeStackThread*>(self)->m_body();
    return nullptr;
}

}  // namespace zenka::componentFramework
