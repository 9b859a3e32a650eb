#pragma once
// The memory the command service may hold at once (MaxRequestsMemoryMB): one budget for all of it, the
// messages being received, waiting and run, what their requests build, and the replies that pages
// have not read yet. What is already in memory is held whatever the budget says; what is about to be
// made asks first (TryHold) and is not made when it does not fit.

#include <QtGlobal>

#include <atomic>

class TMemoryBudget
{
public:
    explicit TMemoryBudget(qint64 limit) : m_limit(limit) {}
    TMemoryBudget(const TMemoryBudget &) = delete;
    TMemoryBudget &operator=(const TMemoryBudget &) = delete;

    qint64 Limit() const { return m_limit; }
    qint64 Held() const { return m_held.load(std::memory_order_relaxed); }
    bool Exhausted() const { return Held() >= m_limit; }

    // Holds bytes when all held stays within the limit plus overdraft; otherwise holds nothing.
    bool TryHold(qint64 bytes, qint64 overdraft = 0)
    {
        const qint64 all = m_held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (bytes > 0 && all > m_limit + overdraft) {
            m_held.fetch_sub(bytes, std::memory_order_relaxed);
            return false;
        }
        return true;
    }
    void Hold(qint64 bytes) { m_held.fetch_add(bytes, std::memory_order_relaxed); }
    void Release(qint64 bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_held{0};
};
