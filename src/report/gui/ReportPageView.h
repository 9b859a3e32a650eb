#pragma once
// One page of a prepared report on screen, at a zoom factor; a found text can be marked.

#include <PreparedReport.h>

#include <QImage>
#include <QWidget>

class ReportPageView : public QWidget
{
    Q_OBJECT

public:
    explicit ReportPageView(QWidget *parent = nullptr);

    void setReport(const PreparedReport *report);
    void setPage(int page);
    int page() const { return m_page; }
    void setZoom(double zoom); // 1.0: the paper's real size on the screen
    double zoom() const { return m_zoom; }
    void setMark(const QRectF &mm); // an empty rectangle removes the mark
    QSizeF pageSizeMm() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double pixelsPerMm() const;
    void invalidate();

    const PreparedReport *m_report = nullptr;
    int m_page = 0;
    double m_zoom = 1.0;
    QRectF m_mark;
    QImage m_cache;
};
