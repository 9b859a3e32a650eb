#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The exception of the whole system. Classes that name a failure of their own (a WebSocket server
// error, a card error, ...) derive from it. what() gives the message in UTF-8.
class Exception : public std::exception
{
public:
    explicit Exception(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override;

private:
    QString m_message;
    QByteArray m_utf8;
};
