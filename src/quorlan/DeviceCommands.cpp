/*
 * Registers three commands on the web-socket service, each a table of named actions that RunAction
 * dispatches. A request's action is matched against its command's table ignoring case. Its "param"
 * object is fetched only for entries that need it and read through TParams. Any Exception or
 * std::exception a body throws becomes the action's failure message. Card-reader actions run on
 * that reader's own TReaderThread: a request offering Defer gets its reply later, and any other
 * request blocks on a future. The readers sit behind shared pointers captured by the bodies, while
 * the threads live in one TDeviceCommands kept alive by the registered commands.
 */
#include "DeviceCommands.h"

#include "CommandRequest.h"
#include "DeviceSettings.h"
#include "Exception.h"
#include "Json.h"
#include "ReaderThread.h"
#include "unitLocalInfo.h"
#include "unitOrviIDCard.h"
#include "unitOrviOneCard.h"
#include "unitWebSocketServer.h"

#include <QDateTime>
#include <QRegularExpression>

#include <functional>
#include <future>
#include <memory>

namespace {

// A failure inside an action whose message goes to the page.
class EDeviceCommand : public Exception
{
public:
    using Exception::Exception;
};

// Requests that may wait for a reader while it serves another; a further one gets the busy failure.
constexpr int MaxWaitingReaderCalls = 8;
// Sent when a reader's thread refuses another call, both as an immediate reply and through a later
// reply.
const QString ReaderBusy = QStringLiteral("读卡器正忙，请稍后再试！");

// One instance per registration, shared by every registered command's handler, so the reader
// threads live as long as the server keeps those handlers.
struct TDeviceCommands
{
    // Members are built in declaration order, so the readers exist before the threads that will
    // call them.
    explicit TDeviceCommands(const QString &folder)
        : programFolder(folder), oneCards(std::make_shared<TOneCardReaderHolder>(folder)),
          idCards(std::make_shared<TOrviIDCard>(folder)),
          oneCardThread("quorlan-onecard", MaxWaitingReaderCalls),
          idCardThread("quorlan-idcard", MaxWaitingReaderCalls)
    {
    }

    QString programFolder;
    // Shared with the calls on the readers' threads: a call hanging in its library past the end of the
    // service keeps its reader.
    std::shared_ptr<TOneCardReaderHolder> oneCards;
    std::shared_ptr<TOrviIDCard> idCards;
    // Every call of a reader runs on its thread. The threads end before the readers they use.
    TReaderThread oneCardThread;
    // Declared after the readers, so each thread is destroyed before the reader holders it calls;
    // the shared pointers may still keep a reader past that.
    TReaderThread idCardThread;
};

// The values of an action's "param" object, read strictly.
class TParams
{
public:
    // Holds a reference only. In RunBody it is either the request's param or a static empty value,
    // both outliving the body call.
    explicit TParams(const JsonValue &object) : m_object(object) {}

    QString text(const char16_t *name) const { return member(name).toText(); }

    // Accepts a JSON number or a JSON string whose trimmed text is an integer: the string " 12 "
    // gives 12. "12.5" fails toInt, and a value of any other JSON type fails even if its text
    // would parse.
    int integer(const char16_t *name) const
    {
        const JsonValue &value = member(name);
        const QString text = value.toText();
        bool ok = false;
        const int number = text.trimmed().toInt(&ok);
        if ((!value.isNumber() && !value.isString()) || !ok)
            throw EDeviceCommand(QStringLiteral("“%1”不是有效的整数！").arg(text));
        return number;
    }

private:
    // A missing member throws EDeviceCommand, which RunBody turns into the action's failure with
    // the member's name in the message.
    const JsonValue &member(const char16_t *name) const
    {
        const JsonValue *value = m_object.find(QStringView(name));
        if (!value)
            throw EDeviceCommand(QStringLiteral("找不到参数[%1]！").arg(QString::fromUtf16(name)));
        return *value;
    }

