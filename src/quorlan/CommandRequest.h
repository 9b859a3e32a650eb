#pragma once
// One command of the service as its handler sees it: the fields of the request, the reply shapes
// every command answers with, and the reading of its "param" object. Handlers know nothing else of the
// service: they take a request and return a reply text (or none); the service sends it.
//
// Reply shapes (keys in this order, no blanks; A the actionType and R the requestId as received, M the
// message, S the device command's action, X further members of "resultObject", each beginning with a
// comma; texts are JSON-escaped):
//   greeting
//     {"result":true,"code":200,"message":"连接成功"}
//   read failure and envelope failure
//     {"result":false,"code":500,"message":"M"}
//   success
//     {"result":true,"code":200,"message":"M","resultObject":{"actionType":"A","requestId":"R"X}}
//   failure
//     {"result":false,"code":500,"message":"M","resultObject":{"actionType":"A","requestId":"R"X}}
//   action success
//     {"result":true,"code":200,"message":"成功","resultObject":{"actionType":"A","action":"S","requestId":"R"X}}
//   action failure
//     {"result":false,"code":500,"message":"M","resultObject":{"actionType":"A","action":"S","requestId":"R"}}

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class JsonValue;
class TRequestBudget;

// What a command keeps until its reply has gone out (the request record with its datasets, the parsed
// message): the service releases it after handing the reply to the connection.
using TAfterReply = std::vector<std::shared_ptr<void>>;

// What a handler answers: the reply text, or nothing (no reply at all).
using TCommandReply = std::optional<QString>;
// A reply given later, from any thread: called exactly once.
using TLaterReply = std::function<void(TCommandReply reply)>;
// Called by a handler that answers later (see TCommandRequest::Defer).
using TDefer = std::function<TLaterReply()>;

// One parsed request.
struct TCommandRequest
{
    // The request of a parsed message: actionType, requestId and version as sent (member names in any
    // letter case; a missing or non-text member reads as an empty text).
    static TCommandRequest Read(const JsonValue &envelope);

    const JsonValue &Envelope; // the whole JSON object of the message
    QString ActionType;        // as sent (any letter case)
    QString RequestId;
    QString Version;
    TAfterReply *AfterReply = nullptr; // null: no reply is sent after the handler, release at once
    // Set where the caller can take a reply later: a handler that calls it returns nothing and calls the
    // TLaterReply it got exactly once. Envelope stays valid until then. Null: answer before returning.
    const TDefer *Defer = nullptr;
    // What the request may hold of the service's memory; it holds the parsed message already.
    TRequestBudget *Budget = nullptr;

    // The envelope failure when actionType, requestId or version is empty (with several, the last of
    // them is named); empty when the envelope is complete.
    QString EnvelopeFailure() const;
    // The same request without what binds it to its caller (AfterReply, Defer, Budget), for work that
    // answers on another thread; Envelope must stay valid until then.
    TCommandRequest Detached() const;

    // The device commands' sub-command, "action"; missing reads as an empty text.
    QString Action() const;

    // The replies to this request; members: further members of "resultObject" (already JSON).
    QString Success(const QString &message, const QString &members = {}) const;
    QString Failure(const QString &message, const QString &members = {}) const;
    // The device commands' replies, which name the action after the actionType.
    QString ActionSuccess(const QString &action, const QString &members = {}) const;
    QString ActionFailure(const QString &action, const QString &message) const;

    // The "param" object; null when it is missing or not an object, with failureReply set to the reply
    // the page gets then.
    const JsonValue *Param(QString &failureReply) const;
};
using TCommandHandler = std::function<TCommandReply(const TCommandRequest &)>;

// The replies that answer a message rather than a command.
QString GreetingReply();
QString ReadFailureReply(const QString &message);
QString EnvelopeFailureReply(const QString &message);

// Members of "resultObject": ,"name":"value" with the value escaped, and ,"name":value with value
// already JSON (a number, a Boolean, an array or an object).
QString TextMember(QStringView name, const QString &value);
QString BareMember(QStringView name, const QString &value);
