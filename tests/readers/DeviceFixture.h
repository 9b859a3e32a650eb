#pragma once
// The command service with the device commands, for tests: a private program folder and state folder
// of the reader stand-ins, and a private current folder (where the readers leave photos).

#include "ReaderState.h"
#include "ServiceFixture.h"

#include <QString>
#include <QTemporaryDir>

class DeviceFixture
{
public:
    DeviceFixture();
    ~DeviceFixture();

    // Starts the service with the device commands added; restart() makes a new one (after Config.ini
    // changed).
    bool setUp();
    bool restart() { return m_service.restart(); }

    ServiceFixture &service() { return m_service; }
    ServiceClient &client() { return m_service.client(); }
    ReaderState &state() { return m_state; }
    QString programFolder() { return m_service.folder().path(); }
    QString currentFolder() const { return m_cwd.path() + QLatin1Char('/'); }
    QString configValue(const QString &section, const QString &key);
    bool setConfigValue(const QString &section, const QString &key, const QString &value);

    // Sends one device command and returns its reply ("<no reply>" when none came).
    QString call(const QString &actionType, const QString &action, const QString &paramJson = {},
                 const QString &requestId = QStringLiteral("r1"));

private:
    ReaderState m_state;
    ServiceFixture m_service;
    QTemporaryDir m_cwd;
    QString m_oldCwd;
};

// {"actionType":A,"requestId":R,"version":"1.0","action":S[,"param":P]}
QString DeviceCommand(const QString &actionType, const QString &action, const QString &paramJson = {},
                      const QString &requestId = QStringLiteral("r1"));
// The success reply with extras (already JSON, each beginning with a comma) and the failure reply.
QString DeviceOk(const QString &actionType, const QString &action, const QString &extras = {},
                 const QString &requestId = QStringLiteral("r1"));
QString DeviceFail(const QString &actionType, const QString &action, const QString &message,
                   const QString &requestId = QStringLiteral("r1"));
// ,"name":"value" with the value JSON-escaped.
QString Extra(const QString &name, const QString &value);
