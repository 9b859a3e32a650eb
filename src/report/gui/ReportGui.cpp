/*
 * Implements the screen side of the engine's user interface. Preview and design open a modal
 * window on the stored parent, and the print-options and dialog-page calls run a modal dialog. A
 * dialog's result is copied back into the caller's object only when the user accepts. Two helpers
 * serve the preview and designer windows: one gives them top-level window flags, the other picks a
 * cascaded screen position by claiming the first free numbered lock for a window kind.
 */
#include "ReportGui.h"

#include "ReportDesigner.h"
#include "ReportDialogs.h"
#include "ReportPreview.h"

#include <SingleInstance.h>

#include <QGuiApplication>
#include <QScreen>

using namespace Qt::StringLiterals;

bool ReportGui::preview(ReportEngine &engine, QString *)
{
    ReportPreview window(engine, m_parent);
    window.exec();
    // The error argument is never filled; both windows report true once they close, however they
    // were closed.
    return true;
}

bool ReportGui::design(ReportEngine &engine, QString *)
{
    ReportDesigner window(engine, m_parent);
    window.exec();
    return true;
}

bool ReportGui::choosePrintOptions(ReportEngine &engine, ReportPrintOptions &options)
{
    ReportPrintDialog dialog(options, int(engine.preparedReport().pages.size()), m_parent);
    // On cancel the caller's options are left exactly as passed in.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    options = dialog.options();
    return true;
}

bool ReportGui::showDialogPage(ReportEngine &, const ReportPage &page,
                               QList<QPair<QString, QVariant>> &values)
{
    ReportDialogPage dialog(page, values, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The whole list is replaced, and only on accept.
    values = dialog.values();
    return true;
}

void SetReportWindowFlags(QWidget *window)
{
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
}

std::unique_ptr<SingleInstanceLock> PlaceCascaded(QWidget *window, const QString &kind)
{
    constexpr int Step = 32; // pixels right and down from one window to the next
    constexpr int MostOpen = 20;
    QScreen *screen =
        window->parentWidget() ? window->parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return nullptr;
    const QRect area = screen->availableGeometry();
    // Shrinking the window to the available area keeps roomX and roomY below at 1 or more.
    window->resize(window->size().boundedTo(area.size()));
    // The first free place: each is a lock in the runtime folder, released when its holder ends.
    std::unique_ptr<SingleInstanceLock> lock;
    int place = 0;
    // Places 0 to 19 are tried in turn. A lock held by another holder moves on to the next place;
    // a failure for any other reason stops the search at once.
    for (; place < MostOpen; ++place) {
        lock = std::make_unique<SingleInstanceLock>(kind + u'-' + QString::number(place));
        if (lock->tryLock())
            break;
        const bool taken = lock->isHeldElsewhere();
        lock.reset();
        if (!taken) // no runtime folder: no cascade either
            break;
    }
    // Without a lock (all 20 places held, or no lock possible) the window opens centred and
    // nullptr is returned.
    if (!lock)
        place = 0;
    // From the centre, wrapping round within the screen where the steps would leave it.
    const QSize size = window->size();
    const QPoint centred(area.x() + (area.width() - size.width()) / 2,
                         area.y() + (area.height() - size.height()) / 2);
    // roomX counts the x offsets that keep the window inside the area. For a 1920-pixel area and a
    // 900-pixel window, roomX is 1021 and the centre offset is 510. Place 3 gives 606; place 17
    // gives 1054 % 1021 = 33, which wraps near the left edge. A window as wide as the area has
    // roomX 1, so x is 0.
    const int roomX = area.width() - size.width() + 1, roomY = area.height() - size.height() + 1;
    const int x = (centred.x() - area.x() + place * Step) % qMax(1, roomX);
    const int y = (centred.y() - area.y() + place * Step) % qMax(1, roomY);
    window->move(area.x() + x, area.y() + y);
    return lock;
}
