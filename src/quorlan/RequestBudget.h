#pragma once
// What one request of the command service may hold while it is parsed and its datasets are read, as
// part of what the whole service may hold at once (TMemoryBudget, MaxRequestsMemoryMB). Each step asks
// before it builds, so a request past a bound fails with an Exception (the failure reply) instead of
// taking the memory.
//
// The memory of a request is estimated: what parsing its message takes (JsonValue::parseSize), the
// buffers of an inflated dataset as they grow and the text made of them (two bytes per character),
// and what each dataset will hold as DataSet estimates it (every record times every field of the
// dataset), told by its loader before it builds anything. It is held until the budget is destroyed,
// which the service does after the request's record and message are gone.

#include "DataSetLoaders.h"

#include <QtGlobal>

#include <functional>

struct TServiceSettings;
class TMemoryBudget;

class TRequestBudget
{
public:
    TRequestBudget(const TServiceSettings &settings, TMemoryBudget &memory);
    ~TRequestBudget();
    TRequestBudget(const TRequestBudget &) = delete;
    TRequestBudget &operator=(const TRequestBudget &) = delete;

    // Holds bytes for this request; raises when the service cannot hold them.
    void Hold(qint64 bytes);
    // Gives back bytes held for a buffer that is gone.
    void Release(qint64 bytes);
    // Hold for positive bytes, Release for negative ones: the tally of a step that allocates and frees.
    std::function<void(qint64 bytes)> Tally();

    // The most the next compressed dataset may inflate to: the per-dataset cap, or less when the
    // request has inflated most of its total already.
    qint64 InflateCap() const;
    // A dataset inflated to this many bytes (counted against MaxRequestInflatedSize; its memory was
    // held while it inflated).
    void AddInflated(qint64 bytes);
    // The size check of one dataset's loader: holds what the dataset will take, more as the loader
    // tells more, and raises past MaxRequestRows (all records of the request) or the memory bound.
    DataSetSizeCheck DataSetCheck();

    qint64 Held() const { return m_held; }

private:
    const TServiceSettings &m_settings;
    TMemoryBudget &m_memory;
    qint64 m_inflated = 0;
    qint64 m_records = 0;
    qint64 m_held = 0;
};
