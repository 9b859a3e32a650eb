/*
 * Tests ShowMsgBox, the message box helper that returns IDOK, IDYES, IDNO or IDCANCEL for a
 * numbered box kind. While a ScriptedMsgBox object exists, calls are answered from its scripted
 * answer rather than shown, and each call is recorded both as a log line and as an entry. The
 * scripted tests check which answers each kind accepts, which default it falls back to, and how
 * the log line is formatted. The real-box tests unset QUORLAN_MSGBOX_LOG so that a QMessageBox
 * actually appears, and then close it with a key press.
 */
#include "MsgBox.h"
#include "TestMain.h"
#include "TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

class TestMsgBox : public QObject
{
    Q_OBJECT

private slots:
    // An answer that the kind does not offer falls back to that kind's default result instead of
    // failing. So kind 3 asked for "yes" still gives IDOK. Matching ignores case, as the "YES" row
    // for kind 6 shows.
    void scriptedAnswers_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("result");
        QTest::newRow("1 default") << 1 << "" << IDOK;
        QTest::newRow("2 default") << 2 << "" << IDOK;
        QTest::newRow("3 asked yes: not there") << 3 << "yes" << IDOK;
        QTest::newRow("4 default") << 4 << "" << IDYES;
        QTest::newRow("4 no") << 4 << "no" << IDNO;
        QTest::newRow("4 cancel: not there") << 4 << "cancel" << IDYES;
        QTest::newRow("5 default") << 5 << "" << IDYES;
        QTest::newRow("5 cancel") << 5 << "cancel" << IDCANCEL;
        QTest::newRow("6 default is No") << 6 << "" << IDNO;
        QTest::newRow("6 yes") << 6 << "YES" << IDYES;
        QTest::newRow("7 default") << 7 << "" << IDYES;
        QTest::newRow("8 default is No") << 8 << "" << IDNO;
        QTest::newRow("8 cancel") << 8 << "cancel" << IDCANCEL;
        QTest::newRow("9 no") << 9 << "no" << IDNO;
    }

    void scriptedAnswers()
    {
        QFETCH(int, kind);
        QFETCH(QString, answer);
        QFETCH(int, result);
        ScriptedMsgBox box(answer);
        QCOMPARE(ShowMsgBox(QStringLiteral("问题?"), kind), result);
        // Each call logs one line made of the kind, the caption and the text, separated by tabs.
        // When no caption is given, the caption is 系统提示.
        QCOMPARE(box.lines(), QStringList(QString::number(kind) + QStringLiteral("\t系统提示\t问题?")));
    }

    void unknownKindsShowNothing_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("0") << 0;
        QTest::newRow("10 outside the report window") << 10;
        QTest::newRow("11") << 11;
        QTest::newRow("-1") << -1;
    }

    // Unknown kinds return 0 and add nothing to the log, even though an answer is scripted.
    void unknownKindsShowNothing()
    {
        QFETCH(int, kind);
        ScriptedMsgBox box(QStringLiteral("yes"));
        QCOMPARE(ShowMsgBox(QStringLiteral("x"), kind), 0);
        QVERIFY(box.lines().isEmpty());
    }

    // Kind 10 is only shown when the fifth argument is true. With no answer it gives IDOK, and
    // "cancel" gives IDCANCEL. Both calls are logged.
    void okCancelKind()
    {
        ScriptedMsgBox box;
        QCOMPARE(ShowMsgBox(QStringLiteral("x"), 10, nullptr, QStringLiteral("系统提示"), true), IDOK);
        box.setAnswer(QStringLiteral("cancel"));
        QCOMPARE(ShowMsgBox(QStringLiteral("x"), 10, nullptr, QStringLiteral("系统提示"), true), IDCANCEL);
        QCOMPARE(box.lines().size(), 2);
    }

    void logLineFormat()
    {
        ScriptedMsgBox box;
        // In the log line, CR and LF are written as the two-character escapes \r and \n, so one
        // call always stays on one line. The entry keeps the raw text.
        ShowMsgBox(QStringLiteral("line1\r\nline2\nend"), 3, nullptr, QStringLiteral("Caption"));
        QCOMPARE(box.lines(), QStringList(QStringLiteral("3\tCaption\tline1\\r\\nline2\\nend")));
        QCOMPARE(box.entries().value(0).text, QStringLiteral("line1\r\nline2\nend"));
    }

    void realBoxDefaultButton_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("result");
        QTest::newRow("4 Yes by Enter") << 4 << IDYES;
        QTest::newRow("6 No by Enter") << 6 << IDNO;
        QTest::newRow("8 No by Enter") << 8 << IDNO;
        QTest::newRow("2 OK by Enter") << 2 << IDOK;
    }

    void realBoxDefaultButton()
    {
        QFETCH(int, kind);
        QFETCH(int, result);
        qunsetenv("QUORLAN_MSGBOX_LOG");
        QString caption;
        // The single-shot runs once ShowMsgBox has entered its modal loop. Return then presses the
        // box's default button, so the result shows which button is the default for each kind.
        QTimer::singleShot(0, this, [&] {
            QVERIFY(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            caption = box->windowTitle();
            QTest::keyClick(box, Qt::Key_Return);
        });
        // The caption is read from the real box. Without an explicit caption it has to be the same
        // default caption the log uses.
        QCOMPARE(ShowMsgBox(QStringLiteral("text"), kind), result);
        QCOMPARE(caption, QStringLiteral("系统提示"));
    }

    void fromWorkerThread()
    {
        qunsetenv("QUORLAN_MSGBOX_LOG");
        // The poll timer belongs to this thread. It can only close a box that has been made the
        // application's active modal widget, so a box raised from the worker has to show up there
        // for Escape to reach it.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                QTest::keyClick(box, Qt::Key_Escape);
        });
        poll.start();
        int result = -1;
        QThread *worker =
            QThread::create([&result] { result = ShowMsgBox(QStringLiteral("from a worker"), 5); });
        worker->start();
        QVERIFY(WaitFor([&] { return worker->isFinished(); }));
        delete worker;
        QCOMPARE(result, IDCANCEL);
    }
};

QUORLAN_TEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
