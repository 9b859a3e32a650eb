/*
 * Serves the remote-ini plug-in. call maps IniFileName through the shared DataRoot and refuses a
 * folder before it looks at FunctionId, so every function works on a file path. Functions that
 * write first make the parent folder. They then take an IniLock on the file before IniFile reads
 * it. The lock is declared before the IniFile, so it is released only after the IniFile is
 * destroyed, keeping the whole read-modify-write under the lock.
 */
#include "RemoteIniPlugin.h"

#include "DataRoot.h"
#include "IniFile.h"
#include "Parcel.h"
#include "QBProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An exclusive advisory lock on an ini file, held from before it is read until after its new content
// has been renamed into place: changes by other threads and by other servers over the same data root
// wait for it, so none is lost. The lock is on the file itself (no lock files in the data root); as a
// change replaces the file, a waiter that wakes on the replaced file lets go and locks the new one.
class IniLock
{
public:
    // Opens the file, creating it if missing, and waits for an exclusive flock, retrying on EINTR.
    // It then compares the device and inode of the locked descriptor with what the path names now.
    // A mismatch means the file was replaced while waiting, so the descriptor is closed and the
    // loop tries again, up to 1000 times. A failed open, a failed flock or 1000 mismatches leave
    // m_fd at -1.
    explicit IniLock(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // O_CREAT lets the lock create an empty ini file, which is why the writing functions
            // make the folder first.
            m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (m_fd < 0)
                return;
            int rc;
            do
                rc = ::flock(m_fd, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            struct stat held
            {
            }, current{};
            if (rc == 0 && ::fstat(m_fd, &held) == 0 && ::stat(name.constData(), &current) == 0 &&
                held.st_dev == current.st_dev && held.st_ino == current.st_ino)
                return;
            ::close(m_fd);
            m_fd = -1;
            // A flock failure other than EINTR gives up at once instead of retrying.
            if (rc != 0)
                return;
        }
    }
    // Closing the descriptor releases the flock.
    ~IniLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    IniLock(const IniLock &) = delete;
    IniLock &operator=(const IniLock &) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

Parcel failure(const QString &text)
{
    Parcel answer;
    answer.putBoolean(QStringLiteral("ProcessResult"), false);
    answer.putText(QStringLiteral("Error"), text);
    return answer;
}

Parcel success()
{
    Parcel answer;
    answer.putBoolean(QStringLiteral("ProcessResult"), true);
    return answer;
}

} // namespace

Parcel RemoteIniPlugin::call(const Parcel &request) const
{
    const int function = request.integer(u"FunctionId");
    QString path;
    QString error;
    if (!m_root.map(request.text(u"IniFileName"), &path, &error))
        return failure(error);
    // A folder at the path is refused for every function, including a read.
    if (QFileInfo(path).isDir())
        return failure(QStringLiteral("不是文件：") + request.text(u"IniFileName"));
    const QString section = request.text(u"SectionName");
    const QString key = request.text(u"KeyName");
    const auto ensureFolder = [&] { return QDir().mkpath(QFileInfo(path).absolutePath()); };

    switch (function) {
    case 1: {
        // Creating is idempotent: an existing file is a success and is left untouched. NewOnly
        // makes the open fail if a file appears in the meantime, which answers as a failure.
        if (QFileInfo(path).isFile())
            return success();
        QFile file(path);
        if (!ensureFolder() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return failure(QStringLiteral("创建文件失败：") + request.text(u"IniFileName"));
        return success();
    }
    case 8: {
        // A read takes no lock; DefaultValue is passed to readInteger with the section and key.
        const IniFile ini(path);
        Parcel answer = success();
        answer.putInteger(QStringLiteral("IntegerValue"),
                          ini.readInteger(section, key, request.integer(u"DefaultValue")));
        return answer;
    }
    case 11: {
        if (!ensureFolder())
            return failure(QStringLiteral("写入失败：") + request.text(u"IniFileName"));
        const IniLock lock(path);
        IniFile ini(path);
        // held is tested after the IniFile is constructed, but without the lock no write is
        // attempted.
        if (!lock.held() || !ini.writeInteger(section, key, request.integer(u"IntegerValue")))
            return failure(QStringLiteral("写入失败：") + request.text(u"IniFileName"));
        return success();
    }
    case QBProtocol::RemoteIniIncInteger: {
        if (!ensureFolder())
            return failure(QStringLiteral("写入失败：") + request.text(u"IniFileName"));
        const IniLock lock(path);
        if (!lock.held())
            return failure(QStringLiteral("写入失败：") + request.text(u"IniFileName"));
        IniFile ini(path);
        // The sum is taken in 64 bits, so two 32-bit values cannot overflow. For example,
        // 2147483647 + 1 = 2147483648 exceeds the 32-bit maximum and is refused before anything is
        // written.
        const qint64 value = qint64(ini.readInteger(section, key, request.integer(u"DefaultValue"))) +
                             request.integer(u"IntegerValue");
        if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
            return failure(QStringLiteral("数值越界"));
        if (!ini.writeInteger(section, key, int(value)))
            return failure(QStringLiteral("写入失败：") + request.text(u"IniFileName"));
        Parcel answer = success();
        // The answer carries the new value, so the caller learns the result of the increment
        // without reading again.
        answer.putInteger(QStringLiteral("IntegerValue"), int(value));
        return answer;
    }
    default:
        return failure(QStringLiteral("不支持的功能号：%1").arg(function));
    }
}
