/*
 * Maps dataset numbers to a report record's members, writes the record into a parcel of named
 * entries and predicts the size of that parcel's image. It also converts bytes to and from
 * hexadecimal text. BuildJobParcel and JobParcelImageSize follow the same entry list and the same
 * rule for leaving out empty datasets.
 */
#include "unitPublicData.h"

#include "Exception.h"
#include "TextUtil.h"

DataSet &TReportData::Dataset(int i)
{
    // The non-const form reuses the const lookup and then casts away const, which holds because
    // this object itself is not const.
    return const_cast<DataSet &>(static_cast<const TReportData *>(this)->Dataset(i));
}

const DataSet &TReportData::Dataset(int i) const
{
    switch (i) {
    case 1:
        return Dataset1;
    case 2:
        return Dataset2;
    case 3:
        return Dataset3;
    case 4:
        return Dataset4;
    case 5:
        return Dataset5;
    case 6:
        return Dataset6;
    case 7:
        return Dataset7;
    case 8:
        return Dataset8;
    case 9:
        return Dataset9;
    case 10:
        return Dataset10;
    default:
        // Numbers outside 1 to 10 raise, 0 included; PrintTypeList has no number.
        throw Exception(QStringLiteral("Dataset%1 does not exist").arg(i));
    }
}

Parcel BuildJobParcel(const TReportData &data, qint32 handle, qint32 taskId, bool withDataSets)
{
    Parcel parcel;
    parcel.putInteger(QStringLiteral("Handle"), handle);
    parcel.putInteger(QStringLiteral("ReportOperator"), qint32(data.ReportOperator));
    parcel.putText(QStringLiteral("ProductName"), data.ProductName);
    parcel.putText(QStringLiteral("TotalCompany"), data.TotalCompany);
    parcel.putText(QStringLiteral("Operator"), data.Operator);
    parcel.putText(QStringLiteral("PrintType"), data.PrintType);
    parcel.putText(QStringLiteral("UseRange"), data.UseRange);
    parcel.putInteger(QStringLiteral("PrintNumber"), data.PrintNumber);
    parcel.putText(QStringLiteral("Printer"), data.Printer);
    parcel.putText(QStringLiteral("ReportSetPrinter"), data.ReportSetPrinter);
    // Empty datasets are left out, so a reader cannot count on every DatasetN entry being present.
    for (int i = 1; i <= 10 && withDataSets; ++i) {
        const DataSet &ds = data.Dataset(i);
        if (!ds.isEmpty())
            parcel.putDataSet(QStringLiteral("Dataset%1").arg(i), ds);
    }
    if (withDataSets && !data.PrintTypeList.isEmpty())
        parcel.putDataSet(QStringLiteral("PrintTypeList"), data.PrintTypeList);
    parcel.putBoolean(QStringLiteral("ExportExcel"), data.ExportExcel);
    parcel.putInteger(QStringLiteral("DataID"), taskId);
    return parcel;
}

qint64 JobParcelImageSize(const TReportData &data)
{
    // Header, then one 40-byte descriptor per entry and the values: four integers, one Boolean, the
    // seven texts in UTF-8 and the packets of the datasets that hold rows.
    qint64 entries = 12;
    // There are 12 fixed entries: four integers, one Boolean and seven texts. Their values start
    // as 4 bytes for each integer and 1 for the Boolean.
    qint64 values = 4 * 4 + 1;
    for (const QString *text : {&data.ProductName, &data.TotalCompany, &data.Operator, &data.PrintType,
                                &data.UseRange, &data.Printer, &data.ReportSetPrinter})
        values += text->toUtf8().size();
    // Index 11 stands for PrintTypeList, counted under the same non-empty rule as in
    // BuildJobParcel.
    for (int i = 1; i <= 11; ++i) {
        const DataSet &ds = i <= 10 ? data.Dataset(i) : data.PrintTypeList;
        if (!ds.isEmpty()) {
            ++entries;
            values += ds.packetSize();
        }
    }
    // Example: with every text empty and no dataset holding rows, the size is 8 + 40 * 12 + 17 =
    // 505 bytes. The count matches BuildJobParcel with withDataSets true.
    return 8 + 40 * entries + values;
}

QString StrToHex(const QByteArray &s, const QString &sep)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    // The output is sized exactly, and the separator follows every pair including the last: bytes
    // 0x1F 0xA0 with ":" give "1F:A0:".
    QString out(s.size() * (2 + sep.size()), Qt::Uninitialized);
    QChar *o = out.data();
    for (const char ch : s) {
        const quint8 b = quint8(ch);
        *o++ = QChar(digits[b >> 4]);
        *o++ = QChar(digits[b & 0xF]);
        for (QChar c : sep)
            *o++ = c;
    }
    return out;
}

QByteArray HexToStr(const QString &s, const QString &sep)
{
    QString stripped;
    QStringView text = s;
    if (!sep.isEmpty()) {
        stripped = s;
        // Every occurrence of sep is removed wherever it stands, not only between pairs.
        stripped.remove(sep);
        text = stripped;
    }
    // An odd count drops the last character: "ABC" gives one byte.
    const qsizetype n = text.size() / 2;
    QByteArray out(n, Qt::Uninitialized);
    const char16_t *p = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const int hi = hexDigitValue(p[2 * i]);
        const int lo = hexDigitValue(p[2 * i + 1]);
        // A negative digit value marks a character that is not hex, and the message quotes the
        // offending pair.
        if (hi < 0 || lo < 0)
            throw Exception(QStringLiteral("'%1' is not a valid hexadecimal value").arg(text.mid(2 * i, 2)));
        out[i] = char(hi * 16 + lo);
    }
    return out;
}
