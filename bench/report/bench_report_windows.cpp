// The report engine's windows against bare Qt windows doing the same, each window the first of a fresh
// process, as in Dremont (one process per job):
//   preview   the engine's preview of a 10-page report (prepared from its data on the call) until its
//             page is first painted, against a QPrintPreviewDialog whose pages are drawn straight with
//             QPainter (the same texts at the same places) until its page is first painted;
//   designer  the engine's designer on the report's template until its page is first painted, against
//             a bare dialog of the same size made of the same kinds of Qt widgets with the same
//             captions (two rows of tool buttons, a combo box, a tree, a white page in a scroll area, a
//             table), until that page is first painted: the widgets and their texts without the
//             designer's own work.
// Times run from the call that opens the window (the application object and the data already made).
// Rounds are interleaved A B B A (A: the engine) after one untimed round of each; every figure is a
// median.
// Usage: bench_report_windows [rounds, default 10]
//        bench_report_windows --once preview|bare-preview|designer|bare-window   (one window; prints ms)

#include "../BenchMedian.h"
#include "BenchReport.h"

#include <ReportGui.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Notes the first paint of a widget that `wanted` picks, then closes that widget's dialog.
class FirstPaint : public QObject
{
public:
    std::function<bool(QWidget *)> wanted;
    QElapsedTimer clock;
    double paintedMs = -1;
    QSize windowSize;

    void arm(std::function<bool(QWidget *)> pick)
    {
        wanted = std::move(pick);
        paintedMs = -1;
        clock.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && paintedMs < 0 && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (wanted && wanted(widget)) {
                // Measured once the widget's own painting is done.
                watched->removeEventFilter(this);
                QCoreApplication::instance()->removeEventFilter(this);
                QCoreApplication::sendEvent(widget, event);
                QCoreApplication::instance()->installEventFilter(this);
                paintedMs = double(clock.nsecsElapsed()) / 1e6;
                windowSize = widget->window()->size();
                if (auto *dialog = qobject_cast<QDialog *>(widget->window()))
                    QTimer::singleShot(0, dialog, &QDialog::reject);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

bool Inherits(QWidget *widget, const char *className)
{
    return widget->inherits(className);
}

// One window of `kind` in this process; prints the ms from the call to its first paint.
int Once(const QString &kind)
{
    const int rows = 10 * BenchReport::RowsPerPage() - 5; // ten pages
    FirstPaint watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    DataSet ds;
    BenchReport::Fill(ds, rows);
    ReportEngine engine;
    engine.setReportTemplate(BenchReport::Template());
    engine.setDataSet(1, &ds);
    ReportGui gui;
    engine.setUserInterface(&gui);
    QString error;
    if (kind == u"preview"_s) {
        watch.arm([](QWidget *w) { return Inherits(w, "ReportPageView"); });
        if (!engine.showPreview(&error))
            std::fprintf(stderr, "preview: %s\n", qPrintable(error));
    } else if (kind == u"bare-preview"_s) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat); // a preview needs no print system
        watch.arm(
            [](QWidget *w) { return w->parentWidget() && Inherits(w->parentWidget(), "QGraphicsView"); });
        QPrintPreviewDialog dialog(&printer);
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [rows](QPrinter *p) { BenchReport::DrawPlainPages(*p, p->resolution(), rows); });
        dialog.exec();
    } else if (kind == u"designer"_s) {
        watch.arm([](QWidget *w) { return Inherits(w, "ReportDesignCanvas"); });
        if (!engine.design(&error))
            std::fprintf(stderr, "designer: %s\n", qPrintable(error));
    } else {
        watch.arm([](QWidget *w) { return w->objectName() == u"canvas"_s; });
        QDialog dialog;
        dialog.setWindowTitle(u"报表设计 - 销售明细"_s);
        auto *layout = new QVBoxLayout(&dialog);
        for (const QStringList &captions :
             {QStringList{u"添加页"_s, u"添加区域"_s, u"文本"_s, u"线条"_s, u"矩形"_s, u"图片"_s, u"图表"_s,
                          u"条码"_s, u"载入图片"_s, u"删除"_s, u"预览"_s, u"保存"_s, u"另存为"_s, u"关闭"_s},
              QStringList{u"添加对话框页"_s, u"圆角矩形"_s, u"形状"_s, u"旋转文本"_s, u"表格"_s, u"富文本"_s,
                          u"交叉表"_s, u"数据图表"_s, u"标签"_s, u"编辑框"_s, u"复选框"_s, u"下拉框"_s,
                          u"按钮"_s}}) {
            auto *row = new QHBoxLayout;
            if (captions.first() == u"添加页"_s) {
                auto *bands = new QComboBox(&dialog);
                bands->addItem(u"主数据"_s);
                row->addWidget(bands);
            }
            for (const QString &caption : captions) {
                auto *button = new QToolButton(&dialog);
                button->setText(caption);
                row->addWidget(button);
            }
            row->addStretch();
            layout->addLayout(row);
        }
        auto *split = new QSplitter(&dialog);
        auto *tree = new QTreeWidget(split);
        tree->setHeaderLabel(u"报表结构"_s);
        auto *root = new QTreeWidgetItem(tree, {u"销售明细"_s});
        for (const QString &band : {u"页眉"_s, u"主数据"_s, u"页脚"_s})
            new QTreeWidgetItem(root, {band});
        tree->expandAll();
        auto *scroll = new QScrollArea(split);
        auto *canvas = new QWidget;
        canvas->setObjectName(u"canvas"_s);
        canvas->setFixedSize(qRound(210 * 96 / 25.4), qRound(297 * 96 / 25.4));
        canvas->setAutoFillBackground(true);
        canvas->setPalette(QPalette(Qt::white));
        scroll->setWidget(canvas);
        auto *table = new QTableWidget(8, 2, split);
        table->setHorizontalHeaderLabels({u"属性"_s, u"值"_s});
        for (int i = 0; i < 8; ++i) {
            table->setItem(i, 0, new QTableWidgetItem(u"属性%1"_s.arg(i + 1)));
            table->setItem(i, 1, new QTableWidgetItem(QString::number(i * 10)));
        }
        split->setSizes({220, 700, 280});
        layout->addWidget(split, 1);
        dialog.resize(kind.section(u':', 1, 1).toInt(), kind.section(u':', 2, 2).toInt());
        dialog.exec();
    }
    std::printf("%.3f %d %d\n", watch.paintedMs, watch.windowSize.width(), watch.windowSize.height());
    return watch.paintedMs < 0 ? 1 : 0;
}

