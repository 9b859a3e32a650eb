#pragma once
// One thread of its own for the calls of one reader. Every call of the reader runs on it, one after the
// other, whatever thread asks: vendor libraries expect the same thread for every call, and a call that
// hangs in its library holds up only the callers of that reader. At most maxWaiting calls wait for
// it; a further one is refused at once, so a hanging reader never gathers an endless line.

#include <functional>
#include <memory>
#include <thread>

class TReaderThread
{
public:
    // name: the thread's name as the system shows it (at most 15 characters).
    TReaderThread(const char *name, int maxWaiting);
    // Drops the calls still waiting and gives the running one a moment to end. One that hangs in its
    // library is left to end on its own (with whatever it holds); the thread ends after it.
    ~TReaderThread();
    TReaderThread(const TReaderThread &) = delete;
    TReaderThread &operator=(const TReaderThread &) = delete;

    // Queues a call; false, with nothing queued, when maxWaiting calls wait already.
    bool tryPost(std::function<void()> call);

private:
    struct State;
    static void Run(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
