/*
 * Turns the "param" object of a print-like request into a TReportData. It reads the names first,
 * then checks the fields each operator requires, then loads the datasets from "datasetList" as
 * JSON arrays or as XML text that may be compressed base64. ParamsBuilder loads each dataset
 * against the request's budget and writes the failure reply through the reference it holds. Any
 * exception thrown while building is logged with the step reached and becomes one generic failure
 * reply, so a nullptr return always comes with failureReply set.
 */
#include "PrintParams.h"

#include "CompressedText.h"
#include "DataSetLoaders.h"
#include "Exception.h"
#include "Json.h"
#include "MessageLayer.h"
#include "ProgramFolder.h"
#include "RequestBudget.h"
#include "ServiceSettings.h"
#include "unitDatabase.h"

#include <QFileInfo>

namespace {

// Error type of every ErrRecord entry written here.
const QString kErrType = QStringLiteral("TWebSocketServer.GetPrintParams");

void LogError(const QString &product, const QString &company, const QString &oper, const QString &info)
{
    // With no dmDatabase nothing is recorded.
    if (dmDatabase)
        dmDatabase->WriteErrRecord(product, company, oper, kErrType, info);
}

// "datasetType" and "datasetCompress" are keys of "param", beside "datasetList".
bool IsXmlType(const JsonValue &param)
{
    // Any value other than "xml", in any letter case, makes the datasets load as JSON arrays.
    return param.text(u"datasetType").compare(u"xml", Qt::CaseInsensitive) == 0;
}

class ParamsBuilder
{
public:
    ParamsBuilder(const TPrintParamsContext &context, QString &failureReply)
        : m_context(context), m_failureReply(failureReply)
    {
    }

    // false: the page has its failure reply.
    bool loadDataset(DataSet &dataset, const JsonValue &datasetList, const QString &member, bool xml,
                     bool compressed)
    {
        // Returns true without loading when the member is absent, empty, "null" or contains '#'
        // (or, for JSON, is not an array): such a dataset stays unloaded and is not an error.
        QString message;
        if (xml) {
            QString text = datasetList.text(member);
            if (text.isEmpty() || text.compare(u"null", Qt::CaseInsensitive) == 0 || text.contains(u'#'))
                return true;
            if (compressed) {
                TRequestBudget *budget = m_context.Budget;
                // Removing the line breaks makes a second copy of the text, held at two bytes per
                // UTF-16 character: a 1,000-character text holds 2,000 bytes.
                if (budget && (text.contains(u'\r') || text.contains(u'\n')))
                    budget->Hold(2 * text.size()); // the copy without them
                text.remove(u'\r');
                text.remove(u'\n');
                // With a budget, the cap shrinks as the request inflates more, and the tally holds
                // and releases the unzip buffers as they grow and shrink; without one, only
                // MaxInflatedSize bounds it.
                text =
                    UnzipBase64Text(text, budget ? budget->InflateCap() : m_context.Settings.MaxInflatedSize,
                                    budget ? budget->Tally() : std::function<void(qint64)>());
                // Counts the inflated characters toward the request's total; passing
                // MaxRequestInflatedSize throws, and the catch in GetPrintParams handles it.
                if (budget)
                    budget->AddInflated(text.size());
            }
            if (text.isEmpty())
                return true;
            if (cdsLoadXmlData(dataset, text, message, sizeCheck()))
                return true;
        } else {
            const JsonValue *array = datasetList.find(member);
            if (!array || !array->isArray())
                return true;
            QString detail;
            // A JSON load that fails with an empty message still counts as loaded; the diagnostic
            // box needs both the callback and ChangeJsonResult.ini in the program folder.
            if (cdsLoadJsonData(dataset, *array, message, &detail, sizeCheck()) || message.isEmpty())
                return true;
            if (m_context.ShowDiagnostic &&
                QFileInfo::exists(
                    FindPathIgnoringCase(m_context.ProgramFolder, QStringLiteral("ChangeJsonResult.ini"))))
                m_context.ShowDiagnostic(QStringLiteral("TWebSocketServer.cdsLoadJsonData数据集转换失败：") +
                                         detail);
        }
        // XML and JSON failures both end here, logged without product or company names.
        LogError({}, {}, {}, message);
        fail(message);
        return false;
    }