// Runs one window in a fresh process: ms to its first paint (-1 on failure), and its window's size.
double Fresh(const QString &kind, QSize *size = nullptr)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {u"--once"_s, kind});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
    const QStringList out = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(u' ');
    if (size)
        *size = QSize(out.value(1).toInt(), out.value(2).toInt());
    return out.value(0).toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // no screen needed
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && QByteArray(argv[1]) == "--once")
        return Once(QString::fromLocal8Bit(argv[2]));
    const int rounds = argc > 1 ? qMax(1, std::atoi(argv[1])) : 10;

    // Untimed first runs: the programs' files are then in the page cache. The bare window takes the
    // designer's size.
    QSize designerSize;
    if (Fresh(u"preview"_s) < 0 || Fresh(u"bare-preview"_s) < 0 || Fresh(u"designer"_s, &designerSize) < 0) {
        std::fprintf(stderr, "a window did not paint\n");
        return 1;
    }
    const QString bareWindow = u"bare-window:%1:%2"_s.arg(designerSize.width()).arg(designerSize.height());
    std::printf("10 pages (%d rows), %d rounds ABBA, ms from the call to the first paint in a fresh process "
                "(medians):\n",
                10 * BenchReport::RowsPerPage() - 5, rounds);
    const struct
    {
        const char *what;
        QString a, b;
    } cases[] = {{"preview of 10 pages / bare preview dialog", u"preview"_s, u"bare-preview"_s},
                 {"designer / bare window of its widgets", u"designer"_s, bareWindow}};
    for (const auto &c : cases) {
        std::vector<double> a, b;
        for (int round = 0; round < rounds; ++round) {
            for (const bool isEngine : {true, false, false, true}) {
                const double ms = Fresh(isEngine ? c.a : c.b);
                if (ms < 0) {
                    std::fprintf(stderr, "a window did not paint\n");
                    return 1;
                }
                (isEngine ? a : b).push_back(ms);
            }
        }
        std::printf("  %-44s engine %7.1f ms   bare %7.1f ms   ratio %.2f\n", c.what, Median(a), Median(b),
                    Median(a) / Median(b));
    }
    return 0;
}
