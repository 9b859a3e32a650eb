#pragma once

#include <QString>

class QWidget;

// Button ids returned by ShowMsgBox (the values the programs have always used).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A modal message box by kind; returns the pressed button's id, 0 for an unknown kind (nothing shown):
//   1 warning, OK | 2 information, OK | 3 error, OK
//   4 and 7 question, Yes/No (Yes default) | 6 question, Yes/No (No default)
//   5 and 9 question, Yes/No/Cancel (Yes default) | 8 question, Yes/No/Cancel (No default)
//   10 question, OK/Cancel (OK default): only when allowOkCancel is true (the report window's own
//      kind); otherwise 10 is unknown like any other number.
// Closing the box without a button gives Cancel where the box has one, else the default button.
// May be called from any thread: a box asked for by another thread is shown by the main thread while
// the caller waits.
//
// Test seam: when the environment variable QUORLAN_MSGBOX_LOG names a file, no box is shown. Each call
// with a known kind appends the line "kind<TAB>caption<TAB>text" (CR and LF in the text written as the
// two characters "\r" and "\n") and returns the default button, or the button that QUORLAN_MSGBOX_ANSWER
// names ("yes", "no", "ok", "cancel") when the box has it.
int ShowMsgBox(const QString &text, int kind, QWidget *parent = nullptr,
               const QString &caption = QStringLiteral("系统提示"), bool allowOkCancel = false);
