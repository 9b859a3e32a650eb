/*
 * Copies an executed QSqlQuery into a DataSet. Rows go into a scratch set that replaces result
 * only when reading ends without an error.
 */
#include "SqlDataSet.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// Integers of every width and signedness become Integer; any type not listed becomes String.
FieldType fieldTypeOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return FieldType::Integer;
    case QMetaType::Double:
        return FieldType::Float;
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::QDateTime:
        return FieldType::DateTime;
    case QMetaType::QByteArray:
        return FieldType::Blob;
    default:
        return FieldType::String;
    }
}
} // namespace

bool FillDataSetFromQuery(QSqlQuery &query, DataSet &result, QString *error)
{
    DataSet filled;
    const QSqlRecord record = query.record();
    const int fields = record.count();
    for (int i = 0; i < fields; ++i) {
        const QSqlField f = record.field(i);
        const FieldType type = fieldTypeOf(f.metaType());
        // String widths never drop below 255: a column reporting 40 gets 255, one reporting 1000
        // keeps 1000.
        const int size = type == FieldType::String ? qMax(255, f.length()) : 0;
        filled.addField(f.name(), type, size);
    }
    filled.createDataSet();
    while (query.next()) {
        filled.appendRow();
        for (int i = 0; i < fields; ++i)
            filled.setValue(i, query.value(i));
    }
    // next() returns false both at the end and on failure, so the error is checked after the loop.
    if (query.lastError().isValid()) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    filled.first();
    result.copyFrom(filled);
    return true;
}
