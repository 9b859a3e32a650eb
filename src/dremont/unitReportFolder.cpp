/*
 * Manages one print type's report templates in a company folder. It builds their paths from
 * LocalDir, PrintType and ".rmf", and lists the local, stock and server templates. It adds,
 * copies, renames and deletes templates. AddTemplate and CopyTemplate both ask NewTemplateTarget
 * first, so an empty or taken name is refused before any file is touched. ReplaceQuestion compares
 * file times after cutting them to the same two-second steps that SetLocalFileTime stamps.
 * PrintType, LocalDir and TemplateDir must be set before any call.
 */
#include "unitReportFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DataSet.h"
#include "ProgramFolder.h"

const QString TReportFolder::Extension = QStringLiteral(".rmf");

QString TReportFolder::TemplatePath(const QString &name) const
{
    // The parts are joined as given, keeping letter case; with LocalDir "/a", PrintType "发货单" and
    // name "甲" the path is "/a/发货单-甲.rmf".
    return LocalDir + QLatin1Char('/') + PrintType + QLatin1Char('-') + name + Extension;
}

QString TReportFolder::MissingTemplateText(const QString &path)
{
    return QStringLiteral("报表文件(") + path + QStringLiteral(")不存在，不能打印！");
}

QString TReportFolder::CompanyTemplate(const QString &name) const
{
    // Unlike TemplatePath, this finds an existing file whose name differs only in letter case.
    return FindPathIgnoringCase(LocalDir + QLatin1Char('/'), PrintType + QLatin1Char('-') + name + Extension);
}

// --- listing -----------------------------------------------------------------------------------

void TReportFolder::SearchFiles(const QString &folder, const QString &extension, QStringList &list)
{
    // A whitespace-only folder counts as blank.
    if (folder.trimmed().isEmpty())
        return;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList subfolders;
    for (const QFileInfo &entry : entries) {
        // Symlinked folders are not walked, so a link back up the tree cannot recurse forever.
        if (entry.isDir() && !entry.isSymLink())
            subfolders << entry.fileName();
        // The extension test also applies to folders, so a folder named "x.rmf" is listed and
        // walked.
        if (entry.fileName().endsWith(extension, Qt::CaseSensitive))
            list << entry.fileName();
    }
    // The path is built by appending, so folder must end with "/". Names from different subfolders
    // are not told apart and may repeat.
    for (const QString &sub : std::as_const(subfolders))
        SearchFiles(folder + sub + QLatin1Char('/'), extension, list);
}

QStringList TReportFolder::ReportNames(const QString &folder, const QString &printType,
                                       const QString &extension)
{
    QDir().mkpath(folder);
    QStringList files;
    SearchFiles(folder, extension, files);
    const QString prefix = printType + QLatin1Char('-');
    QStringList names;
    for (const QString &name : std::as_const(files))
        if (name.startsWith(prefix, Qt::CaseSensitive))
            names << name.mid(prefix.size(), name.size() - prefix.size() - extension.size());
    return names;
}

QStringList TReportFolder::StockTemplates() const
{
    QDir().mkpath(TemplateDir);
    return QDir(TemplateDir)
        .entryList({QLatin1Char('*') + Extension}, QDir::Files | QDir::CaseSensitive, QDir::Name);
}

QStringList TReportFolder::ServerNames(const DataSet &listing) const
{
    // The server's mask also matches names that hold the print type further on ("退发货单-甲" for
    // "发货单"): only those that begin with it are this print type's templates, as in the local list.
    QStringList names;
    // A closed listing gives an empty list.
    if (!listing.isOpen())
        return names;
    const QString prefix = PrintType + QLatin1Char('-');
    const int field = listing.fieldIndex(u"FileName");
    for (int row = 0; row < listing.recordCount(); ++row) {
        const QString name = DataSet::variantToText(listing.valueAt(row, field));
        // The length check keeps the mid length from going negative for a short name such as
        // "发货单-".
        if (name.startsWith(prefix, Qt::CaseSensitive) && name.size() >= prefix.size() + Extension.size())
            names << name.mid(prefix.size(), name.size() - prefix.size() - Extension.size());
    }
    return names;
}

// --- changes of the company folder -------------------------------------------------------------

