#include "RequestBudget.h"

#include "Exception.h"
#include "ServiceSettings.h"

#include <QString>

std::atomic<qint64> TRequestBudget::s_heldByAll{0};

TRequestBudget::TRequestBudget(const TServiceSettings &settings)
    : m_settings(settings)
{
}

TRequestBudget::~TRequestBudget()
{
    s_heldByAll.fetch_sub(m_held);
}

qint64 TRequestBudget::HeldByAll()
{
    return s_heldByAll.load();
}

qint64 TRequestBudget::InflateCap() const
{
    const qint64 left = m_settings.MaxRequestInflatedSize - m_inflated;
    if (left <= 0)
        throw Exception(QStringLiteral("请求解压后的数据超过%1字节的上限").arg(m_settings.MaxRequestInflatedSize));
    return qMin(m_settings.MaxInflatedSize, left);
}

void TRequestBudget::AddInflated(qint64 bytes)
{
    m_inflated += bytes;
    if (m_inflated > m_settings.MaxRequestInflatedSize)
        throw Exception(QStringLiteral("请求解压后的数据超过%1字节的上限").arg(m_settings.MaxRequestInflatedSize));
    Hold(2 * bytes);
}

void TRequestBudget::AddRecords(qint64 records, qint64 fields)
{
    m_records += records;
    if (m_records > m_settings.MaxRequestRows)
        throw Exception(QStringLiteral("请求的数据集记录数超过%1条的上限").arg(m_settings.MaxRequestRows));
    Hold(records * (RecordCost + qMax<qint64>(fields, 1) * ValueCost));
}

void TRequestBudget::Hold(qint64 bytes)
{
    const qint64 all = s_heldByAll.fetch_add(bytes) + bytes;
    m_held += bytes;
    if (all > m_settings.MaxRequestsMemory)
        throw Exception(QStringLiteral("正在处理的请求占用的内存超过%1字节的上限").arg(m_settings.MaxRequestsMemory));
}
