#pragma once
// The designer's drawing surface for one template page: the bands one below the other, each under a
// caption strip, with their objects. Objects are selected with a click, moved by dragging and sized by
// dragging their lower right corner; a band's height follows a drag of its lower edge.

#include <ReportModel.h>

#include <QWidget>

#include <optional>

class ReportDesignCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit ReportDesignCanvas(QWidget *parent = nullptr);

    void setPage(ReportPage *page); // the page edited in place (nullptr: nothing)
    ReportPage *page() const { return m_page; }
    void select(int band, int object); // -1, -1: nothing; band, -1: the band
    int selectedBand() const { return m_band; }
    int selectedObject() const { return m_object; }
    void setZoom(double zoom);
    // Where the user last clicked into the empty area of `band` (mm, as an object's position there),
    // while that band is still the selection; a new object goes there.
    std::optional<QPointF> clickedPoint(int band) const;
    void forgetClick() { m_clickBand = -1; }

    // Where things are on the canvas, in widget pixels (for the mouse and for tests).
    QRectF bandRect(int band) const; // the band's area below its caption
    QRectF objectRect(int band, int object) const;
    static constexpr int CaptionHeight = 18;

    QSize sizeHint() const override;

signals:
    void selectionChanged(int band, int object);
    void changed(); // an object was moved or sized, or a band's height changed

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double pxPerMm() const;
    double snap(double mm) const;
    void relayout();

    ReportPage *m_page = nullptr;
    double m_zoom = 1.0;
    int m_band = -1, m_object = -1;
    enum class Drag { None, Move, Resize, BandHeight } m_drag = Drag::None;
    QPointF m_pressPos;
    QRectF m_startRect; // the object's rectangle (mm) when the drag began
    double m_startHeight = 0;
    bool m_dragChanged = false;
    int m_clickBand = -1;
    QPointF m_click; // mm
};
