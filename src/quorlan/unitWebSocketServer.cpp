#include "unitWebSocketServer.h"

#include "DataSetLoaders.h"
#include "IniFile.h"
#include "Json.h"
#include "MemoryBudget.h"
#include "PrintParams.h"
#include "ProgramFolder.h"
#include "ReportChecks.h"
#include "RequestBudget.h"
#include "ServiceSettings.h"
#include "TcpPeerOwner.h"
#include "WebSocketTransport.h"
#include "unitPublicData.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QPrinterInfo>
#include <QSemaphore>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <type_traits>

namespace {

// The socket error numbers the system manager tells apart.
int WindowsSocketError(int socketError)
{
    switch (QAbstractSocket::SocketError(socketError)) {
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    default:
        return 10022;
    }
}

// Says on stderr where the service listens, or why it cannot: someone who starts Quorlan from a
// terminal sees it there, beside the settings window's status line. socketError -1: listening.
void LogListening(const QHostAddress &address, quint16 port, int socketError, const QString &errorText)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    if (socketError < 0) {
        qInfo("Quorlan serves ws://%s:%u/", qUtf8Printable(host), unsigned(port));
        return;
    }
    QString reason;
    switch (QAbstractSocket::SocketError(socketError)) {
    case QAbstractSocket::AddressInUseError: {
        reason = QStringLiteral("the port is taken");
        TcpListener listener;
        if (FindTcpListener(port, &listener)) {
            if (listener.pid > 0)
                reason += QStringLiteral(" by %1 (pid %2)")
                              .arg(QString::fromStdString(listener.program))
                              .arg(listener.pid);
            else if (const passwd *user = ::getpwuid(listener.uid))
                reason +=
                    QStringLiteral(" by a program of user %1").arg(QString::fromLocal8Bit(user->pw_name));
            else
                reason += QStringLiteral(" by a program of user %1").arg(listener.uid);
        }
        break;
    }
    case QAbstractSocket::SocketAccessError:
        reason = QStringLiteral("no permission to open the port");
        break;
    default:
        reason = errorText;
        break;
    }
    qWarning("Quorlan cannot serve on %s:%u: %s", qUtf8Printable(host), unsigned(port),
             qUtf8Printable(reason));
}

// The printer list of the platform is not made for several threads at once.
QMutex g_printerMutex;

// The caps as read at creation; origins and the peer rule as read at this start.
TWebSocketTransport::Options TransportOptions(const TServiceSettings &caps, const TServiceSettings &network,
                                              const std::shared_ptr<TMemoryBudget> &memory)
{
    TWebSocketTransport::Options options;
    options.memory = memory;
    options.greeting = GreetingReply();
    options.allowedOrigins = network.AllowedOrigins;
    options.sameUserOnly = network.SameUserOnly;
    options.maxMessageSize = quint64(caps.MaxMessageSize);
    options.maxUnsentBytes = caps.MaxUnsentBytes;
    options.frameTimeoutMs = caps.MaxFrameSeconds * 1000;
    // Every connection takes a descriptor: leave room below the limit for files and the database.
    options.maxConnections = caps.MaxConnections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        options.maxConnections =
            int(qBound(qint64(16), qint64(files.rlim_cur) - 128, qint64(options.maxConnections)));
    return options;
}

} // namespace

// A handler's later reply goes straight to the transport.
static_assert(std::is_same_v<TDefer, TWebSocketTransport::Defer>);

// The last value read from config.ini, with the identity of what it was read from: the file, or the
// program folder while no such file exists. A request parses the file again only when that identity
// changed (a stat instead of a parse per request). A fresh identity is not trusted: a change within
// the same tick of the file's clock would go unseen. Where the file system keeps times finer than a
// second, a time is trusted once it is older than the kernel's tick and that resolution together;
// where it keeps whole seconds (or, as FAT, two), only once it is two seconds old.
struct TBatchIntervalCache
{
    struct Identity
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity &o) const
        {
            return exists && o.exists && device == o.device && inode == o.inode && size == o.size &&
                   modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
                   changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
        }
        bool settled() const
        {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const auto nanoseconds = [](const timespec &t) {
                return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
            };
            const qint64 latest = std::max(nanoseconds(modified), nanoseconds(changed));
            // Both times on a whole second: a file system without finer times, as far as we can tell.
            if (modified.tv_nsec == 0 && changed.tv_nsec == 0)
                return now.tv_sec - latest / 1000000000 >= 2;
            return nanoseconds(now) - latest >= FineTimesSettleNs;
        }
        // A later change of a file is stamped with a later time once its time is older than this: the
        // kernel stamps files from a clock that lags by up to one tick (10 ms at the slowest), and file
        // systems with sub-second times keep at least 10 ms.
        static constexpr qint64 FineTimesSettleNs = 30 * 1000000;
    };
    static Identity identify(const QString &path)
    {
        Identity id;
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            id.exists = true;
            id.device = st.st_dev;
            id.inode = st.st_ino;
            id.size = st.st_size;
            id.modified = st.st_mtim;
            id.changed = st.st_ctim;
        }
        return id;
    }

    QMutex mutex;
    QString source; // the file, or the folder while there is no file; empty: nothing trusted
    Identity identity;
    int value = 0;
};

