#include "GuiProgram.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

Q_LOGGING_CATEGORY(lcGuiProgram, "quorlan.gui")

namespace {

// Qt 6 asks for the type texts of its file dialog ("Folder", "Drive", "Unknown") in the context
// "QAbstractFileIconProvider", where the Chinese catalogue of Qt 6.4 has none: it still holds them in
// Qt 5's context "QFileDialog", so the dialog's type column said "Folder". This translator answers the
// newer context from the older one of the same catalogue.
class FileTypeTexts : public QTranslator
{
public:
    FileTypeTexts(const QTranslator *catalogue, QObject *parent) : QTranslator(parent), m_catalogue(catalogue)
    {
    }

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        return m_catalogue->translate("QFileDialog", sourceText, disambiguation, n);
    }

private:
    const QTranslator *m_catalogue;
};

} // namespace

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
    if (loaded)
        QCoreApplication::installTranslator(new FileTypeTexts(translator, app));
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
