#pragma once
// The modal preview of a prepared report. Its buttons carry the names pbZoom, pbLoad, pbSave, pbPrint,
// pbFind, pbPageSetup, pbExit, pbSaveToXLS and pbDesign; the engine's previewButtons() says which show.

#include <ReportEngine.h>

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class ReportPageView;
class SingleInstanceLock;

class ReportPreview : public QDialog
{
    Q_OBJECT

public:
    explicit ReportPreview(ReportEngine &engine, QWidget *parent = nullptr);
    ~ReportPreview() override;

    QToolButton *button(PreviewButton which) const;
    int pageCount() const;
    int currentPage() const; // 0-based
    void showPage(int page);
    ReportPageView *pageView() const { return m_view; }

    // What the buttons do after their dialogs (public so that a caller can drive them without one).
    // pbSave, pbSaveToXLS: export in the format of the name (Excel only where pbSaveToXLS is shown)
    bool saveTo(const QString &path);
    bool loadTemplate(const QString &path); // pbLoad: another template, prepared with the same data
    bool find(const QString &text);         // pbFind: the next occurrence after the current one
    bool printWith(const ReportPrintOptions &options);

    enum class ZoomMode { Actual, PageWidth, WholePage };
    void setZoomMode(ZoomMode mode);
    ZoomMode zoomMode() const { return m_zoomMode; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onZoom();
    void onLoad();
    void onSave(bool excelOnly);
    void onPrint();
    void onFind();
    void onPageSetup();
    void onDesign();
    void refresh(bool prepareAgain);
    void applyZoom();
    void updatePageLabel();
    void showError(const QString &text);

    ReportEngine &m_engine;
    ReportPageView *m_view;
    QScrollArea *m_scroll;
    QLabel *m_pageLabel;
    QLineEdit *m_findText;
    QToolButton *m_buttons[9] = {};
    ZoomMode m_zoomMode = ZoomMode::PageWidth;
    int m_findPage = 0, m_findItem = -1;
    std::unique_ptr<SingleInstanceLock> m_place; // where it opened, among the open previews
};
