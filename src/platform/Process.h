#pragma once
// Starting, ending and waiting for programs. Programs are always started with an argument list,
// never through a shell.

#include <QString>
#include <QStringList>

// The start result that means "started" (any result above 32 does).
constexpr int StartResultStarted = 42;

// Starts `program` detached with `args` and returns a start result with the meaning callers of the
// old shell start rely on: above 32 started (StartResultStarted), 2 the file is missing, 5 it is not
// an executable file we may run, 0 any other failure. A program given without a folder is looked for
// in the folder of the running executable. *pid receives the new process id when started; *pidfd
// (when given) a pidfd of it, close-on-exec and the caller's to close, or -1 when the kernel has none.
// Safe to call from any thread.
int StartProgram(const QString &program, const QStringList &args, qint64 *pid = nullptr,
                 int *pidfd = nullptr);

// What StartProgram would answer about the file itself, without starting anything: 2 missing, 5 not an
// executable file we may run, StartResultStarted when it may be started.
int CheckProgram(const QString &program);

// Ends every process of the effective user (but this one) whose executable has the name `exeName`,
// ignoring case; the name matches the executable's file name, its whole path, or the file name of
// the program's first argument, and a name ending in ".exe" also matches without that ending. Each
// gets SIGTERM; those still running after `waitMs` get SIGKILL, and the call waits for them to end
// (at most two seconds more). Processes are held by pidfds while they are examined and signalled,
// so a process number reused meanwhile is never hit. Returns the number of processes that were told
// to end (0: none matched). With `inFolder` given, only processes whose executable lies directly in that
// folder are ended (the programs of one installation, not those of another copy of it).
int KillProcessByName(const QString &exeName, int waitMs = 3000, const QString &inFolder = {});

// Runs `program` with `args` and waits for it to end; its exit code. -1 when it cannot be started,
// when it crashed, or when it was still running after `timeoutMs` (it is then killed).
// timeoutMs <= 0 waits without limit. Its output goes to our own output.
int RunAndWait(const QString &program, const QStringList &args, int timeoutMs);