    // Each call overwrites the reply, so the last failure is the one the page gets.
    void fail(const QString &message) { m_failureReply = m_context.Request.Failure(message); }

    // What a dataset will hold goes against the request's budget before it is built.
    DataSetSizeCheck sizeCheck() const
    {
        // Without a request budget a default-constructed check is passed, and only the loader's
        // own limits apply.
        return m_context.Budget ? m_context.Budget->DataSetCheck() : DataSetSizeCheck();
    }

private:
    const TPrintParamsContext &m_context;
    QString &m_failureReply;
};

// Optional names may be empty; any other name must pass IsSafePathComponent or it throws, and
// GetPrintParams turns that into the generic failure reply.
void RequireSafeName(const QString &name, bool required)
{
    if (name.isEmpty() && !required)
        return;
    if (!IsSafePathComponent(name))
        throw Exception(QStringLiteral("名称[%1]不能用作文件名").arg(name));
}

} // namespace

// A JSON number is read as integer text first, then as a double truncated toward zero within
// ±9.2e18: 3.7 gives 3, 1e30 gives fallback. A string must read exactly as an integer, so "3.7"
// gives fallback.
qint64 ReadParamInteger(const JsonValue &object, QStringView key, qint64 fallback)
{
    const JsonValue *value = object.find(key);
    if (!value)
        return fallback;
    bool ok = false;
    if (value->isNumber()) {
        const qint64 n = value->scalarText().toLongLong(&ok);
        if (ok)
            return n;
        const double d = value->scalarText().toDouble(&ok);
        if (ok && d >= -9.2e18 && d <= 9.2e18)
            return qint64(d);
        return fallback;
    }
    if (value->isString()) {
        const qint64 n = value->scalarText().toLongLong(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

bool ReadParamBoolean(const JsonValue &object, QStringView key)
{
    const JsonValue *value = object.find(key);
    if (!value)
        return false;
    if (value->isBool())
        return value->toBool();
    if (value->isString())
        return value->scalarText().compare(u"true", Qt::CaseInsensitive) == 0;
    return false;
}

std::unique_ptr<TReportData> GetPrintParams(const TPrintParamsContext &context, const JsonValue &param,
                                            TReportOperator op, bool namesArePaths, QString &failureReply)
{
    auto record = std::make_unique<TReportData>();
    record->ReportOperator = op;
    ParamsBuilder builder(context, failureReply);
    // Only these four operators load datasets and require a print type.
    const bool withDatasets = op == roPrint || op == roPreview || op == roDesign || op == roCustomPrint;
    // Records how far the build got; the catch blocks put it into the logged error.
    int step = 0;
    try {
        step = 1;
        record->ProductName = param.text(u"productName");
        record->TotalCompany = param.text(u"companyName");
        record->Operator = param.text(u"operator");
        record->ReportSetPrinter = param.text(u"reportSetPrinter");

        step = 2;
        if (record->ProductName.isEmpty()) {
            builder.fail(QStringLiteral("产品名称不能为空"));
            return nullptr;
        }
        step = 3;
        if (record->TotalCompany.isEmpty()) {
            builder.fail(QStringLiteral("公司名称不能为空"));
            return nullptr;
        }
        // roBindPrinter reads no print type or use range, so both stay empty and pass the optional
        // name checks.
        if (op != roBindPrinter) {
            step = 4;
            record->PrintType = param.text(u"printType");
            record->UseRange = param.text(u"useRange");
        }
        if (namesArePaths) {
            // The job builds template paths of these names: they must stay inside their folders.
            RequireSafeName(record->ProductName, true);
            RequireSafeName(record->TotalCompany, true);
            RequireSafeName(record->PrintType, false);
            RequireSafeName(record->UseRange, false);
        }
        if (withDatasets) {
            step = 5;
            if (record->PrintType.isEmpty()) {
                builder.fail(QStringLiteral("打印类型不能为空"));
                return nullptr;
            }
        }
        // roCustomPrint needs a print type but not a use range.
        if (op == roPrint || op == roPreview || op == roDesign) {
            step = 6;
            if (record->UseRange.isEmpty()) {
                builder.fail(QStringLiteral("应用范围不能为空"));
                return nullptr;
            }
        }
        step = 7;
        if (op == roPrint) {
            const qint64 count = ReadParamInteger(param, u"printCount", 1);
            // A count that is unreadable or outside 1..99 prints one copy: 0 or 150 give 1, "5"
            // gives 5.
            record->PrintNumber = (count < 1 || count > 99) ? 1 : qint32(count);
        } else if (op == roCustomPrint) {
            record->ExportExcel = ReadParamBoolean(param, u"exportExcel");
        }

        // For binding a printer, datasetList must exist and be an object, and it yields
        // printTypeList; for the print operators, a missing list is allowed.
        if (op == roBindPrinter) {
            step = 8;
            const JsonValue *datasetList = param.find(u"datasetList");
            if (!datasetList)
                throw Exception(QStringLiteral("参数[datasetList]不存在"));
            if (!datasetList->isObject())
                throw Exception(QStringLiteral("参数[datasetList]不是JSON对象"));
            const bool xml = IsXmlType(param);
            const bool compressed = ReadParamBoolean(param, u"datasetCompress");
            step = 9;
            if (!builder.loadDataset(record->PrintTypeList, *datasetList, QStringLiteral("printTypeList"),
                                     xml, compressed))
                return nullptr;
        }

        if (withDatasets) {
            step = 10;
            const JsonValue *datasetList = param.find(u"datasetList");
            // For the print operators, a datasetList that is not an object counts as absent: no
            // dataset is loaded and no error is raised.
            if (datasetList && !datasetList->isObject())
                datasetList = nullptr;
            const bool xml = IsXmlType(param);
            const bool compressed = ReadParamBoolean(param, u"datasetCompress");
            step = 11;
            if (datasetList) {
                // Members "dataset1" to "dataset10" fill Dataset(1) to Dataset(10) in order; the
                // first failure stops loading.
                for (int i = 1; i <= 10; ++i) {
                    if (!builder.loadDataset(record->Dataset(i), *datasetList,
                                             QStringLiteral("dataset%1").arg(i), xml, compressed))
                        return nullptr;
                }
            }
            const QString indexList = TrimBlanks(param.text(u"indexList")).toString();
            // The index list expands Dataset1 only when it is open with exactly one record, within
            // the settings' count and cell limits.
            if (!indexList.isEmpty() && record->Dataset1.isOpen() && record->Dataset1.recordCount() == 1)
                ExpandIndexList(record->Dataset1, indexList, context.Settings.MaxIndexListCount,
                                context.Settings.MaxIndexListCells, builder.sizeCheck());
        }
        step = 12;
        // The job parcel travels to Dremont as hex text in one copy data: two characters per byte.
        if (namesArePaths && 2 * JobParcelImageSize(*record) > MaxCopyDataSize())
            throw Exception(
                QStringLiteral("任务数据超过%1字节，无法交给打印程序").arg(MaxCopyDataSize() / 2));
        return record;
    } catch (const Exception &e) {
        // The record holds only the names read before the failing step, so some of them may be
        // empty in the log.
        LogError(record->ProductName, record->TotalCompany, record->Operator,
                 QStringLiteral("获取参数时报错[%1]：").arg(step) + e.message());
    } catch (const std::exception &e) {
        LogError(record->ProductName, record->TotalCompany, record->Operator,
                 QStringLiteral("获取参数时报错[%1]：").arg(step) + QString::fromUtf8(e.what()));
    }
    builder.fail(QStringLiteral("获取参数报错"));
    return nullptr;
}
