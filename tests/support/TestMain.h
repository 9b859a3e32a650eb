#pragma once

// The main function of every Qt Test program: a test function fails on any warning it did not
// expect. A test that provokes a warning says so with QTest::ignoreMessage (or ExpectWarning below);
// the warnings the platform logs on its own are listed in TestMain.cpp. QUORLAN_TEST_MAIN and
// QUORLAN_TEST_GUILESS_MAIN stand for QTEST_MAIN and QTEST_GUILESS_MAIN, RunTests(&test, argc, argv)
// for QTest::qExec in a main of its own.
//
// Qt Test fails a test on warnings only, so a critical message is handed on as a warning: a test that
// provokes one expects it with QTest::ignoreMessage(QtWarningMsg, ...).

#include <QRegularExpression>
#include <QString>
#include <QTest>

// Runs the tests of testObject as QTest::qExec does, failing each test function on an unexpected warning.
int RunTests(QObject *testObject, int argc, char **argv);

// The running test logs this warning (or critical) once more: QTest::ignoreMessage(QtWarningMsg, ...)
// for a whole message built at run time, or for every message that matches pattern.
void ExpectWarning(const QString &message);
void ExpectWarning(const QRegularExpression &pattern);

// While it lives, the warnings that match pattern fail no test, however many of them come (none
// included): for a warning whose number depends on timing, such as one logged at most every few
// seconds. Where the number is known, ExpectWarning says more.
class AllowedWarnings
{
public:
    explicit AllowedWarnings(const QRegularExpression &pattern);
    ~AllowedWarnings();
    Q_DISABLE_COPY_MOVE(AllowedWarnings)

private:
    QRegularExpression m_pattern;
};

#define QUORLAN_TEST_MAIN_WRAPPER(TestObject, ...)                                                           \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        __VA_ARGS__                                                                                          \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return RunTests(&tc, argc, argv);                                                                    \
    }

// As QTEST_MAIN: a QApplication when the test links Widgets, a QGuiApplication when it links Gui.
#define QUORLAN_TEST_MAIN(TestObject) QUORLAN_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())

// As QTEST_GUILESS_MAIN: a QCoreApplication.
#define QUORLAN_TEST_GUILESS_MAIN(TestObject)                                                                \
    QUORLAN_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
