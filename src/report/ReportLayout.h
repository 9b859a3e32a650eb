#pragma once
// The layout pass: a template and its datasets in, prepared pages out. It paginates (page breaks,
// stretched bands, page header and footer on every page, group breaks, details under each master
// row, labels in columns) and evaluates every text. It reads datasets by row index and never moves
// their cursors. No widgets: it needs QtGui only to measure text.

#include "PreparedReport.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

class DataSet;

struct DataSetBinding
{
    QString name;                     // "DataSet1"
    const DataSet *dataSet = nullptr; // may be null or closed: then it has no rows
};

class ReportLayout
{
public:
    ReportLayout(std::shared_ptr<const ReportTemplate> report, QList<DataSetBinding> dataSets);

    // Fills `out`; on an error (an unknown name, a bad expression) returns false with a message that
    // names the object, its band and page.
    bool prepare(PreparedReport &out, QString *error);

    // Values of dialog controls that expressions read by the control's name ([Edit1]); names ignore case.
    void setDialogValues(const QList<QPair<QString, QVariant>> &values) { m_dialogValues = values; }

    // Height in mm that `text` needs in a box `width` mm wide with the object's font and wrapping.
    static double textHeight(const ReportObject &object, const QString &text, double width);

private:
    std::shared_ptr<const ReportTemplate> m_report;
    QList<DataSetBinding> m_dataSets;
    QList<QPair<QString, QVariant>> m_dialogValues;
};