    const JsonValue &m_object;
};

// A date alone or a date and a time, with "-" and ":" as separators ("2024-03-05", "2024-3-5 14:30:00").
// A year of one or two digits lies in this century ("24-03-05" is 2024-03-05), as the short date
// format reads it.
QDate ToDate(const QString &text)
{
    // Traced: "24-3-5 14:30" matches with year "24" of size 2, so the date is 2024-03-05. The time
    // 14:30 with second 0 is only validated, and the date alone is returned. "024-3-5" has size 3
    // and stays year 24. "2024-02-30" fails date.isValid() and throws.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(\\d{1,4})-(\\d{1,2})-(\\d{1,2})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (match.hasMatch()) {
        const QString year = match.captured(1);
        const QDate date(year.toInt() + (year.size() <= 2 ? 2000 : 0), match.captured(2).toInt(),
                         match.captured(3).toInt());
        const bool timeValid =
            !match.hasCaptured(4) || QTime::isValid(match.captured(4).toInt(), match.captured(5).toInt(),
                                                    match.hasCaptured(6) ? match.captured(6).toInt() : 0, 0);
        if (date.isValid() && timeValid)
            return date;
    }
    throw EDeviceCommand(QStringLiteral("“%1”不是有效的日期和时间！").arg(text));
}

// JSON literal text for boolean values placed through BareMember.
QString Bool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// What an action does with its request: the reply, or a thrown exception for the generic failure.
using TActionBody = std::function<QString(const TCommandRequest &, const QString &action, const TParams *)>;

// name is compared ignoring case. needsParam makes RunAction fetch "param" first and return its
// failure when it is absent. Bodies of entries without it receive a null TParams pointer.
struct TAction
{
    const char16_t *name;
    bool needsParam;
    TActionBody body;
};

// Runs an action's body: the reply, or the generic failure for an exception.
QString RunBody(const TAction &entry, const TCommandRequest &request, const QString &action,
                const JsonValue *param)
{
    // The static empty value lets TParams be built even when there is no param, but the body still
    // gets nullptr in that case. Exceptions of other types are not caught here.
    try {
        static const JsonValue none;
        const TParams params(param ? *param : none);
        return entry.body(request, action, param ? &params : nullptr);
    } catch (const Exception &error) {
        return request.ActionFailure(action, error.message());
    } catch (const std::exception &error) {
        return request.ActionFailure(action, QString::fromUtf8(error.what()));
    }
}

// The steps every device command shares: the action, its "param", the generic failure. With a reader,
// the body runs on the reader's thread: the reply comes later when the request allows it, so that no
// worker of the service waits for the reader; a request that cannot wait gets the busy failure at once.
TCommandReply RunAction(const TCommandRequest &request, const QList<TAction> &actions, TReaderThread *reader)
{
    // An empty action fails at once. An action that no entry names falls through to std::nullopt,
    // the same value a deferred reply returns.
    const QString action = request.Action();
    if (action.isEmpty())
        return request.Failure(QStringLiteral("参数[action]不能为空！"));
    for (const TAction &entry : actions) {
        if (action.compare(QString::fromUtf16(entry.name), Qt::CaseInsensitive) != 0)
            continue;
        // The param is fetched on the calling thread before any posting, so a missing or malformed
        // param fails without touching the reader.
        const JsonValue *param = nullptr;
        if (entry.needsParam) {
            QString failure;
            param = request.Param(failure);
            if (!param)
                return failure;
        }
        // Without a reader, such as for localInfo, the body runs synchronously on the caller's
        // thread.
        if (!reader)
            return RunBody(entry, request, action, param);

        // The request's texts travel with the call; the envelope stays valid until the reply.
        const auto body = [detached = request.Detached(), action, param, entry]() {
            return RunBody(entry, detached, action, param);
        };
        // The later-reply callback is taken before posting. If the thread refuses, the busy
        // failure goes through that callback too, and nothing is returned directly.
        if (request.Defer) {
            const TLaterReply later = (*request.Defer)();
            if (!reader->tryPost([body, later] { later(body()); }))
                later(request.ActionFailure(action, ReaderBusy));
            return std::nullopt;
        }
        // A caller without later replies waits here.
        const auto done = std::make_shared<std::promise<QString>>();
        std::future<QString> reply = done->get_future();
        if (!reader->tryPost([body, done] { done->set_value(body()); }))
            return request.ActionFailure(action, ReaderBusy);
        // Blocks this caller until the reader's thread has run the body.
        return reply.get();
    }
    return std::nullopt;
}

// Reply for every card write whose setter returns false.
const QString WriteFailed = QStringLiteral("写入失败，请确认卡片正确放置！");

