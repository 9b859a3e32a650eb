/*
 * Builds the service's JSON reply texts by string concatenation in a fixed key order, passing each
 * text through JsonEscapeTo. ReplyHead writes the opening result, code and message; CommandReply
 * follows it with resultObject, into which the caller's members are pasted as given.
 * TCommandRequest reads its envelope fields once in Read and goes back to the envelope for
 * "action" and "param".
 */
#include "CommandRequest.h"

#include "Json.h"

namespace {

// {"result":..,"code":..,"message":"M"
QString ReplyHead(bool result, const QString &message)
{
    QString out;
    // 64 covers the fixed head; the message may grow further through escaping.
    out.reserve(64 + message.size());
    out += result ? QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"")
                  : QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"");
    JsonEscapeTo(out, message);
    // Only the message's closing quote is written; the object stays open so that callers can
    // append members and the closing braces.
    out += u'"';
    return out;
}

// The head, then "resultObject" with the actionType, the action (when given) and the requestId, then
// members.
QString CommandReply(bool result, const TCommandRequest &request, const QString &message,
                     const QString *action, const QString &members)
{
    QString out = ReplyHead(result, message);
    out += QStringLiteral(",\"resultObject\":{\"actionType\":\"");
    JsonEscapeTo(out, request.ActionType);
    if (action) {
        out += QStringLiteral("\",\"action\":\"");
        JsonEscapeTo(out, *action);
    }
    out += QStringLiteral("\",\"requestId\":\"");
    JsonEscapeTo(out, request.RequestId);
    out += u'"';
    // members goes in unchanged, so each one must begin with a comma and already be JSON. The "}}"
    // then closes resultObject and the reply.
    out += members;
    out += QStringLiteral("}}");
    return out;
}

} // namespace

TCommandRequest TCommandRequest::Read(const JsonValue &envelope)
{
    return {envelope, envelope.text(u"actionType"), envelope.text(u"requestId"), envelope.text(u"version")};
}

QString TCommandRequest::EnvelopeFailure() const
{
    QString missing;
    // The checks run in this order and each overwrites `missing`, so when several fields are
    // empty, version is named over requestId, and requestId over actionType.
    if (ActionType.isEmpty())
        missing = QStringLiteral("参数[actionType]不能为空！");
    if (RequestId.isEmpty())
        missing = QStringLiteral("参数[requestId]不能为空！");
    if (Version.isEmpty())
        missing = QStringLiteral("参数[version]不能为空！");
    return missing.isEmpty() ? QString() : EnvelopeFailureReply(missing);
}

TCommandRequest TCommandRequest::Detached() const
{
    // Only the four named fields are copied, so AfterReply, Defer and Budget keep their null
    // defaults; Envelope is a reference and stays bound to the same JSON object.
    return {Envelope, ActionType, RequestId, Version};
}

QString TCommandRequest::Action() const
{
    return Envelope.text(u"action");
}

QString TCommandRequest::Success(const QString &message, const QString &members) const
{
    return CommandReply(true, *this, message, nullptr, members);
}

QString TCommandRequest::Failure(const QString &message, const QString &members) const
{
    return CommandReply(false, *this, message, nullptr, members);
}

QString TCommandRequest::ActionSuccess(const QString &action, const QString &members) const
{
    // An action success always carries this fixed message, while an action failure never carries
    // further members.
    return CommandReply(true, *this, QStringLiteral("成功"), &action, members);
}

QString TCommandRequest::ActionFailure(const QString &action, const QString &message) const
{
    return CommandReply(false, *this, message, &action, {});
}

const JsonValue *TCommandRequest::Param(QString &failureReply) const
{
    const JsonValue *param = Envelope.find(u"param");
    // A "param" that exists but is not an object gets a different message from a missing one. Both
    // go through Failure, so the reply still carries resultObject.
    if (param && param->isObject())
        return param;
    failureReply =
        Failure(QStringLiteral("获取参数异常：") +
                (param ? QStringLiteral("参数[param]不是JSON对象") : QStringLiteral("参数[param]不存在")));
    return nullptr;
}

QString GreetingReply()
{
    return QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}");
}

QString EnvelopeFailureReply(const QString &message)
{
    // Just the head closed with '}', with no resultObject.
    return ReplyHead(false, message) + u'}';
}

// The envelope failure's shape: "result" is false, as for every other failure.
QString ReadFailureReply(const QString &message)
{
    return EnvelopeFailureReply(message);
}

QString TextMember(QStringView name, const QString &value)
{
    // Both member builders start with a comma, so several can be concatenated after requestId. The
    // name is inserted as given, and only TextMember escapes and quotes the value.
    QString out = QStringLiteral(",\"");
    out += name;
    out += QStringLiteral("\":\"");
    JsonEscapeTo(out, value);
    out += u'"';
    return out;
}

QString BareMember(QStringView name, const QString &value)
{
    QString out = QStringLiteral(",\"");
    out += name;
    out += QStringLiteral("\":");
    // The value is inserted as given, so it must already be valid JSON.
    out += value;
    return out;
}
