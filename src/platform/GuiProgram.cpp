#include "GuiProgram.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

Q_LOGGING_CATEGORY(lcGuiProgram, "quorlan.gui")

bool LoadQtChineseTranslations()
{
    static QMutex mutex;
    static bool tried = false;
    static bool loaded = false;
    QMutexLocker lock(&mutex);
    QCoreApplication *app = QCoreApplication::instance();
    if (tried || !app)
        return loaded;
    tried = true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qtbase" holds the texts of Qt's widgets and dialogs.
    auto *translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qCWarning(lcGuiProgram) << "Qt's Chinese catalogue qtbase_zh_CN.qm is not in" << folder
                                << "- Qt's dialogs stay in English";
        delete translator;
        return loaded;
    }
    loaded = QCoreApplication::installTranslator(translator);
    return loaded;
}

bool SetUpGuiProgram(const QString &applicationName)
{
    QCoreApplication::setApplicationName(applicationName);
    return LoadQtChineseTranslations();
}

void CentreOnScreen(QWidget *window)
{
    if (const QScreen *screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}
