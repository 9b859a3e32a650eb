// The start-up every GUI program shares: Qt's own dialogs and controls speak Chinese whatever the
// system locale, and no application display name is set (the platform would append it to every
// caption). Screenshots of a message box and a file dialog go to the test output.

#include "GuiProgram.h"
#include "MsgBox.h"
#include "TestMain.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

QString OutputDir()
{
    QString dir = qEnvironmentVariable("QUORLAN_TEST_OUTPUT");
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

// A button or menu text as a person reads it: without the mnemonic marker "&".
QString Shown(QString text)
{
    return text.remove(u'&');
}

// Runs `action` on the message box once it is up and then clicks the button `press` names; when no
// box comes within ten seconds, every modal window is closed so that the waiting call returns.
void OnMessageBox(std::function<void(QMessageBox *)> action, QMessageBox::StandardButton press)
{
    auto *timer = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box && clock->elapsed() < 10000)
            return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (!box) {
            qWarning("no message box appeared");
            return;
        }
        if (!QTest::qWaitForWindowExposed(box))
            qWarning("the message box was not exposed");
        action(box);
        if (QAbstractButton *b = box->button(press))
            b->click();
        else
            box->reject();
    });
    timer->start();
}

} // namespace

class TestGuiProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noDisplayNameIsSet();
    void messageBoxButtonsReadChinese_data();
    void messageBoxButtonsReadChinese();
    void fileDialogReadsChinese();
    void fileDialogTypeColumnReadsChinese();
    void editMenuReadsChinese();
};

void TestGuiProgram::initTestCase()
{
    qunsetenv("QUORLAN_MSGBOX_LOG"); // the real boxes are wanted here
    // An English system: the catalogues are loaded all the same.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY2(SetUpGuiProgram(QStringLiteral("GuiProgramProbe")),
             "qtbase_zh_CN.qm was not found in Qt's translations folder (package qt6-translations-l10n)");
    QVERIFY(LoadQtChineseTranslations()); // a second call changes nothing
}

void TestGuiProgram::noDisplayNameIsSet()
{
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("GuiProgramProbe"));
    // With no display name of its own the display name follows the application name; one that was
    // set would stay and be appended to every window and box title.
    QCoreApplication::setApplicationName(QStringLiteral("AnotherName"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("AnotherName"));
    QCoreApplication::setApplicationName(QStringLiteral("GuiProgramProbe"));
}

void TestGuiProgram::messageBoxButtonsReadChinese_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("buttons"); // the texts in the order shown
    QTest::addColumn<int>("press");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("shot");
    QTest::newRow("OK/Cancel") << 10 << QStringList{QStringLiteral("确定"), QStringLiteral("取消")}
                               << int(QMessageBox::Cancel) << IDCANCEL << QStringLiteral("msgbox-ok-cancel");
    QTest::newRow("Yes/No/Cancel") << 5
                                   << QStringList{QStringLiteral("是(Y)"), QStringLiteral("否(N)"),
                                                  QStringLiteral("取消")}
                                   << int(QMessageBox::No) << IDNO << QStringLiteral("msgbox-yes-no-cancel");
    QTest::newRow("warning") << 1 << QStringList{QStringLiteral("确定")} << int(QMessageBox::Ok) << IDOK
                             << QStringLiteral("msgbox-warning");
}

void TestGuiProgram::messageBoxButtonsReadChinese()
{
    QFETCH(int, kind);
    QFETCH(QStringList, buttons);
    QFETCH(int, press);
    QFETCH(int, result);
    QFETCH(QString, shot);
    QStringList shown;
    QString title;
    OnMessageBox(
        [&](QMessageBox *box) {
            title = box->windowTitle();
            QList<QAbstractButton *> list = box->findChild<QDialogButtonBox *>()->buttons();
            std::sort(list.begin(), list.end(),
                      [](QAbstractButton *a, QAbstractButton *b) { return a->x() < b->x(); });
            for (QAbstractButton *b : list)
                shown << Shown(b->text());
            box->grab().save(OutputDir() + u'/' + shot + QStringLiteral(".png"));
        },
        QMessageBox::StandardButton(press));
    QCOMPARE(
        ShowMsgBox(QStringLiteral("确定要删除这个模板吗？"), kind, nullptr, QStringLiteral("系统提示"), true),
        result);
    QCOMPARE(title, QStringLiteral("系统提示"));
    QCOMPARE(shown, buttons);
}

void TestGuiProgram::fileDialogReadsChinese()
{
    QFileDialog dialog(nullptr, QStringLiteral("保存"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(QDir::tempPath());
    dialog.setNameFilter(QStringLiteral("PDF (*.pdf)"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.grab().save(OutputDir() + QStringLiteral("/file-dialog-save.png"));
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << Shown(label->text());
    for (const QAbstractButton *button : dialog.findChild<QDialogButtonBox *>()->buttons())
        texts << Shown(button->text());
    dialog.reject();
    QVERIFY2(texts.contains(QStringLiteral("查找范围：")), qPrintable(texts.join(u'|')));
    QVERIFY2(texts.contains(QStringLiteral("文件类型：")), qPrintable(texts.join(u'|')));
    QVERIFY2(texts.contains(QStringLiteral("保存(S)")), qPrintable(texts.join(u'|')));
    QVERIFY2(texts.contains(QStringLiteral("取消")), qPrintable(texts.join(u'|')));
}

void TestGuiProgram::fileDialogTypeColumnReadsChinese()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("报表")));
    const QString folder = dir.filePath(QStringLiteral("报表"));
    QCOMPARE(QFileIconProvider().type(QFileInfo(folder)), QStringLiteral("文件夹"));

    // What the dialog's detail view shows in its type column.
    QFileDialog dialog(nullptr, QStringLiteral("另存为"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    auto *model = dialog.findChild<QFileSystemModel *>();
    QVERIFY(model);
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog.setDirectory(dir.path());
    dialog.resize(700, 420);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY(!loaded.isEmpty());
    const QModelIndex type = model->index(folder).siblingAtColumn(2);
    QTRY_COMPARE(model->data(type).toString(), QStringLiteral("文件夹"));
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("类型"));
    dialog.grab().save(OutputDir() + QStringLiteral("/file-dialog-folder-type.png"));
    dialog.reject();
}

void TestGuiProgram::editMenuReadsChinese()
{
    QLineEdit edit(QStringLiteral("8889"));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << Shown(action->text()).section(u'\t', 0, 0);
    QVERIFY2(texts.contains(QStringLiteral("复制(C)")), qPrintable(texts.join(u'|')));
    QVERIFY2(texts.contains(QStringLiteral("粘贴(P)")), qPrintable(texts.join(u'|')));
}

QUORLAN_TEST_MAIN(TestGuiProgram)
#include "tst_guiprogram.moc"
