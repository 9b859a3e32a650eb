/*
 * Keeps one request's share of the service-wide TMemoryBudget. Every byte taken through Hold is
 * also added to m_held, so the destructor can give it all back at once. Totals of inflated text
 * and dataset records are kept per request against the settings' limits, and each limit throws an
 * Exception when it is passed.
 */
#include "RequestBudget.h"

#include "DataSet.h"
#include "Exception.h"
#include "MemoryBudget.h"
#include "ServiceSettings.h"

#include <QString>

#include <limits>
#include <memory>

TRequestBudget::TRequestBudget(const TServiceSettings &settings, TMemoryBudget &memory)
    : m_settings(settings), m_memory(memory)
{
}

TRequestBudget::~TRequestBudget()
{
    // Gives back everything this request still holds.
    m_memory.Release(m_held);
}

void TRequestBudget::Hold(qint64 bytes)
{
    if (bytes <= 0)
        return;
    // Refused, nothing is held: what was never taken does not crowd out other requests meanwhile.
    if (!m_memory.TryHold(bytes))
        throw Exception(QStringLiteral("正在处理的请求占用的内存超过%1字节的上限").arg(m_memory.Limit()));
    m_held += bytes;
}

void TRequestBudget::Release(qint64 bytes)
{
    // Clamped to what this request holds: releasing 500 while holding 300 gives back 300, and a
    // negative amount gives back nothing, so m_held never drops below zero.
    bytes = qBound<qint64>(0, bytes, m_held);
    m_memory.Release(bytes);
    m_held -= bytes;
}

std::function<void(qint64)> TRequestBudget::Tally()
{
    return [this](qint64 bytes) {
        if (bytes >= 0)
            Hold(bytes);
        else
            Release(-bytes);
    };
}

qint64 TRequestBudget::InflateCap() const
{
    // Example: with a request limit of 10 MB, 8 MB already inflated and a per-dataset cap of 5 MB,
    // the cap is 2 MB.
    const qint64 left = m_settings.MaxRequestInflatedSize - m_inflated;
    if (left <= 0)
        throw Exception(
            QStringLiteral("请求解压后的数据超过%1字节的上限").arg(m_settings.MaxRequestInflatedSize));
    return qMin(m_settings.MaxInflatedSize, left);
}

void TRequestBudget::AddInflated(qint64 bytes)
{
    m_inflated += bytes;
    if (m_inflated > m_settings.MaxRequestInflatedSize)
        throw Exception(
            QStringLiteral("请求解压后的数据超过%1字节的上限").arg(m_settings.MaxRequestInflatedSize));
}

DataSetSizeCheck TRequestBudget::DataSetCheck()
{
    struct Told
    {
        qint64 records = 0;
        qint64 bytes = 0;
    };
    // told is shared by every copy of the returned check and remembers what this dataset has
    // already reported, so only growth counts: 100 records, then 150, adds 50.
    auto told = std::make_shared<Told>();
    return [this, told](qint64 records, qint64 fields, qint64 moreBytes) {
        if (records > told->records) {
            m_records += records - told->records;
            told->records = records;
            if (m_records > m_settings.MaxRequestRows)
                throw Exception(
                    QStringLiteral("请求的数据集记录数超过%1条的上限").arg(m_settings.MaxRequestRows));
        }
        const qint64 bytes =
            qMin(DataSet::EstimatedSize(records, fields), std::numeric_limits<qint64>::max() / 4) +
            qMax<qint64>(moreBytes, 0);
        if (bytes > told->bytes) {
            const qint64 more = bytes - told->bytes;
            told->bytes = bytes;
            Hold(more);
        }
    };
}
