#include "ReaderThread.h"

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include <pthread.h>

Q_LOGGING_CATEGORY(lcReaders, "quorlan.readers", QtWarningMsg)

namespace {
// How long the end of a reader's thread waits for the call it is running.
constexpr auto RunningCallGrace = std::chrono::seconds(2);
} // namespace

struct TReaderThread::State
{
    std::string name;
    int maxWaiting = 0;
    std::mutex mutex;
    std::condition_variable wake; // a call waits, or the end has come
    std::condition_variable idle; // the running call has ended
    std::deque<std::function<void()>> waiting;
    bool running = false;
    bool stop = false;
};

TReaderThread::TReaderThread(const char *name, int maxWaiting) : m_state(std::make_shared<State>())
{
    m_state->name = name;
    m_state->maxWaiting = maxWaiting;
    // The thread holds the state itself, so that a call hanging past the end still finds it.
    m_thread = std::thread(&TReaderThread::Run, m_state);
}

TReaderThread::~TReaderThread()
{
    std::deque<std::function<void()>> dropped;
    bool ended = false;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->stop = true;
        dropped.swap(m_state->waiting);
        m_state->wake.notify_all();
        ended = m_state->idle.wait_for(lock, RunningCallGrace, [this] { return !m_state->running; });
    }
    dropped.clear();
    if (ended) {
        m_thread.join();
    } else {
        qCWarning(lcReaders, "a call of reader %s does not end; it is left to end on its own",
                  m_state->name.c_str());
        m_thread.detach();
    }
}

bool TReaderThread::tryPost(std::function<void()> call)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->stop || int(m_state->waiting.size()) >= m_state->maxWaiting)
        return false;
    m_state->waiting.push_back(std::move(call));
    m_state->wake.notify_one();
    return true;
}

void TReaderThread::Run(const std::shared_ptr<State> &state)
{
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stop || !state->waiting.empty(); });
        if (state->stop)
            return;
        std::function<void()> call = std::move(state->waiting.front());
        state->waiting.pop_front();
        state->running = true;
        lock.unlock();
        try {
            call();
        } catch (const std::exception &e) {
            qCWarning(lcReaders, "a call of reader %s raised: %s", state->name.c_str(), e.what());
        } catch (...) {
            qCWarning(lcReaders, "a call of reader %s raised an unknown exception", state->name.c_str());
        }
        call = nullptr; // what the call holds goes on this thread, before the next call
        lock.lock();
        state->running = false;
        state->idle.notify_all();
    }
}
