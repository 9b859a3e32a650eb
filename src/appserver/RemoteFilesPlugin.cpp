/*
 * Serves the remote-file plug-in. call reads FunctionId, maps the function's path key through the
 * shared DataRoot into a local path, checks the file system and answers with a Parcel made by
 * success or failure. The listing turns a Windows mask into an anchored regular expression and
 * filters entries by the attribute bits that attributesOf derives from QFileInfo. Upload temporary
 * names are hidden from the listing as they are from every mapped path.
 */
#include "RemoteFilesPlugin.h"

#include "BlockFile.h"
#include "DataRoot.h"
#include "DataSet.h"
#include "FileVersion.h"
#include "Parcel.h"
#include "QBProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Windows attribute bits as the listing's mask uses them.
constexpr int AttrReadOnly = 0x01;
constexpr int AttrHidden = 0x02;
constexpr int AttrDirectory = 0x10;
constexpr int AttrArchive = 0x20;

Parcel failure(const QString &text)
{
    Parcel answer;
    answer.putBoolean(QStringLiteral("RemoteResult"), false);
    answer.putText(QStringLiteral("Error"), text);
    return answer;
}

Parcel success()
{
    Parcel answer;
    answer.putBoolean(QStringLiteral("RemoteResult"), true);
    return answer;
}

// Every entry carries exactly one of Directory or Archive. ReadOnly is set when this process
// cannot write the entry, and Hidden is set for a leading dot. A writable file ".cfg" gives 0x20 |
// 0x02 = 0x22.
int attributesOf(const QFileInfo &info)
{
    int attributes = info.isDir() ? AttrDirectory : AttrArchive;
    if (!info.isWritable())
        attributes |= AttrReadOnly;
    if (info.fileName().startsWith(QLatin1Char('.')))
        attributes |= AttrHidden;
    return attributes;
}

// A Windows file mask ("*.rmf", "A?-*.rmf", "*.*") as a case-insensitive pattern over whole names.
QRegularExpression maskPattern(const QString &mask)
{
    // Both an empty mask and "*.*" become "*", so names without a dot are listed too. "*.rmf"
    // becomes the anchored ".*\.rmf", which matches "PLAN.RMF" but not "PLAN.RMF.bak".
    QString m = mask.isEmpty() || mask == QLatin1String("*.*") ? QStringLiteral("*") : mask;
    QString rx;
    for (const QChar c : m) {
        if (c == QLatin1Char('*'))
            rx += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            rx += QLatin1Char('.');
        else
            rx += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace

Parcel RemoteFilesPlugin::call(const Parcel &request) const
{
    const int function = request.integer(u"FunctionId");
    QString path;
    QString error;
    // Every case maps through this lambda, which fills the shared path and error; a failed mapping
    // answers with DataRoot's reason.
    auto mapped = [&](QStringView key) { return m_root.map(request.text(key), &path, &error); };

    switch (function) {
    case 3: {
        if (!mapped(u"Path"))
            return failure(error);
        const QFileInfo folder(path);
        if (!folder.isDir())
            return failure(QStringLiteral("目录不存在：") + request.text(u"Path"));
        // When the request has no attribute mask, 63 (0x3F) is used; it includes both the
        // Directory and the Hidden bit, so nothing is filtered out.
        const int wanted = request.contains(u"FileAttributes") ? request.integer(u"FileAttributes") : 63;
        const QRegularExpression pattern = maskPattern(request.text(u"FileMask"));
        QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name | QDir::IgnoreCase);
        DataSet list;
        list.addField(QStringLiteral("FileName"), FieldType::String, 255);
        list.createDataSet();
        for (const QFileInfo &entry : entries) {
            if (!pattern.match(entry.fileName()).hasMatch() || BlockFile::isTemporaryName(entry.fileName()))
                continue;
            const int attributes = attributesOf(entry);
            // Only the Directory and Hidden bits of the wanted mask filter entries; a matching
            // plain file is listed whatever else the mask holds.
            if ((attributes & AttrDirectory) && !(wanted & AttrDirectory))
                continue;
            if ((attributes & AttrHidden) && !(wanted & AttrHidden))
                continue;
            list.appendRow();
            list.setValue(0, entry.fileName());
        }
        // The data set is moved to its first row before it is put into the answer.
        list.first();
        Parcel answer = success();
        answer.putDataSet(QStringLiteral("FileList"), list);
        return answer;
    }
    case 14: {
        if (!mapped(u"FileName"))
            return failure(error);
        const QFileInfo info(path);
        if (!info.exists())
            return failure(QStringLiteral("文件不存在：") + request.text(u"FileName"));
        Parcel answer = success();
        answer.putText(QStringLiteral("FileModifyTime"), QBProtocol::timeToWire(info.lastModified()));
        // Folders get an empty version; GetFileVersionStr is only asked about regular files.
        answer.putText(QStringLiteral("FileVersion"), info.isFile() ? GetFileVersionStr(path) : QString());
        answer.putInteger(QStringLiteral("FileAttribute"), attributesOf(info));
        answer.putText(QStringLiteral("FileSize"), QString::number(info.size()));
        // Where the file system keeps no birth time, the metadata change time stands in as the
        // creation time.
        const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
        answer.putText(QStringLiteral("FileCreateTime"), QBProtocol::timeToWire(created));
        return answer;
    }
    case 15: {
        if (!mapped(u"FileName"))
            return failure(error);
        const QDateTime time = QBProtocol::timeFromWire(request.text(u"FileModifyTime"));
        if (!time.isValid())
            return failure(QStringLiteral("时间不合法"));
        QFile file(path);
        // ExistingOnly keeps the open from creating a file, and the isFile test refuses folders,
        // so only an existing regular file gets its time changed.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) ||
            !file.setFileTime(time, QFileDevice::FileModificationTime))
            return failure(QStringLiteral("设置文件时间失败：") + request.text(u"FileName"));
        return success();
    }
    case 19: {
        if (!mapped(u"FileName"))
            return failure(error);
        Parcel answer = success();
        // A path that maps but names a folder or nothing answers true with FileExists false. Only
        // a path DataRoot refuses answers with an error.
        answer.putBoolean(QStringLiteral("FileExists"), QFileInfo(path).isFile());
        return answer;
    }
    case 20: {
        if (!mapped(u"DirectoryName"))
            return failure(error);
        Parcel answer = success();
        answer.putBoolean(QStringLiteral("DirectoryExists"), QFileInfo(path).isDir());
        return answer;
    }
    case 24: {
        if (!mapped(u"DirName"))
            return failure(error);
        // mkpath also succeeds for an existing folder. The isDir test makes the answer a success
        // only when a folder stands at the path afterwards.
        if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
            return failure(QStringLiteral("创建目录失败：") + request.text(u"DirName"));
        return success();
    }
    case 25: {
        if (!mapped(u"FileName"))
            return failure(error);
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("文件不存在：") + request.text(u"FileName"));
        QCryptographicHash hash(QCryptographicHash::Md5);
        // addData reads the open file to its end and returns false on a read error. The digest
        // goes out as 32 lowercase hex digits.
        if (!hash.addData(&file))
            return failure(QStringLiteral("读取文件失败：") + request.text(u"FileName"));
        Parcel answer = success();
        answer.putText(QStringLiteral("FileMD5Value"), QString::fromLatin1(hash.result().toHex()));
        return answer;
    }
    default:
        // Any other function number gets a failure naming it.
        return failure(QStringLiteral("不支持的功能号：%1").arg(function));
    }
}
