#pragma once
// The application server's template folder, as Quorlan and Dremont address it.

#include <QString>

#include <functional>

class TdmQBServer;

// The PublicSet value "服务端报表保存目录" of organisation "qelQuorlan", with a backslash appended
// when it has none. "X:\ReportServer\" when server is null, the query fails, no row comes back or
// the value is empty. The value is taken as it stands (not trimmed). When an exception is raised
// while reading the answer, the default is returned and onFailure (when given) receives the text of
// the error record the caller writes ("获取服务端报表保存目录报错：" and the exception's message).
QString GetServerReportDir(TdmQBServer *server,
                           const std::function<void(const QString &text)> &onFailure = {});

// The same look-up for callers that go on to use the folder on the server: true with folder set (the
// value or the default) when the server answered the query, or refused it while the connection
// stayed up; false with folder unchanged when there is no server or the connection is down, so that
// the folder is unknown. A server operation must not run with an unknown folder: the caller treats
// that as not connected and looks the folder up again once the connection is back.
bool ResolveServerReportDir(TdmQBServer *server, QString &folder,
                            const std::function<void(const QString &text)> &onFailure = {});
