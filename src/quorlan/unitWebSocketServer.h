#pragma once
// Quorlan's local command service: one TCP port that answers "/hello" over plain HTTP and serves the
// pages' JSON commands over WebSocket.
//
// Life cycle (owned by the system manager, created and used on the main thread):
//   auto *server = new TWebSocketServer();          // Create
//   server->ReportWnd = reportManage->handle();     // the task manager's window for the job hand-over
//   server->OnStateChange = [](bool active, int port) { ... };
//   server->Start(port);                            // raises EWebSocketServer
//   server->Stop();                                 // reports the state
//   delete server;                                  // Destroy: stops without a state event
//
// Start raises EWebSocketServer with "端口号超出范围！" for a port outside 1..65535 (no state event), and
// with a message that contains the socket error number (10048 the address is in use, 10013 access is
// refused, as the system manager expects) when the port cannot be bound (the state event reports
// inactive first).
//
// Settings (Config.ini beside the program, [ParamConfig]):
//   ListenAddress     the address to listen on; default 127.0.0.1 (0.0.0.0 serves every interface)
//   AllowedOrigins    comma-separated origins a handshake may come from; empty allows any origin
//   MaxMessageSize    largest incoming WebSocket message in bytes (default 64 MiB)
//   MaxInflatedSize   largest inflated compressed dataset in bytes (default 256 MiB)
//   MaxIndexListCount most records an index list may expand to (default 100000)
//   and the further bounds of TServiceSettings (ServiceSettings.h), documented in the README
// ListenAddress, AllowedOrigins and SameUserOnly are read at every Start, the caps at creation.
//
// Commands run on a pool of worker threads: the messages of one connection one at a time in arrival
// order, different connections in parallel. Handlers never see the transport: a handler takes the
// parsed request and returns the reply text (or none), and the service sends it. A handler whose work
// waits for something else (a reader) may answer later instead (TCommandRequest::Defer), so that no
// worker waits with it.

#include "CommandRequest.h"
#include "Exception.h"
#include "MessageLayer.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TWebSocketTransport;
struct TServiceSettings;

class EWebSocketServer : public Exception
{
public:
    using Exception::Exception;
};

class TWebSocketServer : public QObject
{
    Q_OBJECT
public:
    // programFolder (empty: the running program's folder): where Config.ini, ChangeJsonResult.ini and
    // "Report/" are found (ends in "/").
    explicit TWebSocketServer(const QString &programFolder = {}, QObject *parent = nullptr);
    ~TWebSocketServer() override;

    void Start(int port);
    void Stop();
    void NotifyState();

    bool Active() const;
    int Port() const; // the port of the last start attempt that passed the range test (0 before)

    // The task manager's window; print-like commands hand their request record to it.
    std::atomic<HWND32> ReportWnd{0};
    // Told after every start attempt that passed the range test and after every Stop.
    std::function<void(bool active, int port)> OnStateChange;
    // Shows a diagnostic to the user (the box of ChangeJsonResult.ini) on the main thread while the
    // request waits; the program shows it as an error box. Unset, nothing is shown. Set before Start.
    std::function<void(const QString &text)> OnDiagnostic;

    // Adds a row to the dispatch table (the device commands register theirs here). Call before Start.
    void AddCommand(const QString &actionType, TCommandHandler handler);

    // One message as it arrives: trims, checks for "{" and dispatches. Transport-free; thread-safe.
    // With afterReply, what the request holds that is to go only after the reply has been sent is
    // moved there (the caller releases it once the reply is on its way).
    // With defer (and afterReply), a handler may answer later (TCommandRequest::Defer).
    TCommandReply HandleText(const QString &message, TAfterReply *afterReply = nullptr,
                             const TDefer *defer = nullptr) const;
    // A message whose payload is raw bytes (binary frame): decoded as UTF-8 first.
    TCommandReply HandleBytes(const QByteArray &payload, TAfterReply *afterReply = nullptr,
                              const TDefer *defer = nullptr) const;
    // Envelope check and dispatch of one message text beginning with "{".
    TCommandReply Dispatch(QStringView text, TAfterReply *afterReply = nullptr,
                           const TDefer *defer = nullptr) const;

    const QString &programFolder() const { return m_programFolder; }

private:
    struct Row
    {
        QString actionType;
        TCommandHandler handler;
        bool quick = false; // answers at once from what is at hand: the service's I/O thread may run it
    };

    TCommandReply GetBatchInterval(const TCommandRequest &request) const;
    TCommandReply GetPrinters(const TCommandRequest &request) const;
    TCommandReply PrintLike(const TCommandRequest &request, quint8 reportOperator) const;
    TCommandReply ExistsReportFile(const TCommandRequest &request, bool onServer) const;
    void ShowDiagnostic(const QString &text) const;

    TCommandReply Refused(QStringView text, const QString &message) const;
    const Row *FindRow(const QString &actionType) const;
    bool IsQuick(QStringView text) const;

    QString m_programFolder;
    QList<Row> m_rows;
    std::shared_ptr<struct TServiceSettings> m_settings;
    std::shared_ptr<class TMemoryBudget> m_memory; // MaxRequestsMemoryMB: all the service holds at once
    std::unique_ptr<struct TBatchIntervalCache> m_batchInterval;
    std::unique_ptr<TWebSocketTransport> m_transport;
    int m_port = 0;
};