// The bodies hold the reader they use, not the commands with the readers' threads: a call still on a
// reader's thread must not be what ends that thread.
QList<TAction> OneCardActions(const std::shared_ptr<TOneCardReaderHolder> &oneCards)
{
    // Each call asks the shared holder for its reader at the time it runs, on the reader's thread.
    auto reader = [oneCards]() -> TOrviOneCard & { return oneCards->GetOneCardReader(); };
    // Builds a getter body that replies with the getter's result as a text member named member.
    auto text = [reader](const char16_t *member, QString (TOrviOneCard::*get)()) {
        return [reader, member, get](const TCommandRequest &r, const QString &a, const TParams *) {
            return r.ActionSuccess(a, TextMember(member, (reader().*get)()));
        };
    };
    // Builds a setter body. The text is read before the reader is touched, and an empty text is
    // passed on unchecked, unlike in setBankCardInfo.
    auto setText = [reader](const char16_t *member, bool (TOrviOneCard::*set)(const QString &)) {
        return [reader, member, set](const TCommandRequest &r, const QString &a, const TParams *p) {
            const QString value = p->text(member);
            return (reader().*set)(value) ? r.ActionSuccess(a) : r.ActionFailure(a, WriteFailed);
        };
    };
    auto setDate = [reader](const char16_t *member, bool (TOrviOneCard::*set)(const QDate &)) {
        return [reader, member, set](const TCommandRequest &r, const QString &a, const TParams *p) {
            const QDate date = ToDate(p->text(member)); // converted before the device is opened
            return (reader().*set)(date) ? r.ActionSuccess(a) : r.ActionFailure(a, WriteFailed);
        };
    };
    return {
        {u"beep", false,
         [reader](const TCommandRequest &r, const QString &a, const TParams *) {
             return reader().Beep(10) ? r.ActionSuccess(a)
                                      : r.ActionFailure(a, QStringLiteral("请确认读卡器已正确连接！"));
         }},
        {u"isORVICard", false,
         [reader](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, BareMember(u"ORVICard", Bool(reader().IsOwnCard())));
         }},
        {u"getICId", false, text(u"ICId", &TOrviOneCard::GetICId)},
        {u"getOneCardNum", false, text(u"oneCardNum", &TOrviOneCard::GetOneCardNum)},
        {u"getBankCardInfo", true,
         [reader](const TCommandRequest &r, const QString &a, const TParams *p) {
             // The param must be a whole number as TParams::integer reads it, otherwise the action
             // fails before the card is read.
             const int bankID = p->integer(u"bankID");
             QString account, name, idCard, phone;
             if (!reader().GetBankCardInfo(bankID, account, name, idCard, phone))
                 return r.ActionFailure(a, QStringLiteral("未获取到银行卡信息！"));
             return r.ActionSuccess(a, TextMember(u"account", account) + TextMember(u"name", name) +
                                           TextMember(u"IDCard", idCard) + TextMember(u"phone", phone));
         }},
        {u"getTollDate", false, text(u"tollDate", &TOrviOneCard::GetTollDate)},
        {u"getExpiryDate", false, text(u"expiryDate", &TOrviOneCard::GetExpiryDate)},
        {u"getHeadOffice", false, text(u"headOffice", &TOrviOneCard::GetHeadOffice)},
        {u"getSubsidiaries", false, text(u"subsidiaries", &TOrviOneCard::GetSubsidiaries)},
        {u"setOneCardNum", true, setText(u"oneCardNum", &TOrviOneCard::SetOneCardNum)},
        {u"setBankCardInfo", true,
         [reader](const TCommandRequest &r, const QString &a, const TParams *p) {
             const int bankID = p->integer(u"bankID");
             const QString account = p->text(u"account");
             const QString name = p->text(u"name");
             const QString idCard = p->text(u"IDCard");
             const QString phone = p->text(u"phone");
             // Any empty field rejects the write before the reader is used.
             if (account.isEmpty() || name.isEmpty() || idCard.isEmpty() || phone.isEmpty())
                 return r.ActionFailure(a, QStringLiteral("请确认数据是否正确！"));
             return reader().SetBankCardInfo(bankID, account, name, idCard, phone)
                        ? r.ActionSuccess(a)
                        : r.ActionFailure(a, WriteFailed);
         }},
        {u"setTollDate", true, setDate(u"tollDate", &TOrviOneCard::SetTollDate)},
        {u"setExpiryDate", true, setDate(u"expiryDate", &TOrviOneCard::SetExpiryDate)},
        {u"setHeadOffice", true, setText(u"headOffice", &TOrviOneCard::SetHeadOffice)},
        {u"setSubsidiaries", true, setText(u"subsidiaries", &TOrviOneCard::SetSubsidiaries)},
        {u"isNullCard", true,
         [reader](const TCommandRequest &r, const QString &a, const TParams *p) {
             // The sector comes from the "bankID" member, and the reader's result is sent as a
             // number without quotes.
             const int sector = p->integer(u"bankID");
             const QString list = p->text(u"bankNumberList");
             return r.ActionSuccess(
                 a, BareMember(u"result", QString::number(reader().IsNullCard(sector, list))));
         }},
    };
}