TWebSocketServer::TWebSocketServer(const QString &programFolder, QObject *parent)
    : QObject(parent), m_programFolder(programFolder.isEmpty() ? ::ProgramFolder() : programFolder)
{
    if (!m_programFolder.endsWith(u'/'))
        m_programFolder += u'/';
    m_settings = std::make_shared<TServiceSettings>(ReadServiceSettings(m_programFolder));
    m_memory = std::make_shared<TMemoryBudget>(m_settings->MaxRequestsMemory);
    m_batchInterval = std::make_unique<TBatchIntervalCache>();

    const auto row = [this](const char16_t *name,
                            TCommandReply (TWebSocketServer::*handler)(const TCommandRequest &) const,
                            bool quick = false) {
        m_rows.append({QString::fromUtf16(name),
                       [this, handler](const TCommandRequest &r) { return (this->*handler)(r); }, quick});
    };
    const auto printLike = [this](const char16_t *name, TReportOperator op) {
        m_rows.append(
            {QString::fromUtf16(name), [this, op](const TCommandRequest &r) { return PrintLike(r, op); }});
    };
    row(u"getBatchInterval", &TWebSocketServer::GetBatchInterval, true); // quick: a cached setting, one stat
    row(u"getPrinters", &TWebSocketServer::GetPrinters);
    printLike(u"toQueuePrint", roPrint);
    printLike(u"toCustomPrint", roCustomPrint);
    printLike(u"toPrint", roPrint);
    printLike(u"toPreview", roPreview);
    printLike(u"toDesign", roDesign);
    printLike(u"upload", roUpload);
    printLike(u"down", roDownload);
    printLike(u"bindPrinter", roBindPrinter);
    m_rows.append({QStringLiteral("existsReportFile"),
                   [this](const TCommandRequest &r) { return ExistsReportFile(r, false); }});
    m_rows.append({QStringLiteral("existsServerReportFile"),
                   [this](const TCommandRequest &r) { return ExistsReportFile(r, true); }});

    m_transport = std::make_unique<TWebSocketTransport>(
        [this](const TWebSocketTransport::Message &m, TAfterReply &keep, const TDefer &defer) {
            return m.binary ? HandleBytes(m.bytes, &keep, &defer) : HandleText(m.text, &keep, &defer);
        },
        [this](const TWebSocketTransport::Message &m) { return !m.binary && IsQuick(m.text); });
    m_transport->setOptions(TransportOptions(*m_settings, *m_settings, m_memory));
}

TWebSocketServer::~TWebSocketServer()
{
    // Destroy: the safe stop without a state event; no worker outlives the service.
    m_transport->close();
    m_transport->waitForWorkers();
    m_transport.reset();
}

void TWebSocketServer::AddCommand(const QString &actionType, TCommandHandler handler)
{
    m_rows.append({actionType, std::move(handler)});
}

void TWebSocketServer::Start(int port)
{
    if (port < 1 || port > 65535)
        throw EWebSocketServer(QStringLiteral("端口号超出范围！"));
    m_port = port;

    const TServiceSettings network = ReadServiceSettings(m_programFolder);
    QHostAddress address;
    if (!address.setAddress(network.ListenAddress)) {
        qWarning("ListenAddress is not an address; listening on 127.0.0.1");
        address = QHostAddress(QHostAddress::LocalHost);
    }
    m_transport->setOptions(TransportOptions(*m_settings, network, m_memory));

    int socketError = -1;
    QString errorText;
    const bool ok = m_transport->listen(address, quint16(port), &socketError, &errorText);
    LogListening(address, quint16(port), ok ? -1 : socketError, errorText);
    NotifyState();
    if (!ok) {
        throw EWebSocketServer(QStringLiteral("Error on binding port %1 (%2): %3")
                                   .arg(port)
                                   .arg(WindowsSocketError(socketError))
                                   .arg(errorText));
    }
}

