#pragma once
// TReportFolder: the templates of one print type in a company folder, as the report window manages
// them, without any widget: the names it lists, adding a template from the product's stock, rename,
// save as, delete, and the file times that tell which copy of a template is newer.
//
// A template "name" stands for the file LocalDir/PrintType-name.rmf. Names must make a safe file
// name (one path component); an operation on any other name fails.

#include <QDateTime>
#include <QString>
#include <QStringList>

class DataSet;

class TReportFolder
{
public:
    // Set before use. The folders end without a separator.
    QString PrintType;
    QString LocalDir;    // local company folder
    QString TemplateDir; // the product's stock templates

    static const QString Extension; // ".rmf"

    // The path of a name's template as print, preview and design use it, and the text of the box when
    // that file is missing.
    QString TemplatePath(const QString &name) const;
    static QString MissingTemplateText(const QString &path);
    // The path of a name's template, found ignoring letter case when it exists.
    QString CompanyTemplate(const QString &name) const;

    // --- listing
    // Appends the bare names of the entries below folder (ending in "/") whose names end with the
    // extension (case-sensitive): the folder's own first, in name order, then each subfolder's, depth
    // first. Hidden entries are skipped; a blank folder gives nothing.
    static void SearchFiles(const QString &folder, const QString &extension, QStringList &list);
    // The names that the report list shows: the files below folder (ending in "/"; created when
    // missing) that begin with the print type and "-", less that prefix and the extension.
    static QStringList ReportNames(const QString &folder, const QString &printType, const QString &extension);
    // The stock templates ("*.rmf" in TemplateDir, created when missing), in name order.
    QStringList StockTemplates() const;
    // The names of the print type's templates in a server listing (field "FileName"), in its order:
    // only files that begin with the print type and "-", less that prefix and the extension.
    QStringList ServerNames(const DataSet &listing) const;

    // --- changes of the company folder
    enum class Result { Done, EmptyName, NameTaken, Failed };
    // Copies a stock template (its file name in TemplateDir) to the company template of the new name,
    // trimmed; never overwrites. target receives the new file's path when done.
    Result AddTemplate(const QString &stockFile, const QString &newName, QString *target = nullptr);
    // Copies the template of oldName to that of newName (both trimmed), never overwriting; a rename
    // then removes the old file, and fails (leaving the old file alone) when it stays.
    Result CopyTemplate(const QString &oldName, const QString &newName, bool rename);
    // Removes the template of the name; false when it could not be removed.
    bool DeleteTemplate(const QString &name);

    // --- which copy is newer
    // The local time of a file's last write (milliseconds kept).
    static QDateTime GetLocalFileTime(const QString &path);
    // Sets a file's last-write time to the time in the two-second steps below; false, the file left
    // as it was, for an invalid time, one before 1980 or after 2107, or a file that cannot be written.
    static bool SetLocalFileTime(const QString &path, const QDateTime &time);
    // A time in the two-second steps of a file time (local time, an odd second cut to the even one
    // before it, milliseconds dropped).
    static QDateTime TwoSecondStep(const QDateTime &time);
    static QString FormatFileTime(const QDateTime &time); // "未知" for an unknown time
    // The question before a file replaces another: the replaced file's time first, "(较新)" at the
    // newer one, both compared in two-second steps (equal times, or an unknown one, mark neither).
    static QString ReplaceQuestion(const QString &name, const QDateTime &replaced,
                                   const QDateTime &replacing);

private:
    // The company template for a new name, or the refusal: empty, or a template of that name exists.
    Result NewTemplateTarget(const QString &name, QString &target) const;
};
