#pragma once
// The properties of a template's elements (the report, its pages, bands and objects), each declared once:
// its member name in the ".rmf" file, its caption in the designer, its type, how it is read from and set
// on the element, its default (its value in a default-made element) and, where only some values are
// valid, those values. The format's reader and writer and the designer's property table are made from
// these lists; a list is in the order in which the file writes its members.

#include "ReportModel.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

enum class ReportPropertyType {
    Text,       // QString
    Number,     // double
    Integer,    // int
    Bool,       // bool
    Color,      // QColor; an invalid colour is "none" ("" in the file)
    Choice,     // QString, one of `choices` (the file's words), shown by their captions
    Flags,      // QString, any of `choices` (a letter each), in their order ("ltrb")
    TextList,   // QStringList
    NumberList, // QList<double>
    Cells,      // QList<QStringList>: rows of texts
    Image,      // QByteArray: the picture file, Base64 in the file
    Group,      // an object of its own in the file ("font", "margins"), of the properties in `members`
};

struct ReportPropertyChoice
{
    QString value;   // as the file keeps it
    QString caption; // as the designer shows it
};

template <class T> struct ReportProperty
{
    using Test = std::function<bool(const T &)>;

    QString key;     // the member in the file (in a group: the member of the group's object)
    QString caption; // in the designer; empty: not shown there
    ReportPropertyType type = ReportPropertyType::Text;
    std::function<QVariant(const T &)> get;
    std::function<void(T &, const QVariant &)> set; // as the file gives the value
    Test applies; // the elements that have it (empty: all): the designer shows it and the file writes it for
                  // those
    Test written; // when the file writes it (empty: when it differs from the default)
    Test shown;   // the designer shows it only where this holds as well (empty: wherever it applies)
    QList<ReportPropertyChoice> choices;
    bool choicesOnly = false; // a file holding another value is refused (else any value is kept)
    bool readOnly = false;    // the designer shows it and does not take a value
    double minimum = -1e6;    // the least number the designer takes
    QChar separator;          // the designer's separator between the items of a list
    std::function<QString(const T &)> display; // the designer shows the value so (else as its type)
    std::function<bool(T &, const QString &, QString *why)>
        edit; // the designer takes a value so (else as its type)
    // A group: its properties, and where the element keeps the group's members this version does not know.
    QList<ReportProperty<T>> members;
    std::function<JsonValue &(T &)> extra;
};

namespace ReportProperties {

const QList<ReportProperty<ReportTemplate>> &report();
const QList<ReportProperty<ReportPage>> &page();
const QList<ReportProperty<ReportBand>> &band();
const QList<ReportProperty<ReportObject>> &object();

// The value as the designer shows it, and what it takes: false when `text` is no valid value of the
// property, and `why` then says which values are.
QString text(ReportPropertyType type, const QVariant &value, const QList<ReportPropertyChoice> &choices,
             QChar separator);
bool parse(ReportPropertyType type, const QString &text, const QList<ReportPropertyChoice> &choices,
           QChar separator, double minimum, bool emptyAllowed, QVariant &value, QString *why);

} // namespace ReportProperties

// The designer's side. The property of `element` that the designer shows as `key` (properties in groups
// are named "group.member"), or nullptr.
template <class T>
const ReportProperty<T> *FindReportProperty(const QList<ReportProperty<T>> &list, const T &element,
                                            QStringView key)
{
    for (const ReportProperty<T> &p : list) {
        if ((p.applies && !p.applies(element)) || (p.shown && !p.shown(element)))
            continue;
        if (p.type == ReportPropertyType::Group) {
            if (key.startsWith(p.key) && key.size() > p.key.size() && key[p.key.size()] == u'.')
                if (const ReportProperty<T> *m =
                        FindReportProperty(p.members, element, key.mid(p.key.size() + 1)))
                    return m;
            continue;
        }
        if (key == p.key)
            return &p;
    }
    return nullptr;
}

// The value as the designer shows it, and setting it from what was entered (false, and `why`, when that is
// not a valid value).
template <class T> QString ReportPropertyText(const ReportProperty<T> &p, const T &element)
{
    if (p.display)
        return p.display(element);
    return ReportProperties::text(p.type, p.get(element), p.choices, p.separator);
}

template <class T>
bool SetReportPropertyText(const ReportProperty<T> &p, T &element, const QString &text,
                           QString *why = nullptr)
{
    if (p.readOnly || p.type == ReportPropertyType::Group)
        return false;
    if (p.edit)
        return p.edit(element, text, why);
    // A colour that is "none" by default may be set to none again.
    const bool emptyAllowed =
        p.type == ReportPropertyType::Color && !p.get(T{}).template value<QColor>().isValid();
    QVariant value;
    if (!ReportProperties::parse(p.type, text, p.choices, p.separator, p.minimum, emptyAllowed, value, why))
        return false;
    p.set(element, value);
    return true;
}
