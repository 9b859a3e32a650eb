#pragma once
// The engine's windows for programs with a screen: install one on the engine and preview, design and
// the print dialog work.
//
//   ReportEngine report;
//   ReportGui gui;
//   report.setUserInterface(&gui);

#include <ReportEngine.h>

#include <memory>

class QWidget;
class SingleInstanceLock;

class ReportGui : public ReportUserInterface
{
public:
    explicit ReportGui(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    bool preview(ReportEngine &engine, QString *error) override;
    bool design(ReportEngine &engine, QString *error) override;
    bool choosePrintOptions(ReportEngine &engine, ReportPrintOptions &options) override;
    bool showDialogPage(ReportEngine &engine, const ReportPage &page,
                        QList<QPair<QString, QVariant>> &values) override;

private:
    QWidget *m_parent;
};

// The preview and the designer are ordinary top-level windows, not dialogs of their parent: the window
// manager gives them a minimise button and a taskbar entry to restore them from (a dialog is transient
// for its parent or the screen, and gets neither). They stay modal.
void SetReportWindowFlags(QWidget *window);

// Where a preview opens: centred on the screen, each preview open at the same time (in this process or
// another) one step further right and down, so that a second one never hides the first. The place is
// held until the returned lock is dropped.
std::unique_ptr<SingleInstanceLock> PlaceCascaded(QWidget *window, const QString &kind);
