#pragma once
// The engine's windows for programs with a screen: install one on the engine and preview, design and
// the print dialog work.
//
//   ReportEngine report;
//   ReportGui gui;
//   report.setUserInterface(&gui);

#include <ReportEngine.h>

class QWidget;

class ReportGui : public ReportUserInterface {
public:
    explicit ReportGui(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    bool preview(ReportEngine &engine, QString *error) override;
    bool design(ReportEngine &engine, QString *error) override;
    bool choosePrintOptions(ReportEngine &engine, ReportPrintOptions &options) override;
    bool showDialogPage(ReportEngine &engine, const ReportPage &page, QList<QPair<QString, QVariant>> &values) override;

private:
    QWidget *m_parent;
};
