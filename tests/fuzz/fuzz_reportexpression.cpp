// The expressions of report texts (templates come from a server): a text compiled against datasets of
// any name, then evaluated with values of each kind a page sends, with and without formats.
#include "ReportExpression.h"

#include <QDate>

#include <cstddef>
#include <cstdint>

namespace {

// Every name of one or two parts is bound: a dataset of three, with a field when it has two parts.
class AnyName : public ExpressionBinder
{
public:
    bool bindName(const QStringList &parts, FieldRef &ref, QString *error) override
    {
        if (parts.size() > 2) {
            *error = QStringLiteral("too many parts");
            return false;
        }
        ref.dataSet = int(qHash(parts.first()) % 3);
        ref.field = parts.size() == 2 ? int(qHash(parts.last()) % 4) : -1;
        return true;
    }
};

class Values : public ExpressionContext
{
public:
    QVariant fieldValue(const FieldRef &ref) const override
    {
        switch (ref.field) {
        case 0:
            return QStringLiteral("12.50");
        case 1:
            return QStringLiteral("2026-12-14 08:05:09");
        case 2:
            return QDate(2026, 2, 28);
        default:
            return QStringLiteral("文字");
        }
    }
    QVariant variable(ReportVariable v) const override
    {
        return v == ReportVariable::Date ? QVariant(QDate(2026, 1, 1)) : QVariant(3);
    }
    QVariant aggregate(AggregateKind kind, int dataSet, const std::function<QVariant()> &value) const override
    {
        if (!value)
            return 2;
        const QVariant first = value();
        return kind == AggregateKind::Count ? QVariant(2) : first;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    AnyName binder;
    ReportText compiled;
    QString error;
    if (!compiled.compile(text, binder, &error))
        return 0;
    const Values values;
    (void)compiled.evaluate(values);
    (void)compiled.evaluate(values, QStringLiteral("#,##0.00"));
    (void)compiled.evaluateHtml(values, QStringLiteral("yyyy-MM-dd HH:mm"));
    (void)compiled.usesVariable(ReportVariable::TotalPages);
    return 0;
}
