#pragma once
// The user's autostart entry: $XDG_CONFIG_HOME/autostart/<name>.desktop (XDG_CONFIG_HOME defaults
// to ~/.config). Its Exec line holds the quoted path of the program, as a run-at-logon value did.

#include <QString>

QString AutostartEntryPath(const QString &name);

// The Exec value for a program path: the path in double quotes, with the characters that the
// desktop-entry format reserves escaped.
QString AutostartExecValue(const QString &programPath);

// The path of the running program, as the autostart entry records it.
QString RunningProgramPath();

// True when the entry exists and its Exec value equals exactly (with case) the quoted path of the
// running program.
bool AutostartHoldsRunningProgram(const QString &name);

// Writes the entry for the running program, atomically (the old entry stays whole on failure). An
// name that is not a safe path component (IsSafePathComponent) is refused. False with *error on failure.
bool WriteAutostartEntry(const QString &name, QString *error = nullptr);

// Removes the entry; true when it is gone afterwards.
bool RemoveAutostartEntry(const QString &name);
