// The library's exported functions: GetChipID, FTessavo and FShowCard (Tessavo.h), and the start-up
// that points the SR reader library at its server when the library is loaded.

#include "Tessavo.h"

#include "CardStore.h"
#include "GuiThread.h"
#include "HostConnection.h"
#include "LibraryLog.h"
#include "NewIdCard.h"
#include "Uni_ShowMess.h"

#include <QByteArray>
#include <QPixmap>
#include <QTimer>

#include <array>
#include <exception>
#include <mutex>

#include <dlfcn.h>

namespace {

// One call runs at a time; a call made from inside FShowCard's dialog on the same thread goes through.
std::recursive_mutex g_callMutex;

// The texts handed to the host, each kept until the same export replaces it.
QByteArray g_chipText;
QByteArray g_msgText;
std::array<QByteArray, 8> g_fieldTexts;
QByteArray g_showCardText;

const char *keep(QByteArray &slot, const QString &text)
{
    slot = text.toUtf8();
    return slot.constData();
}

QString internalError(const std::exception *e)
{
    return QStringLiteral("内部错误：") + (e ? QString::fromUtf8(e->what()) : QStringLiteral("未知的异常"));
}

// The folder of libTessavo.so itself, with a trailing "/".
QString GetModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&GetModulePath), &info) == 0 || !info.dli_fname)
        return QString();
    QString path = QString::fromLocal8Bit(info.dli_fname);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

__attribute__((constructor)) void InitLibrary()
{
    try {
        const QString folder = GetModulePath();
        TessavoLog::Install(folder);
        TessavoGui::Start(); // first: before the library's first use of Qt on any other thread
        ConfigureReaderServer(folder);
    } catch (...) {
        // A start-up failure must not stop the host from loading the library; the reader then works
        // with its own server settings.
    }
}

__attribute__((destructor)) void FinishLibrary()
{
    TessavoGui::Shutdown();
    TessavoLog::Uninstall();
}

} // namespace

extern "C" {

const char *GetChipID(void)
{
    TessavoLog::InsideCall inside;
    std::lock_guard lock(g_callMutex);
    try {
        return keep(g_chipText, ReadDeviceId());
    } catch (const std::exception &e) {
        return keep(g_chipText, internalError(&e));
    } catch (...) {
        return keep(g_chipText, internalError(nullptr));
    }
}

void FTessavo(TCardReadResult *result, void *reserved, const char *connection)
{
    Q_UNUSED(reserved);
    if (!result)
        return;
    TessavoLog::InsideCall inside;
    std::lock_guard lock(g_callMutex);
    try {
        StoredCard card;
        QString message;
        if (!ReadCard(&card, &message)) {
            result->Msg = keep(g_msgText, message);
            return;
        }
        const QString fields[8] = {card.name, card.sex, card.people, card.bday,
                                   card.addr, card.id,  card.dep,    card.vid};
        for (int i = 0; i < 8; ++i)
            g_fieldTexts[i] = fields[i].toUtf8();
        result->Name = g_fieldTexts[0].constData();
        result->Sex = g_fieldTexts[1].constData();
        result->Nation = g_fieldTexts[2].constData();
        result->Born = g_fieldTexts[3].constData();
        result->Address = g_fieldTexts[4].constData();
        result->IDCardNo = g_fieldTexts[5].constData();
        result->GrantDept = g_fieldTexts[6].constData();
        result->UserLife = g_fieldTexts[7].constData();
        result->IDCardNo2 = g_fieldTexts[5].constData();

        HostConnection db; // the SQL drivers need no application object
        QString error;
        if (!db.open(QString::fromUtf8(connection), &error) || !CardStore(db).save(card, &error))
            result->Msg = keep(g_msgText, error);
    } catch (const std::exception &e) {
        result->Msg = keep(g_msgText, internalError(&e));
    } catch (...) {
        result->Msg = keep(g_msgText, internalError(nullptr));
    }
}

const char *FShowCard(const char *idCardNo, const char *connection)
{
    TessavoLog::InsideCall inside;
    std::lock_guard lock(g_callMutex);
    try {
        const QString id = QString::fromUtf8(idCardNo);
        if (id.isEmpty())
            return "Notfound";
        // The card first: an ID that is not stored needs no display.
        StoredCard card;
        {
            HostConnection db;
            QString error;
            if (!db.open(QString::fromUtf8(connection), &error))
                return keep(g_showCardText, error);
            switch (CardStore(db).find(id, &card, &error)) {
            case CardStore::Lookup::NotFound:
                return "Notfound";
            case CardStore::Lookup::Failed:
                return keep(g_showCardText, error);
            case CardStore::Lookup::Found:
                break;
            }
        }
        // For unattended checks: save what the dialog shows and close it as the user would.
        const QString snapshot = qEnvironmentVariable("TESSAVO_SHOWCARD_SNAPSHOT");
        QString failure;
        const QString why = TessavoGui::Run([&card, &snapshot, &failure] {
            try {
                TFrm_ShowMess dialog;
                dialog.showCard(card);
                if (!snapshot.isEmpty()) {
                    QTimer::singleShot(0, &dialog, [&dialog, &snapshot] {
                        dialog.grab().save(snapshot, "PNG");
                        dialog.reject();
                    });
                }
                dialog.exec();
            } catch (const std::exception &e) {
                failure = internalError(&e);
            } catch (...) {
                failure = internalError(nullptr);
            }
        });
        if (!why.isEmpty())
            return keep(g_showCardText, QStringLiteral("无法显示身份证：") + why);
        if (!failure.isEmpty())
            return keep(g_showCardText, failure);
        return nullptr;
    } catch (const std::exception &e) {
        return keep(g_showCardText, internalError(&e));
    } catch (...) {
        return keep(g_showCardText, internalError(nullptr));
    }
}

} // extern "C"
