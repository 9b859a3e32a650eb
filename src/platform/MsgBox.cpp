/*
 * Shows a modal message box of a numbered kind and returns the pressed button as a numeric id.
 * ShowMsgBox turns the kind into a Kind (icon, buttons, default) through describe. It then takes
 * one of four paths: log and answer from the environment when QUORLAN_MSGBOX_LOG is set, a warning
 * plus the default button without a QApplication, a blocking hop to the main thread from other
 * threads, or showBox directly. showBox widens the label to the longest line, adds the buttons in
 * order and maps the clicked one back to an id.
 */
#include "MsgBox.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

namespace {
struct Kind
{
    QMessageBox::Icon icon;
    QList<int> buttons; // ids in the order shown
    int defaultButton;
};

bool describe(int kind, bool allowOkCancel, Kind &k)
{
    switch (kind) {
    case 1:
        k = {QMessageBox::Warning, {IDOK}, IDOK};
        return true;
    case 2:
        k = {QMessageBox::Information, {IDOK}, IDOK};
        return true;
    case 3:
        k = {QMessageBox::Critical, {IDOK}, IDOK};
        return true;
    case 4:
    case 7:
        k = {QMessageBox::Question, {IDYES, IDNO}, IDYES};
        return true;
    case 5:
    case 9:
        k = {QMessageBox::Question, {IDYES, IDNO, IDCANCEL}, IDYES};
        return true;
    case 6:
        k = {QMessageBox::Question, {IDYES, IDNO}, IDNO};
        return true;
    case 8:
        k = {QMessageBox::Question, {IDYES, IDNO, IDCANCEL}, IDNO};
        return true;
    case 10:
        if (!allowOkCancel)
            return false;
        k = {QMessageBox::Question, {IDOK, IDCANCEL}, IDOK};
        return true;
    default:
        return false;
    }
}

// Any id other than OK, Cancel and Yes maps to No; describe only lists these four ids.
QMessageBox::StandardButton standardButton(int id)
{
    switch (id) {
    case IDOK:
        return QMessageBox::Ok;
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDYES:
        return QMessageBox::Yes;
    default:
        return QMessageBox::No;
    }
}

int scripted(const QString &logPath, const QString &text, int kind, const QString &caption, const Kind &k)
{
    QString flat = text;
    // CR and LF are escaped so that each call stays on one log line; a backslash already in the
    // text is written unchanged.
    flat.replace(u'\r', QLatin1StringView("\\r"));
    flat.replace(u'\n', QLatin1StringView("\\n"));
    const QByteArray line = (QString::number(kind) + u'\t' + caption + u'\t' + flat + u'\n').toUtf8();
    // The static mutex keeps the threads of this process from appending at the same time.
    static QMutex mutex;
    {
        QMutexLocker locker(&mutex);
        QFile log(logPath);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(line); // one write: lines of several processes do not mix
    }
    const QString answer = qEnvironmentVariable("QUORLAN_MSGBOX_ANSWER").trimmed().toLower();
    int wanted = 0;
    if (answer == u"yes")
        wanted = IDYES;
    else if (answer == u"no")
        wanted = IDNO;
    else if (answer == u"ok")
        wanted = IDOK;
    else if (answer == u"cancel")
        wanted = IDCANCEL;
    // An unset or unknown answer, or one naming a button the box lacks, gives the default: kind 6
    // with answer "cancel" returns IDNO.
    return k.buttons.contains(wanted) ? wanted : k.defaultButton;
}

// Makes the box as wide as its longest line where the screen allows. Chinese text may break between
// any two characters, so a box that wraps a line splits words ("不存/在"). Past its hard limit (the
// screen's width less 480, at most 1000; the whole width on a small screen) QMessageBox wraps anywhere:
// the text keeps within it.
void fitWidthToText(QMessageBox &box, QWidget *parent)
{
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!label || !screen)
        return;
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString &line : box.text().split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    const int screenWidth = screen->availableGeometry().width();
    // A 1920-wide screen gives min(1440, 1000) = 1000, so the label's minimum width is at most
    // 880; a screen of 1024 or less uses its whole width, so 1024 gives at most 904.
    const int hardLimit = screenWidth <= 1024 ? screenWidth : qMin(screenWidth - 480, 1000);
    constexpr int IconAndMargins = 120;
    // One extra average character width leaves slack so that the longest line is not wrapped by
    // rounding; qMax with 0 keeps a very narrow screen from giving a negative width.
    label->setMinimumWidth(qMax(0, qMin(widest + metrics.averageCharWidth(), hardLimit - IconAndMargins)));
}

int showBox(const QString &text, QWidget *parent, const QString &caption, const Kind &k)
{
    QMessageBox box(k.icon, caption, text, QMessageBox::NoButton, parent);
    fitWidthToText(box, parent);
    for (int id : k.buttons)
        box.addButton(standardButton(id));
    box.setDefaultButton(standardButton(k.defaultButton));
    // Escape, and closing the box, pick Cancel when the box has it, else the default button.
    box.setEscapeButton(standardButton(k.buttons.contains(IDCANCEL) ? IDCANCEL : k.defaultButton));
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // No button was clicked, for example when the box was closed from its title bar.
    if (!clicked)
        return k.buttons.contains(IDCANCEL) ? IDCANCEL : k.defaultButton;
    switch (box.standardButton(clicked)) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return k.defaultButton;
    }
}
} // namespace

int ShowMsgBox(const QString &text, int kind, QWidget *parent, const QString &caption, bool allowOkCancel)
{
    Kind k;
    if (!describe(kind, allowOkCancel, k))
        return 0;
    const QString logPath = qEnvironmentVariable("QUORLAN_MSGBOX_LOG");
    if (!logPath.isEmpty())
        return scripted(logPath, text, kind, caption, k);

    // Without a QApplication no widget can be shown, so the caption and text go to the warning log
    // and the default button is returned.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qWarning("%s: %s", qUtf8Printable(caption), qUtf8Printable(text));
        return k.defaultButton;
    }
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        int result = k.defaultButton;
        // BlockingQueuedConnection runs the lambda on the main thread and returns only after it
        // has finished, so result is written before it is read; the parent widget is not passed on
        // this path.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { result = showBox(text, nullptr, caption, k); },
            Qt::BlockingQueuedConnection);
        return result;
    }
    return showBox(text, parent, caption, k);
}