TReportFolder::Result TReportFolder::NewTemplateTarget(const QString &name, QString &target) const
{
    if (name.isEmpty())
        return Result::EmptyName;
    target = CompanyTemplate(name);
    // The name counts as taken when CompanyTemplate finds a file, whatever its letter case.
    return QFileInfo::exists(target) ? Result::NameTaken : Result::Done;
}

TReportFolder::Result TReportFolder::AddTemplate(const QString &stockFile, const QString &newName,
                                                 QString *target)
{
    // Trimmed, so " 甲 " and "甲" name the same template.
    const QString n = newName.trimmed();
    QString path;
    if (const Result refused = NewTemplateTarget(n, path); refused != Result::Done)
        return refused;
    const QString source = TemplateDir + QLatin1Char('/') + stockFile;
    // QFile::copy returns false when the target already exists, so an existing template is never
    // overwritten.
    if (!IsSafePathComponent(QString(PrintType + QLatin1Char('-') + n + Extension)) ||
        !QFile::copy(source, path))
        return Result::Failed;
    // target is written only on success.
    if (target)
        *target = path;
    return Result::Done;
}

TReportFolder::Result TReportFolder::CopyTemplate(const QString &oldName, const QString &newName, bool rename)
{
    const QString n = newName.trimmed();
    QString target;
    if (const Result refused = NewTemplateTarget(n, target); refused != Result::Done)
        return refused;
    const QString source = CompanyTemplate(oldName.trimmed());
    // The copy never overwrites; a rename removes the old file only after the copy succeeded and
    // fails when the old file stays.
    if (!IsSafePathComponent(QString(PrintType + QLatin1Char('-') + n + Extension)) ||
        !QFile::copy(source, target))
        return Result::Failed;
    // The old file is removed only after the copy succeeded. If it cannot be removed, the new copy
    // is removed again, leaving the folder as it was.
    if (rename && !QFile::remove(source)) {
        QFile::remove(target);
        return Result::Failed;
    }
    return Result::Done;
}

bool TReportFolder::DeleteTemplate(const QString &name)
{
    const QString path = CompanyTemplate(name);
    // A successful remove is confirmed by the file being gone.
    return QFile::remove(path) && !QFileInfo::exists(path);
}

// --- which copy is newer -----------------------------------------------------------------------

QDateTime TReportFolder::GetLocalFileTime(const QString &path)
{
    return QFileInfo(path).lastModified().toLocalTime();
}

QDateTime TReportFolder::TwoSecondStep(const QDateTime &time)
{
    QDateTime local = time.toLocalTime();
    const QTime t = local.time();
    // The QTime is built without milliseconds; 10:15:37.842 becomes 10:15:36.000 and 10:15:36.500
    // becomes 10:15:36.000.
    local.setTime(QTime(t.hour(), t.minute(), t.second() - t.second() % 2));
    return local;
}

bool TReportFolder::SetLocalFileTime(const QString &path, const QDateTime &time)
{
    if (!time.isValid())
        return false;
    const QDateTime local = TwoSecondStep(time);
    // Out-of-range years are refused before the file is opened.
    if (local.date().year() < 1980 || local.date().year() > 2107)
        return false;
    QFile file(path);
    // setFileTime needs the file open, and for writing.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(local, QFileDevice::FileModificationTime);
}

QString TReportFolder::FormatFileTime(const QDateTime &time)
{
    // For example, "2020-01-02 03:04:05".
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QStringLiteral("未知");
}

QString TReportFolder::ReplaceQuestion(const QString &name, const QDateTime &replaced,
                                       const QDateTime &replacing)
{
    // Compared in the two-second steps that a downloaded file's time is cut to: a template and its
    // copy on the server, taken back and forth, have the same time.
    const bool known = replaced.isValid() && replacing.isValid();
    // Times 10:00:01 and 10:00:00.900 both step to 10:00:00, so neither is marked newer.
    const QDateTime first = known ? TwoSecondStep(replaced) : QDateTime();
    const QDateTime second = known ? TwoSecondStep(replacing) : QDateTime();
    return QStringLiteral("是否替换文件“") + name + QStringLiteral("”？\r\n\r\n") +
           QStringLiteral("修改时间“") + FormatFileTime(replaced) +
           (known && first > second ? QStringLiteral("(较新)") : QString()) +
           QStringLiteral("”\r\n替换为\r\n") + QStringLiteral("修改时间“") + FormatFileTime(replacing) +
           (known && first < second ? QStringLiteral("(较新)") : QString()) + QStringLiteral("”");
}
