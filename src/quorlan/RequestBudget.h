#pragma once
// What one request of the command service may hold while its datasets are read, and what all requests
// in progress may hold together. Each step asks before it builds (or right after it inflated), so a
// request past a bound fails with an Exception (the parameter failure) instead of taking the memory.
//
// The memory of a request is estimated: two bytes per inflated character, and what each dataset will
// hold as DataSet estimates it (every record times every field of the dataset), told by its loader
// before it builds anything. The estimate is held until the budget is destroyed, which the command
// does after it has released its request record.

#include "DataSetLoaders.h"

#include <QtGlobal>

#include <atomic>

struct TServiceSettings;

class TRequestBudget
{
public:
    explicit TRequestBudget(const TServiceSettings &settings);
    ~TRequestBudget();
    TRequestBudget(const TRequestBudget &) = delete;
    TRequestBudget &operator=(const TRequestBudget &) = delete;

    // The most the next compressed dataset may inflate to: the per-dataset cap, or less when the
    // request has inflated most of its total already.
    qint64 InflateCap() const;
    // A dataset inflated to this many bytes (its text holds two bytes per byte).
    void AddInflated(qint64 bytes);
    // The size check of one dataset's loader: holds what the dataset will take, more as the loader
    // tells more, and raises past MaxRequestRows (all records of the request) or the memory bound.
    DataSetSizeCheck DataSetCheck();

    qint64 Held() const { return m_held; }
    // What all budgets alive hold together.
    static qint64 HeldByAll();

private:
    void Hold(qint64 bytes);

    const TServiceSettings &m_settings;
    qint64 m_inflated = 0;
    qint64 m_records = 0;
    qint64 m_held = 0;
    static std::atomic<qint64> s_heldByAll;
};
