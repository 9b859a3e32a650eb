#include "RequestBudget.h"

#include "DataSet.h"
#include "Exception.h"
#include "ServiceSettings.h"

#include <QString>

#include <limits>
#include <memory>

std::atomic<qint64> TRequestBudget::s_heldByAll{0};

TRequestBudget::TRequestBudget(const TServiceSettings &settings) : m_settings(settings) {}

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
    Hold(2 * bytes);
}

DataSetSizeCheck TRequestBudget::DataSetCheck()
{
    struct Told
    {
        qint64 records = 0;
        qint64 bytes = 0;
    };
    auto told = std::make_shared<Told>();
    return [this, told](qint64 records, qint64 fields, qint64 moreBytes) {
        if (records > told->records) {
            m_records += records - told->records;
            told->records = records;
            if (m_records > m_settings.MaxRequestRows)
                throw Exception(QStringLiteral("请求的数据集记录数超过%1条的上限").arg(m_settings.MaxRequestRows));
        }
        const qint64 bytes = qMin(DataSet::EstimatedSize(records, fields), std::numeric_limits<qint64>::max() / 4)
                           + qMax<qint64>(moreBytes, 0);
        if (bytes > told->bytes) {
            const qint64 more = bytes - told->bytes;
            told->bytes = bytes;
            Hold(more);
        }
    };
}

void TRequestBudget::Hold(qint64 bytes)
{
    const qint64 all = s_heldByAll.fetch_add(bytes) + bytes;
    if (all > m_settings.MaxRequestsMemory) {
        // Refused: what was never taken does not crowd out other requests meanwhile.
        s_heldByAll.fetch_sub(bytes);
        throw Exception(
            QStringLiteral("正在处理的请求占用的内存超过%1字节的上限").arg(m_settings.MaxRequestsMemory));
    }
    m_held += bytes;
}
