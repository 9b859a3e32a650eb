#pragma once
// Turning the datasets that pages send into datasets of string fields. Pure functions: they touch only
// the dataset they fill and report failure through their result and message.

#include <QString>
#include <QStringView>

#include <functional>

class DataSet;
class JsonValue;

// Told what a dataset will hold before any of it is built: its records and fields, and the bytes it
// takes beyond DataSet::EstimatedSize of them (text its values hold of their own, what the loader
// keeps while it reads). A loader tells it again with more as it reads on; it raises (Exception) to
// refuse the dataset, and the loaders let that exception through to their caller.
using DataSetSizeCheck = std::function<void(qint64 records, qint64 fields, qint64 moreBytes)>;

// Width of every data field built here, and of the index field of an index list.
constexpr int kDatasetFieldWidth = 8000;
constexpr int kIndexFieldWidth = 10;

// A JSON array of objects: fields from the keys (first element's keys in order, then new keys as they
// appear, names compared ignoring case, cut to 30 characters), one record per element, values as text.
// An empty array returns false with an empty message (nothing loaded). A failure returns false with
// "数据集转换失败：" + the reason; detail gets the reason alone.
bool cdsLoadJsonData(DataSet &dataset, const JsonValue &array, QString &message, QString *detail = nullptr,
                     const DataSetSizeCheck &check = {});

// Blanks and control characters (U+0000 to U+0020) as the pages' texts are trimmed of them.
bool IsBlankOrControl(QChar c);
QStringView TrimBlanks(QStringView s);

// An XML dataset text (ROWSET of ROW elements, one element per line; "><" also ends a line). Fields are
// declared in order of first appearance (ignoring case), every "</ROW>" adds a record of the field lines
// read since the last "<ROW>". The names and values of those records must be XML names and XML
// attribute text (entities are decoded), as in the data packet the text stands for; a field line that
// reaches no record (before the first "<ROW>", after the last "</ROW>") only declares its field, whose
// name must then hold no '"', '<' or '&'. Otherwise false with "加载失败：" + the reason.
bool cdsLoadXmlData(DataSet &dataset, QStringView text, QString &message, const DataSetSizeCheck &check = {});

// Repeats the single record of dataset once per entry of indexList into the index field "XH" (or
// "XH_1"... when taken). Raises Exception for a range whose ends are not integers, when the list
// expands to more than maxCount entries, and when the records would hold more than maxCells values.
void ExpandIndexList(DataSet &dataset, QStringView indexList, int maxCount, qint64 maxCells,
                     const DataSetSizeCheck &check = {});