// These bodies use no card reader and run on the service's worker that receives the request.
QList<TAction> LocalInfoActions(const QString &folder)
{
    // The settings are read again on every call, so the URL and timeout in effect are those in the
    // settings when the call runs.
    auto wanIp = [folder]() {
        const TDeviceSettings settings = ReadDeviceSettings(folder);
        return TLocalInfo::GetWanIp(settings.WanIpUrl, settings.WanIpTimeoutMs);
    };
    return {
        {u"getComputerName", false,
         [](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, TextMember(u"computerName", TLocalInfo::GetComputerName()));
         }},
        {u"getLocalIP", false,
         [](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, TextMember(u"localIP", TLocalInfo::GetLocalIP()));
         }},
        {u"getLocalIPList", false,
         [](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, TextMember(u"localIPList", TLocalInfo::GetLocalIPList()));
         }},
        {u"getWanIp", false,
         [wanIp](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, TextMember(u"wanIp", wanIp()));
         }},
        {u"getOSVersion", false,
         [folder](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, TextMember(u"OSVersion", TLocalInfo::GetOSVersion(folder)));
         }},
        {u"getAll", false,
         [folder, wanIp](const TCommandRequest &r, const QString &a, const TParams *) {
             // If any lookup throws, the whole getAll action fails through RunBody, with no
             // partial members sent.
             QString members = TextMember(u"computerName", TLocalInfo::GetComputerName());
             members += TextMember(u"localIP", TLocalInfo::GetLocalIP());
             members += TextMember(u"localIPList", TLocalInfo::GetLocalIPList());
             members += TextMember(u"wanIp", wanIp());
             members += TextMember(u"OSVersion", TLocalInfo::GetOSVersion(folder));
             return r.ActionSuccess(a, members);
         }},
    };
}

// Each body captures the shared ID-card reader, and the card info goes out as bare JSON from
// toJson.
QList<TAction> IdCardActions(const std::shared_ptr<TOrviIDCard> &idCards)
{
    return {
        {u"getDeviceID", false,
         [idCards](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, TextMember(u"deviceID", idCards->DetectDeviceID()));
         }},
        {u"getIDCardTextInfo", false,
         [idCards](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, BareMember(u"idCardTextInfo", idCards->GetIDCardTextInfo().toJson()));
         }},
        {u"getIDCardInfo", false,
         [idCards](const TCommandRequest &r, const QString &a, const TParams *) {
             return r.ActionSuccess(a, BareMember(u"idCardInfo", idCards->GetIDCardInfo().toJson()));
         }},
    };
}

} // namespace

// The server is captured by reference only in the local command helper, used while registering.
// Each handler holds devices, so the raw reader pointers it keeps stay valid while the handler
// exists.
void RegisterDeviceCommands(TWebSocketServer &server)
{
    const auto devices = std::make_shared<TDeviceCommands>(server.programFolder());
    const auto command = [&server, devices](const char16_t *name, QList<TAction> actions,
                                            TReaderThread *reader) {
        server.AddCommand(QString::fromUtf16(name),
                          [devices, reader, actions = std::move(actions)](const TCommandRequest &r) {
                              return RunAction(r, actions, reader);
                          });
    };
    command(u"oneCard", OneCardActions(devices->oneCards), &devices->oneCardThread);
    command(u"localInfo", LocalInfoActions(devices->programFolder), nullptr); // on the service's worker
    command(u"orviIdCard", IdCardActions(devices->idCards), &devices->idCardThread);
}
