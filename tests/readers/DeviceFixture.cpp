/*
 * Runs the command service with the device commands registered, from a temporary current folder,
 * and builds device request and reply JSON as exact text for comparison. The constructor switches
 * the current folder and the destructor restores it. call() sends through the service's client.
 * configValue() and setConfigValue() work on Config.ini in the service's program folder.
 */
#include "DeviceFixture.h"

#include "DeviceCommands.h"
#include "IniFile.h"
#include "Json.h"
#include "unitWebSocketServer.h"

#include <QDir>

DeviceFixture::DeviceFixture()
{
    // The readers under test write photos into the current folder, so switching here keeps those
    // files inside the temporary folder. The old path is kept so the destructor can restore it.
    m_oldCwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
    // Kept as a hook on the service fixture, so the device commands are registered on the server
    // it starts rather than here.
    m_service.beforeStart = [](TWebSocketServer &server) { RegisterDeviceCommands(server); };
}

DeviceFixture::~DeviceFixture()
{
    // The destructor body runs before the members are destroyed, so the process has left the
    // temporary folder before m_cwd removes it.
    QDir::setCurrent(m_oldCwd);
}

bool DeviceFixture::setUp()
{
    // Short-circuits in order: the service is started only when both the reader state and the
    // temporary folder were created.
    return m_state.isValid() && m_cwd.isValid() && m_service.setUp();
}

QString DeviceFixture::configValue(const QString &section, const QString &key)
{
    return IniFile(programFolder() + QStringLiteral("Config.ini"))
        .readString(section, key, QStringLiteral("<none>"));
}

bool DeviceFixture::setConfigValue(const QString &section, const QString &key, const QString &value)
{
    IniFile ini(programFolder() + QStringLiteral("Config.ini"));
    return ini.writeString(section, key, value);
}

QString DeviceFixture::call(const QString &actionType, const QString &action, const QString &paramJson,
                            const QString &requestId)
{
    // An empty optional means no reply arrived. It becomes readable text, so a comparison fails
    // with a visible value.
    return client()
        .request(DeviceCommand(actionType, action, paramJson, requestId))
        .value_or(QStringLiteral("<no reply>"));
}

QString DeviceCommand(const QString &actionType, const QString &action, const QString &paramJson,
                      const QString &requestId)
{
    // The multi-argument arg() fills %1 to %3 in one pass, so a placeholder inside a value is not
    // substituted again. The values go in unescaped.
    QString text =
        QStringLiteral("{\"actionType\":\"%1\",\"requestId\":\"%2\",\"version\":\"1.0\",\"action\":\"%3\"")
            .arg(actionType, requestId, action);
    // paramJson is appended raw and must already be JSON. An empty one leaves the param key out.
    if (!paramJson.isEmpty())
        text += QStringLiteral(",\"param\":") + paramJson;
    return text + u'}';
}

QString DeviceOk(const QString &actionType, const QString &action, const QString &extras,
                 const QString &requestId)
{
    return QStringLiteral(
               "{\"result\":true,\"code\":200,\"message\":\"成功\",\"resultObject\":{\"actionType\":\"%1\","
               "\"action\":\"%2\",\"requestId\":\"%3\"%4}}")
        .arg(actionType, action, requestId, extras);
}

QString DeviceFail(const QString &actionType, const QString &action, const QString &message,
                   const QString &requestId)
{
    // Only the message is escaped; the other fields are inserted as given.
    return QStringLiteral(
               "{\"result\":false,\"code\":500,\"message\":\"%1\",\"resultObject\":{\"actionType\":\"%2\","
               "\"action\":\"%3\",\"requestId\":\"%4\"}}")
        .arg(JsonEscape(message), actionType, action, requestId);
}

QString Extra(const QString &name, const QString &value)
{
    // Only the value is escaped. The name is inserted as given.
    return QStringLiteral(",\"%1\":\"%2\"").arg(name, JsonEscape(value));
}
