#pragma once

#include <QString>

class QWidget;

// Start-up shared by every GUI program of the system (Quorlan, Dremont, Lumbrel, the card dialog of
// Tessavo): call it right after the QApplication exists.
//
// - The application name is set; no display name is, so window and box captions stand alone (the
//   platform appends a display name to every title once one is set).
// - Qt's own Chinese catalogues are loaded whatever the system locale, so Qt's dialogs and controls
//   (message box buttons, file, print and page-setup dialogs, the edit fields' context menu) speak
//   Chinese like the rest of the programs. The catalogues come from Qt's translations folder
//   (QLibraryInfo::TranslationsPath). Without them the programs run all the same, in Qt's English.
// Returns whether the catalogues were loaded.
bool SetUpGuiProgram(const QString &applicationName);

// Loads Qt's Chinese catalogues into the running application once (later calls answer the first
// one's result). Part of SetUpGuiProgram, for a library that shows windows in a host's application.
bool LoadQtChineseTranslations();

// Moves a top-level window to the middle of the free area of the screen it is on (nothing happens
// where there is no screen).
void CentreOnScreen(QWidget *window);