void TWebSocketServer::Stop()
{
    m_transport->close();
    NotifyState();
}

void TWebSocketServer::NotifyState()
{
    if (OnStateChange)
        OnStateChange(Active(), m_port);
}

bool TWebSocketServer::Active() const
{
    return m_transport->isListening();
}

int TWebSocketServer::Port() const
{
    return m_port;
}

TCommandReply TWebSocketServer::HandleBytes(const QByteArray &payload, TAfterReply *afterReply,
                                            const TDefer *defer) const
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(payload);
    if (utf8.hasError())
        return ReadFailureReply(QStringLiteral("获取数据异常：") + QStringLiteral("数据不是有效的UTF-8文本"));
    return HandleText(text, afterReply, defer);
}

TCommandReply TWebSocketServer::HandleText(const QString &message, TAfterReply *afterReply,
                                           const TDefer *defer) const
{
    const QStringView text = TrimBlanks(message);
    if (text.isEmpty() || text[0] != u'{')
        return std::nullopt;
    return Dispatch(text, afterReply, defer);
}

TCommandReply TWebSocketServer::Dispatch(QStringView text, TAfterReply *afterReply, const TDefer *defer) const
{
    // What the request holds of the service's memory goes back last, after everything it kept.
    auto budget = std::make_shared<TRequestBudget>(*m_settings, *m_memory);
    struct KeepLast
    {
        TAfterReply *afterReply;
        std::shared_ptr<TRequestBudget> &budget;
        ~KeepLast()
        {
            if (afterReply)
                afterReply->push_back(std::move(budget));
        }
    } keepLast{afterReply, budget};
    try {
        budget->Hold(JsonValue::parseSize(text));
    } catch (const Exception &e) {
        return Refused(text, e.message());
    }

    std::optional<JsonValue> parsed = JsonValue::parse(text);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const auto envelope = std::make_shared<JsonValue>(std::move(*parsed));
    parsed.reset();
    if (afterReply)
        afterReply->push_back(envelope);

    // A later reply needs the envelope kept until then.
    TCommandRequest request = TCommandRequest::Read(*envelope);
    request.AfterReply = afterReply;
    request.Defer = afterReply ? defer : nullptr;
    request.Budget = budget.get();
    if (const QString failure = request.EnvelopeFailure(); !failure.isEmpty())
        return failure;
    const Row *row = FindRow(request.ActionType);
    return row ? row->handler(request) : std::nullopt;
}

// A message the service has no memory for: the failure reply to its command, read from its envelope
// alone (the envelope failure and "no reply" as for any other message).
TCommandReply TWebSocketServer::Refused(QStringView text, const QString &message) const
{
    const std::optional<JsonValue> envelope =
        JsonValue::parseMembers(text, {u"actionType", u"requestId", u"version"});
    if (!envelope)
        return std::nullopt;
    const TCommandRequest request = TCommandRequest::Read(*envelope);
    if (const QString failure = request.EnvelopeFailure(); !failure.isEmpty())
        return failure;
    if (!FindRow(request.ActionType))
        return std::nullopt;
    return request.Failure(message);
}

// Whether the message is a small one of a quick command (its envelope alone is read).
bool TWebSocketServer::IsQuick(QStringView text) const
{
    constexpr qsizetype MaxQuickSize = 1024;
    if (text.size() > MaxQuickSize)
        return false;
    const std::optional<JsonValue> envelope = JsonValue::parseMembers(text, {u"actionType"});
    if (!envelope)
        return false;
    const Row *row = FindRow(TCommandRequest::Read(*envelope).ActionType);
    return row && row->quick;
}

// The first row of the dispatch table for actionType (letter case ignored); null when none.
const TWebSocketServer::Row *TWebSocketServer::FindRow(const QString &actionType) const
{
    for (const Row &row : m_rows) {
        if (row.actionType.compare(actionType, Qt::CaseInsensitive) == 0)
            return &row;
    }
    return nullptr;
}

