/*
 * Sets up the command service the way the program runs it, in the order setUp follows. First the
 * isolated environment, then a copied program folder that must contain Quorlan.db, then the
 * database module installed as the global dmDatabase. Next comes a message window standing in for
 * the task manager, and finally restart starts the server on a free port and connects a client.
 * The window's handler copies each handed-over request record into recorded, counts handOvers and
 * answers with startResult, which tests set through reset. Tests read these fields after each
 * call.
 */
#include "ServiceFixture.h"

#include "Json.h"
#include "MessageLayer.h"
#include "MsgBox.h"
#include "unitDatabase.h"
#include "unitWebSocketServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ServiceFixture::ServiceFixture() = default;

ServiceFixture::~ServiceFixture()
{
    // The client and server are torn down before the global database pointer is cleared.
    m_client.reset();
    m_server.reset();
    // The pointer is cleared only if it still points at this fixture's database, so a database
    // installed elsewhere stays in place.
    if (dmDatabase == m_db.get())
        dmDatabase = nullptr;
}

bool ServiceFixture::setUp()
{
    if (!m_env.isValid())
        return false;
    m_env.apply();
    m_folder = std::make_unique<TestProgramFolder>();
    if (!m_folder->isValid() || !QFile::exists(m_folder->filePath(QStringLiteral("Quorlan.db"))))
        return false;
    m_db = std::make_unique<TdmDatabase>(m_folder->path());
    if (!m_db->isConnected())
        return false;
    dmDatabase = m_db.get();

    m_taskWindow = std::make_unique<MessageWindow>();
    m_taskWindow->setHandler([this](const WindowMessage &m) -> qint64 {
        // Only WM_ASSIST_COMMAND with wParam 6 from this process is handled, and every other
        // message answers 0. lParam carries a pointer, which has a meaning only inside the sending
        // process.
        if (m.msg != WM_ASSIST_COMMAND || m.wParam != 6 || m.fromOtherProcess)
            return 0;
        const auto *record = reinterpret_cast<const TReportData *>(quintptr(m.lParam));
        recorded.ReportOperator = record->ReportOperator;
        recorded.ProductName = record->ProductName;
        recorded.TotalCompany = record->TotalCompany;
        recorded.Operator = record->Operator;
        recorded.ReportSetPrinter = record->ReportSetPrinter;
        recorded.PrintType = record->PrintType;
        recorded.UseRange = record->UseRange;
        recorded.PrintNumber = record->PrintNumber;
        recorded.Printer = record->Printer;
        recorded.ExportExcel = record->ExportExcel;
        // Datasets 1 to 10 and the print type list are copied, because the record belongs to the
        // sender.
        for (int i = 1; i <= 10; ++i)
            recorded.Dataset(i).copyFrom(record->Dataset(i));
        recorded.PrintTypeList.copyFrom(record->PrintTypeList);
        ++handOvers;
        // This value is the start result the server sees. Tests use 42 for a start and 2 for a
        // failed one.
        return startResult;
    });
    return restart();
}

bool ServiceFixture::restart()
{
    m_client.reset();
    m_server.reset();
    m_server = std::make_unique<TWebSocketServer>(m_folder->path());
    m_server->ReportWnd = m_taskWindow->handle();
    m_server->OnDiagnostic = [](const QString &text) { ShowMsgBox(text, 3); }; // as the program does
    if (beforeStart)
        beforeStart(*m_server);
    // Up to five ports are tried. A port reported free can be taken before Start binds it, and the
    // EWebSocketServer exception thrown then is swallowed so the next attempt runs.
    for (int attempt = 0; attempt < 5 && !m_server->Active(); ++attempt) {
        m_port = FreeTcpPort();
        try {
            m_server->Start(m_port);
        } catch (const EWebSocketServer &) {
        }
    }
    if (!m_server->Active())
        return false;
    m_client = std::make_unique<ServiceClient>();
    // The result is true only when the new client received the greeting.
    return m_client->open(m_port);
}

QList<ErrRecordRow> ServiceFixture::errRecords() const
{
    return ReadErrRecords(m_folder->path());
}

QString ServiceFixture::call(const QString &actionType, const QString &paramJson, const QString &requestId)
{
    // On a timeout or a closed connection, "<no reply>" makes the caller's comparison fail
    // visibly.
    return m_client->request(Command(actionType, requestId, paramJson))
        .value_or(QStringLiteral("<no reply>"));
}

bool ServiceFixture::makeFile(const QString &relative)
{
    // relative is appended to the folder path with no separator added.
    const QString path = m_folder->path() + relative;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile f(path);
    // The file holds "{}", and success requires both of its bytes to have been written.
    return f.open(QIODevice::WriteOnly) && f.write("{}") == 2;
}

void ServiceFixture::reset(qint64 result)
{
    startResult = result;
    handOvers = 0;
    recorded = TReportData();
}

QString OkReply(const QString &actionType, const QString &requestId, const QString &message)
{
    // A success reply has result true and code 200, and a failure reply has result false and code
    // 500. In both, the message, action type and request id are JSON-escaped before insertion.
    return QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"%1\",\"resultObject\":{\"actionType\":"
                          "\"%2\",\"requestId\":\"%3\"}}")
        .arg(JsonEscape(message), JsonEscape(actionType), JsonEscape(requestId));
}

QString FailReply(const QString &actionType, const QString &requestId, const QString &message)
{
    return QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"%1\",\"resultObject\":{"
                          "\"actionType\":\"%2\",\"requestId\":\"%3\"}}")
        .arg(JsonEscape(message), JsonEscape(actionType), JsonEscape(requestId));
}