TCommandReply TWebSocketServer::GetBatchInterval(const TCommandRequest &request) const
{
    int interval = 0;
    {
        TBatchIntervalCache &cache = *m_batchInterval;
        QMutexLocker lock(&cache.mutex);
        if (!cache.source.isEmpty() && TBatchIntervalCache::identify(cache.source) == cache.identity)
            interval = cache.value;
        if (interval == 0) {
            // The settings file is Config.ini; another spelling is looked for only when that is missing.
            QString file = m_programFolder + QStringLiteral("Config.ini");
            TBatchIntervalCache::Identity fileIdentity = TBatchIntervalCache::identify(file);
            if (!fileIdentity.exists) {
                file = FindPathIgnoringCase(m_programFolder, QStringLiteral("config.ini"));
                fileIdentity = TBatchIntervalCache::identify(file);
            }
            cache.source = fileIdentity.exists ? file : m_programFolder;
            cache.identity =
                fileIdentity.exists ? fileIdentity : TBatchIntervalCache::identify(m_programFolder);
            const IniFile ini(file);
            interval = ini.readInteger(QStringLiteral("Config"), QStringLiteral("BatchInterval"), 2000);
            if (interval < 1000)
                interval = 1000;
            cache.value = interval;
            if (!cache.identity.exists || !cache.identity.settled())
                cache.source.clear();
        }
    }
    return request.Success(QStringLiteral("接口调用成功"),
                           BareMember(u"batchInterval", QString::number(interval)));
}

TCommandReply TWebSocketServer::GetPrinters(const TCommandRequest &request) const
{
    QStringList names;
    {
        QMutexLocker lock(&g_printerMutex);
        names = QPrinterInfo::availablePrinterNames();
    }
    QString printers = QStringLiteral("[");
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            printers += u',';
        printers += QStringLiteral("{\"name\":\"");
        JsonEscapeTo(printers, names[i]);
        printers += QStringLiteral("\"}");
    }
    printers += u']';
    return request.Success(QStringLiteral("接口调用成功"), BareMember(u"printers", printers));
}

TCommandReply TWebSocketServer::PrintLike(const TCommandRequest &request, quint8 reportOperator) const
{
    QString failure;
    const JsonValue *param = request.Param(failure);
    if (!param)
        return failure;
    TPrintParamsContext context{request, *m_settings, m_programFolder,
                                [this](const QString &text) { ShowDiagnostic(text); }};
    context.Budget = request.Budget;
    std::unique_ptr<TReportData> record =
        GetPrintParams(context, *param, TReportOperator(reportOperator), true, failure);
    if (!record)
        return failure;

    QString message;
    if (reportOperator == roUpload && !CheckLocalReportForUpload(m_programFolder, *record, message))
        return request.Failure(message);
    if (reportOperator == roDownload && !CheckServerReportForDownload(*record, message))
        return request.Failure(message);

    // The task manager reads the record on the main thread while this worker waits. The record with
    // its datasets is released after the reply has been sent.
    const qint64 started =
        SendMessage(ReportWnd.load(), WM_ASSIST_COMMAND, 6, qint64(quintptr(record.get())));
    if (request.AfterReply)
        request.AfterReply->push_back(std::shared_ptr<TReportData>(std::move(record)));
    if (started > 32)
        return request.Success(QStringLiteral("接口调用成功"));
    return request.Failure(QStringLiteral("调用异常"));
}

TCommandReply TWebSocketServer::ExistsReportFile(const TCommandRequest &request, bool onServer) const
{
    QString failure;
    const JsonValue *param = request.Param(failure);
    if (!param)
        return failure;
    TPrintParamsContext context{request, *m_settings, m_programFolder, {}};
    context.Budget = request.Budget;
    const std::unique_ptr<TReportData> record =
        GetPrintParams(context, *param, onServer ? roDownload : roUpload, false, failure);
    if (!record)
        return failure;
    QString message;
    const bool exists = onServer ? CheckServerReportExists(*record, message)
                                 : CheckLocalReportExists(m_programFolder, *record, message);
    if (exists)
        return request.Success(QStringLiteral("成功"));
    return request.Failure(message);
}

// The diagnostic box of ChangeJsonResult.ini: shown on the main thread while the worker waits.
void TWebSocketServer::ShowDiagnostic(const QString &text) const
{
    const std::function<void(const QString &)> show = OnDiagnostic;
    if (!show)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        show(text);
        return;
    }
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        app,
        [show, text, done] {
            show(text);
            done->release();
        },
        Qt::QueuedConnection);
    while (!done->tryAcquire(1, 100)) {
        if (m_transport->isStopping())
            return;
    }
}
