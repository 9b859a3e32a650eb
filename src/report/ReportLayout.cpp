#include "ReportLayout.h"

#include "ReportBarcode.h"
#include "ReportExpression.h"
#include "ReportRenderer.h"
#include "ReportStyle.h"

#include <DataSet.h>

#include <QDate>
#include <QImage>
#include <QSet>
#include <QTime>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int ClosedField = 1 << 30; // a field of a dataset that is closed: no rows, no field list
const QChar TotalPagesMark(0xE000);  // stands for the page count until the last page is known
constexpr int DialogValue = -2;      // FieldRef::dataSet of a dialog control's value (field: its index)

bool HasRows(const DataSet *ds)
{
    return ds && ds->isOpen() && !ds->isEmpty();
}

int RowCount(const DataSet *ds)
{
    return HasRows(ds) ? ds->recordCount() : 0;
}

class Binder : public ExpressionBinder
{
public:
    Binder(const QList<DataSetBinding> &sets, const QList<QPair<QString, QVariant>> &dialogValues)
        : m_sets(sets), m_dialogValues(dialogValues)
    {
    }

    int dataSetIndex(QStringView name) const
    {
        for (int i = 0; i < m_sets.size(); ++i)
            if (m_sets[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    bool bindField(int ds, const QString &field, FieldRef &ref, QString *error) const
    {
        ref.dataSet = ds;
        // A field without a name fails whatever data the job brings, closed datasets included.
        if (field.trimmed().isEmpty()) {
            if (error)
                *error = u"没有指定数据集\""_s + m_sets[ds].name + u"\"的字段"_s;
            return false;
        }
        const DataSet *set = m_sets[ds].dataSet;
        if (!set || !set->isOpen()) {
            ref.field = ClosedField;
            return true;
        }
        ref.field = set->fieldIndex(field);
        if (ref.field < 0) {
            if (error)
                *error = u"数据集\""_s + m_sets[ds].name + u"\"没有字段\""_s + field + u'"';
            return false;
        }
        return true;
    }

    bool bindName(const QStringList &parts, FieldRef &ref, QString *error) override
    {
        const int ds = dataSetIndex(parts.first());
        if (parts.size() == 1 && ds < 0) {
            for (int i = 0; i < m_dialogValues.size(); ++i) {
                if (m_dialogValues[i].first.compare(parts.first(), Qt::CaseInsensitive) == 0) {
                    ref.dataSet = DialogValue;
                    ref.field = i;
                    return true;
                }
            }
        }
        if (parts.size() == 1) {
            if (ds < 0) {
                if (error)
                    *error = u"未知的名称\""_s + parts.first() + u'"';
                return false;
            }
            ref.dataSet = ds;
            ref.field = -1;
            return true;
        }
        if (parts.size() != 2 || ds < 0) {
            if (error)
                *error = u"未知的名称\""_s + parts.join(u'.') + u'"';
            return false;
        }
        return bindField(ds, parts.at(1), ref, error);
    }

private:
    const QList<DataSetBinding> &m_sets;
    const QList<QPair<QString, QVariant>> &m_dialogValues;
};

class Context : public ExpressionContext
{
public:
    QList<const DataSet *> sets;
    QList<QVariant> dialogValues;
    mutable QList<int> current;      // the row each dataset is on (-1: none); aggregates step it
    QList<const QList<int> *> scope; // the rows aggregates run over (nullptr: all rows)
    int defaultDataSet = -1;         // COUNT() without a dataset
    int page = 1;
    int line = 0;
    QString date = QDate::currentDate().toString(u"yyyy-MM-dd"_s);
    QString time = QTime::currentTime().toString(u"HH:mm:ss"_s);

    QVariant fieldValue(const FieldRef &ref) const override
    {
        if (ref.dataSet == DialogValue)
            return dialogValues.value(ref.field);
        if (ref.dataSet < 0 || ref.field == ClosedField)
            return {};
        const int row = current[ref.dataSet];
        if (row < 0)
            return {};
        return sets[ref.dataSet]->valueAt(row, ref.field);
    }

    QVariant variable(ReportVariable v) const override
    {
        switch (v) {
        case ReportVariable::Page:
            return page;
        case ReportVariable::TotalPages:
            return QString(TotalPagesMark);
        case ReportVariable::Date:
            return date;
        case ReportVariable::Time:
            return time;
        case ReportVariable::Line:
            return line;
        }
        return {};
    }

    QVariant aggregate(AggregateKind kind, int dataSet, const std::function<QVariant()> &value) const override
    {
        const int ds = dataSet >= 0 ? dataSet : defaultDataSet;
        if (ds < 0 || !HasRows(sets[ds]))
            return kind == AggregateKind::Count || kind == AggregateKind::Sum ? QVariant(0) : QVariant();
        const DataSet *set = sets[ds];
        const QList<int> *rows = scope[ds];
        const int n = rows ? int(rows->size()) : set->recordCount();
        if (!value)
            return n;
        double sum = 0, lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
        int count = 0, present = 0;
        const int saved = current[ds];
        for (int i = 0; i < n; ++i) {
            current[ds] = rows ? rows->at(i) : i;
            const QVariant v = value();
            if (!v.isNull() && !(v.typeId() == QMetaType::QString && v.toString().isEmpty()))
                ++present;
            bool ok = false;
            const double d = ReportNumber(v, &ok);
            if (!ok)
                continue;
            sum += d;
            lo = qMin(lo, d);
            hi = qMax(hi, d);
            ++count;
        }
        current[ds] = saved;
        switch (kind) {
        case AggregateKind::Sum:
            return sum;
        case AggregateKind::Count:
            return present;
        case AggregateKind::Min:
            return count ? QVariant(lo) : QVariant();
        case AggregateKind::Max:
            return count ? QVariant(hi) : QVariant();
        case AggregateKind::Avg:
            return count ? QVariant(sum / count) : QVariant();
        }
        return {};
    }
};

struct CompiledObject
{
    const ReportObject *object = nullptr;
    QString where; // for messages: the object, its band and page
    ReportText text;
    QList<QList<ReportText>> cells; // grid
    int chartSet = -1, chartLabel = -1, chartValue = -1;
    QList<int> moreValues;               // chart over several value fields: the second field on
    int crossRow = -1, crossColumn = -1; // cross table: fields of chartSet (value: chartValue)
};

struct CompiledBand
{
    const ReportBand *band = nullptr;
    QList<CompiledObject> objects;
    ReportExpression condition;
    int dataSet = -1;
    int masterField = -1, detailField = -1;
    bool usesPage = false;
    bool hasCrossTab = false;
};

struct Section
{
    int master = -1;
    QList<int> headers; // group headers, outer to inner
    QList<int> footers; // footers[i] closes headers[i]; -1 none
    int detailHeader = -1, detail = -1, detailFooter = -1;
};

struct Step
{
    int band = -1; // a report title or summary band
    int section = -1;
};

struct Instance
{
    double height = 0;
    QList<PreparedItem> items; // y relative to the band's top
};

// For messages: the page and the band as the template names them, e.g. 第1页，"PageFooter1"带.
QString Where(const ReportBand &band, int pageIndex)
{
    return u"第"_s + QString::number(pageIndex + 1) + u"页，\""_s +
           (band.name.isEmpty() ? BandTypeName(band.type) : band.name) + u"\"带"_s;
}

QString ConditionSource(const QString &condition)
{
    const QString c = condition.trimmed();
    if (c.startsWith(u'[') && c.endsWith(u']'))
        return c.mid(1, c.size() - 2);
    return c;
}

class Run
{
public:
    Run(const ReportTemplate &report, const QList<DataSetBinding> &sets,
        const QList<QPair<QString, QVariant>> &dialogValues, PreparedReport &out)
        : m_report(report), m_bindings(sets), m_out(out), m_binder(sets, dialogValues)
    {
        for (const auto &value : dialogValues)
            m_ctx.dialogValues << value.second;
        for (const DataSetBinding &b : sets) {
            m_ctx.sets << b.dataSet;
            int row = -1;
            if (HasRows(b.dataSet))
                row = qBound(0, b.dataSet->recNo() - 1, b.dataSet->recordCount() - 1);
            m_ctx.current << row;
            m_cursor << row;
            m_ctx.scope << nullptr;
            m_pageRows << QList<int>();
        }
    }

    bool prepare(QString *error)
    {
        for (int p = 0; p < m_report.pages.size(); ++p) {
            if (m_report.pages[p].dialog)
                continue; // shown before preparing, never printed
            if (!runPage(p, error))
                return false;
            if (!m_error.isEmpty()) {
                if (error)
                    *error = m_error;
                return false;
            }
        }
        finishPage();
        if (!m_error.isEmpty()) { // from the last page footer
            if (error)
                *error = m_error;
            return false;
        }
        const QString total = QString::number(m_out.pages.size());
        for (PreparedPage &page : m_out.pages)
            for (PreparedItem &item : page.items)
                if (item.text.contains(TotalPagesMark))
                    item.text.replace(TotalPagesMark, total);
        return true;
    }

private:
    bool compileBand(const ReportBand &band, int pageIndex, CompiledBand &cb, QString *error)
    {
        cb.band = &band;
        const QString where = Where(band, pageIndex);
        auto fail = [&](const QString &what) {
            if (error)
                *error = what;
            return false;
        };
        if (band.type == BandType::MasterData || band.type == BandType::DetailData) {
            const QString name =
                band.dataSet.isEmpty() && band.type == BandType::MasterData ? u"DataSet1"_s : band.dataSet;
            cb.dataSet = m_binder.dataSetIndex(name);
            if (cb.dataSet < 0)
                return fail(where + u"：未知的数据集\""_s + name + u'"');
        }
        if (band.type == BandType::GroupHeader) {
            QString why;
            if (band.condition.trimmed().isEmpty())
                return fail(where + u"：分组没有条件"_s);
            if (!cb.condition.compile(ConditionSource(band.condition), m_binder, &why))
                return fail(where + u"：分组条件"_s + band.condition + u"："_s + why);
        }
        for (const ReportObject &o : band.objects) {
            CompiledObject co;
            co.object = &o;
            const QString objectWhere = u"对象\""_s + o.name + u"\"（"_s + where + u"）"_s;
            co.where = objectWhere;
            if (o.type == ObjectType::Text || o.type == ObjectType::Barcode ||
                o.type == ObjectType::AngledLabel || o.type == ObjectType::RichText) {
                QString why;
                if (o.type == ObjectType::Barcode && !ReportBarcode::isKnown(o.symbology))
                    return fail(objectWhere + u"：不支持的条码类型\""_s + o.symbology + u'"');
                if (!co.text.compile(o.text, m_binder, &why))
                    return fail(objectWhere + u"："_s + why);
                cb.usesPage = cb.usesPage || co.text.usesVariable(ReportVariable::Page);
            } else if (o.type == ObjectType::Grid) {
                for (const QStringList &row : o.cells) {
                    QList<ReportText> compiled;
                    for (const QString &cell : row) {
                        ReportText text;
                        QString why;
                        if (!text.compile(cell, m_binder, &why))
                            return fail(objectWhere + u"："_s + why);
                        cb.usesPage = cb.usesPage || text.usesVariable(ReportVariable::Page);
                        compiled << text;
                    }
                    co.cells << compiled;
                }
            } else if (o.type == ObjectType::CrossTab) {
                const QString name = o.dataSet.isEmpty() ? u"DataSet1"_s : o.dataSet;
                co.chartSet = m_binder.dataSetIndex(name);
                if (co.chartSet < 0)
                    return fail(objectWhere + u"：未知的数据集\""_s + name + u'"');
                FieldRef ref;
                QString why;
                for (const auto &[field, target] :
                     {std::pair{o.rowField, &co.crossRow}, std::pair{o.columnField, &co.crossColumn},
                      std::pair{o.valueField, &co.chartValue}}) {
                    if (field.isEmpty())
                        return fail(objectWhere + u"：交叉表需要行字段、列字段和数值字段"_s);
                    if (!m_binder.bindField(co.chartSet, field, ref, &why))
                        return fail(objectWhere + u"："_s + why);
                    *target = ref.field;
                }
                cb.hasCrossTab = true;
            } else if ((o.type == ObjectType::Chart && !(o.valueField.isEmpty() && !o.values.isEmpty())) ||
                       o.type == ObjectType::DBChart) {
                const QString name = o.dataSet.isEmpty() ? u"DataSet1"_s : o.dataSet;
                co.chartSet = m_binder.dataSetIndex(name);
                if (co.chartSet < 0)
                    return fail(objectWhere + u"：未知的数据集\""_s + name + u'"');
                FieldRef ref;
                QString why;
                if (!o.labelField.isEmpty()) {
                    if (!m_binder.bindField(co.chartSet, o.labelField, ref, &why))
                        return fail(objectWhere + u"："_s + why);
                    co.chartLabel = ref.field;
                }
                // A chart over a dataset may show several value fields ("Qty;Price"): one series each.
                const QStringList fields = o.valueField.split(u';');
                for (int f = 0; f < fields.size(); ++f) {
                    if (!m_binder.bindField(co.chartSet, fields[f].trimmed(), ref, &why))
                        return fail(objectWhere + u"："_s + why);
                    if (f == 0)
                        co.chartValue = ref.field;
                    else
                        co.moreValues << ref.field;
                }
            } else if (o.type == ObjectType::Picture && !m_out.images.contains(&o)) {
                m_out.images.insert(&o, QImage::fromData(o.imageData));
            }
            cb.objects.append(std::move(co));
        }
        return true;
    }

    void linkDetail(const Section &s)
    {
        if (s.detail < 0 || s.master < 0)
            return;
        CompiledBand &d = m_bands[s.detail];
        const ReportBand &band = *d.band;
        const DataSet *master = m_ctx.sets[m_bands[s.master].dataSet];
        const DataSet *detail = m_ctx.sets[d.dataSet];
        if (!band.masterField.isEmpty() && !band.detailField.isEmpty() && master && master->isOpen() &&
            detail && detail->isOpen()) {
            d.masterField = master->fieldIndex(band.masterField);
            d.detailField = detail->fieldIndex(band.detailField);
        }
    }

    bool runPage(int pageIndex, QString *error)
    {
        const ReportPage &page = m_report.pages[pageIndex];
        finishPage(); // the previous template page's last page, with that page's footer
        m_detailIndexFor = -1;
        m_bands.clear();
        m_bands.reserve(page.bands.size());
        for (const ReportBand &band : page.bands) {
            CompiledBand cb;
            if (!compileBand(band, pageIndex, cb, error))
                return false;
            m_bands.append(std::move(cb));
        }
        // Arrange the bands: page header and footer apart; group headers before a master belong to
        // it, detail bands and group footers after it too; titles and summaries stay in their place.
        m_pageHeader = m_pageFooter = -1;
        QList<Step> steps;
        QList<Section> sections;
        QList<int> pendingHeaders;
        for (int i = 0; i < m_bands.size(); ++i) {
            const BandType type = m_bands[i].band->type;
            switch (type) {
            case BandType::PageHeader:
                m_pageHeader = i;
                break;
            case BandType::PageFooter:
                m_pageFooter = i;
                break;
            case BandType::ReportTitle:
            case BandType::Summary:
                steps.append({i, -1});
                break;
            case BandType::GroupHeader:
                pendingHeaders.append(i);
                break;
            case BandType::MasterData: {
                Section s;
                s.master = i;
                s.headers = pendingHeaders;
                s.footers = QList<int>(pendingHeaders.size(), -1);
                pendingHeaders.clear();
                sections.append(s);
                steps.append({-1, int(sections.size()) - 1});
                break;
            }
            case BandType::DetailHeader:
            case BandType::DetailData:
            case BandType::DetailFooter:
            case BandType::GroupFooter: {
                if (sections.isEmpty())
                    break;
                Section &s = sections.last();
                if (type == BandType::DetailHeader)
                    s.detailHeader = i;
                else if (type == BandType::DetailData)
                    s.detail = i;
                else if (type == BandType::DetailFooter)
                    s.detailFooter = i;
                else {
                    // The first footer closes the innermost group, the next one the group around it.
                    for (int h = int(s.headers.size()) - 1; h >= 0; --h) {
                        if (s.footers[h] < 0) {
                            s.footers[h] = i;
                            break;
                        }
                    }
                }
                break;
            }
            case BandType::Dialog:
            case BandType::Unknown:
                break;
            }
        }
        m_page = &page;
        m_pageIndexInTemplate = pageIndex;
        // COUNT() outside the data bands counts the rows of the page's first master band.
        m_pageDefault = sections.isEmpty() ? -1 : m_bands[sections.first().master].dataSet;
        m_ctx.defaultDataSet = m_pageDefault;
        m_iterated.clear();
        for (const Section &s : sections) {
            m_iterated.insert(m_bands[s.master].dataSet);
            if (s.detail >= 0)
                m_iterated.insert(m_bands[s.detail].dataSet);
        }
        newPage();
        for (const Step &step : steps) {
            if (step.band >= 0) {
                flushColumns();
                placeBand(m_bands[step.band]);
            } else {
                linkDetail(sections[step.section]);
                runSection(sections[step.section]);
            }
        }
        flushColumns();
        return true;
    }

    // ------------------------------------------------------------ sections

    QList<int> detailRows(const Section &s, int masterRow)
    {
        const CompiledBand &d = m_bands[s.detail];
        const DataSet *detail = m_ctx.sets[d.dataSet];
        QList<int> rows;
        const int n = RowCount(detail);
        if (d.masterField < 0 || d.detailField < 0) {
            rows.reserve(n);
            for (int r = 0; r < n; ++r)
                rows << r;
            return rows;
        }
        if (m_detailIndexFor != s.detail) {
            m_detailIndex.clear();
            for (int r = 0; r < n; ++r)
                m_detailIndex[FormatReportValue(detail->valueAt(r, d.detailField))].append(r);
            m_detailIndexFor = s.detail;
        }
        const DataSet *master = m_ctx.sets[m_bands[s.master].dataSet];
        return m_detailIndex.value(FormatReportValue(master->valueAt(masterRow, d.masterField)));
    }

    void setScope(const Section &s, const QList<int> *masterRows, const QList<int> *detailRowsList)
    {
        m_ctx.scope[m_bands[s.master].dataSet] = masterRows;
        if (s.detail >= 0)
            m_ctx.scope[m_bands[s.detail].dataSet] = detailRowsList;
    }

    void runSection(const Section &s)
    {
        CompiledBand &master = m_bands[s.master];
        const int ds = master.dataSet;
        const int n = RowCount(m_ctx.sets[ds]);
        if (n == 0)
            return;
        const int levels = int(s.headers.size());
        // Group keys and group ends.
        QList<QList<int>> endOf(levels, QList<int>(n, n));
        QList<QList<bool>> startsAt(levels, QList<bool>(n, false));
        {
            QList<QString> previous(levels);
            for (int i = 0; i < n; ++i) {
                m_ctx.current[ds] = i;
                bool broke = i == 0;
                for (int k = 0; k < levels; ++k) {
                    const QString key = FormatReportValue(m_bands[s.headers[k]].condition.evaluate(m_ctx));
                    if (key != previous[k])
                        broke = true;
                    previous[k] = key;
                    startsAt[k][i] = broke;
                }
            }
            for (int k = 0; k < levels; ++k) {
                int end = n;
                for (int i = n - 1; i >= 0; --i) {
                    endOf[k][i] = end;
                    if (startsAt[k][i])
                        end = i;
                }
            }
        }
        QList<int> groupStart(levels, 0);
        m_ctx.defaultDataSet = ds;
        auto rangeRows = [&](int from, int to, QList<int> &masterRows, QList<int> &detailList) {
            masterRows.clear();
            detailList.clear();
            for (int r = from; r < to; ++r) {
                masterRows << r;
                if (s.detail >= 0)
                    detailList << detailRows(s, r);
            }
        };
        auto closeGroups = [&](int fromLevel, int endRow) {
            for (int k = levels - 1; k >= fromLevel; --k) {
                if (s.footers[k] < 0)
                    continue;
                QList<int> masterRows, detailList;
                rangeRows(groupStart[k], endRow, masterRows, detailList);
                m_ctx.current[ds] = endRow - 1;
                setScope(s, &masterRows, &detailList);
                flushColumns();
                placeBand(m_bands[s.footers[k]]);
                setScope(s, nullptr, nullptr);
            }
        };
        for (int i = 0; i < n; ++i) {
            int firstBreak = -1;
            for (int k = 0; k < levels; ++k) {
                if (startsAt[k][i]) {
                    firstBreak = k;
                    break;
                }
            }
            if (firstBreak >= 0) {
                if (i > 0)
                    closeGroups(firstBreak, i);
                for (int k = firstBreak; k < levels; ++k) {
                    groupStart[k] = i;
                    QList<int> masterRows, detailList;
                    rangeRows(i, endOf[k][i], masterRows, detailList);
                    m_ctx.current[ds] = i;
                    m_ctx.line = i + 1;
                    setScope(s, &masterRows, &detailList);
                    flushColumns();
                    placeBand(m_bands[s.headers[k]]);
                    setScope(s, nullptr, nullptr);
                }
            }
            // The master row and its details.
            m_ctx.current[ds] = i;
            m_ctx.line = i + 1;
            m_ctx.defaultDataSet = ds;
            QList<int> self{i};
            QList<int> details;
            if (s.detail >= 0)
                details = detailRows(s, i);
            setScope(s, &self, s.detail >= 0 ? &details : nullptr);
            placeBand(master);
            m_pageRows[ds] << i;
            if (s.detail >= 0 && !details.isEmpty()) {
                const int dds = m_bands[s.detail].dataSet;
                flushColumns();
                if (s.detailHeader >= 0)
                    placeBand(m_bands[s.detailHeader]);
                m_ctx.scope[m_bands[s.master].dataSet] = nullptr;
                for (int d = 0; d < details.size(); ++d) {
                    m_ctx.current[dds] = details[d];
                    m_ctx.line = d + 1;
                    QList<int> one{details[d]};
                    m_ctx.scope[dds] = &one;
                    m_ctx.defaultDataSet = dds;
                    placeBand(m_bands[s.detail]);
                    m_pageRows[dds] << details[d];
                }
                m_ctx.scope[dds] = &details;
                m_ctx.scope[ds] = &self;
                m_ctx.line = i + 1;
                m_ctx.defaultDataSet = ds;
                if (s.detailFooter >= 0)
                    placeBand(m_bands[s.detailFooter]);
                m_ctx.current[dds] = m_cursor[dds];
            }
            setScope(s, nullptr, nullptr);
        }
        closeGroups(0, n);
        flushColumns();
        m_ctx.current[ds] = m_cursor[ds];
        m_ctx.defaultDataSet = m_pageDefault;
    }

    // ------------------------------------------------------------ bands and pages

    Instance instance(const CompiledBand &cb, double xOffset)
    {
        Instance inst;
        inst.height = cb.band->height;
        const double left = m_page->marginLeft + xOffset;
        inst.items.reserve(cb.objects.size());
        for (const CompiledObject &co : cb.objects) {
            const ReportObject &o = *co.object;
            if (o.type == ObjectType::Unknown || o.type == ObjectType::CrossTab || IsDialogControl(o.type))
                continue;
            if (o.type == ObjectType::Grid) {
                gridItems(co, left, inst);
                continue;
            }
            PreparedItem item;
            item.type = o.type;
            item.object = &o;
            item.rect = o.rect.translated(left, 0);
            if (o.type == ObjectType::Text) {
                item.text = co.text.evaluate(m_ctx, o.format);
                if (o.stretch) {
                    const double needed = ReportLayout::textHeight(o, item.text, o.rect.width());
                    if (needed > item.rect.height())
                        item.rect.setHeight(needed);
                }
            } else if (o.type == ObjectType::AngledLabel) {
                item.text = co.text.evaluate(m_ctx, o.format);
            } else if (o.type == ObjectType::RichText) {
                item.text = co.text.evaluateHtml(m_ctx, o.format);
                if (o.stretch) {
                    const double needed = ReportRenderer::richTextHeight(item.text, o.rect.width());
                    if (needed > item.rect.height())
                        item.rect.setHeight(needed);
                }
            } else if (o.type == ObjectType::Barcode) {
                item.text = co.text.evaluate(m_ctx, o.format);
                ReportBarcode::Symbol symbol;
                QString why;
                if (!ReportBarcode::encode(o.symbology, item.text, o.checkDigit, symbol, &why)) {
                    if (m_error.isEmpty())
                        m_error = co.where + u"："_s + why;
                    continue;
                }
                m_out.barcodes.append(symbol);
                item.barcode = int(m_out.barcodes.size()) - 1;
            } else if (o.type == ObjectType::Chart || o.type == ObjectType::DBChart) {
                ChartData data;
                if (co.chartSet < 0) {
                    data.values = o.values;
                    for (int i = 0; i < o.values.size(); ++i)
                        data.labels << (i < o.labels.size() ? o.labels[i] : QString::number(i + 1));
                }
                const DataSet *set = co.chartSet >= 0 ? m_ctx.sets[co.chartSet] : nullptr;
                if (HasRows(set) && co.chartValue != ClosedField) {
                    const QList<int> *rows = m_ctx.scope[co.chartSet];
                    const int n = rows ? int(rows->size()) : set->recordCount();
                    data.moreSeries.resize(co.moreValues.size());
                    for (int i = 0; i < n; ++i) {
                        const int row = rows ? rows->at(i) : i;
                        data.labels << (co.chartLabel >= 0
                                            ? FormatReportValue(set->valueAt(row, co.chartLabel))
                                            : QString::number(i + 1));
                        data.values << ReportNumber(set->valueAt(row, co.chartValue));
                        for (int k = 0; k < co.moreValues.size(); ++k)
                            data.moreSeries[k] << ReportNumber(set->valueAt(row, co.moreValues[k]));
                    }
                    if (!co.moreValues.isEmpty())
                        for (const QString &f : o.valueField.split(u';'))
                            data.seriesNames << f.trimmed();
                }
                m_out.charts.append(data);
                item.chart = int(m_out.charts.size()) - 1;
            }
            inst.height = qMax(inst.height, item.rect.bottom());
            inst.items.append(std::move(item));
        }
        return inst;
    }

    // A grid: one framed item per cell, rows of equal height, columns as wide as columnWidths says
    // (equal when it does not name every column).
    void gridItems(const CompiledObject &co, double left, Instance &inst)
    {
        const ReportObject &o = *co.object;
        const int rows = int(co.cells.size());
        int columns = 0;
        for (const auto &row : co.cells)
            columns = qMax(columns, int(row.size()));
        if (rows == 0 || columns == 0)
            return;
        QList<double> widths = o.columnWidths;
        if (widths.size() != columns)
            widths = QList<double>(columns, o.rect.width() / columns);
        const double rowHeight = o.rect.height() / rows;
        for (int r = 0; r < rows; ++r) {
            double x = o.rect.x() + left;
            for (int c = 0; c < columns; ++c) {
                PreparedItem item;
                item.type = ObjectType::Grid;
                item.object = &o;
                item.flags = PreparedItem::CellFrame;
                item.rect = QRectF(x, o.rect.y() + r * rowHeight, widths[c], rowHeight);
                if (c < co.cells[r].size())
                    item.text = co.cells[r][c].evaluate(m_ctx, o.format);
                x += widths[c];
                inst.items.append(std::move(item));
            }
        }
        inst.height = qMax(inst.height, o.rect.bottom());
    }

    // A cross table: a header row (the column values), a row per row value with the sums of the value
    // field and the row's total, and a row of column totals. Rows and columns come in the order their
    // values first appear. The table's width is shared by its columns, a column widened to hold its
    // widest text. The table grows downwards and goes on over as many pages as it needs, with its header
    // row repeated on each; a table wider than the room from its left edge to the right margin is cut
    // into parts of as many columns as fit, each with the row values in front, each part beginning on
    // a page of its own.
    void placeCrossTab(const CompiledObject &co, double top)
    {
        const ReportObject &o = *co.object;
        const DataSet *set = m_ctx.sets[co.chartSet];
        QStringList rowKeys, columnKeys;
        QHash<QString, int> rowIndex, columnIndex;
        QHash<QPair<int, int>, double> sums;
        if (HasRows(set) && co.crossRow != ClosedField) {
            const QList<int> *scope = m_ctx.scope[co.chartSet];
            const int n = scope ? int(scope->size()) : set->recordCount();
            for (int i = 0; i < n; ++i) {
                const int row = scope ? scope->at(i) : i;
                const QString rk = FormatReportValue(set->valueAt(row, co.crossRow));
                const QString ck = FormatReportValue(set->valueAt(row, co.crossColumn));
                if (!rowIndex.contains(rk)) {
                    rowIndex.insert(rk, int(rowKeys.size()));
                    rowKeys << rk;
                }
                if (!columnIndex.contains(ck)) {
                    columnIndex.insert(ck, int(columnKeys.size()));
                    columnKeys << ck;
                }
                sums[{rowIndex[rk], columnIndex[ck]}] += ReportNumber(set->valueAt(row, co.chartValue));
            }
        }
        const int columns = int(columnKeys.size()) + 2;
        const QString total = u"合计"_s;
        // The lines' cells: the header, a line per row value, the totals.
        QList<QStringList> lines;
        lines << (QStringList{o.rowField + u" \\ "_s + o.columnField} << columnKeys << total);
        for (int r = 0; r <= rowKeys.size(); ++r) {
            QStringList cells;
            double rowSum = 0;
            cells << (r < rowKeys.size() ? rowKeys[r] : total);
            for (int c = 0; c < columnKeys.size(); ++c) {
                double v = 0;
                if (r < rowKeys.size()) {
                    v = sums.value({r, c});
                } else {
                    for (int k = 0; k < rowKeys.size(); ++k)
                        v += sums.value({k, c});
                }
                rowSum += v;
                cells << FormatReportValue(v, o.format);
            }
            cells << FormatReportValue(rowSum, o.format);
            lines << cells;
        }
        auto isHeader = [&](int line, int column) {
            return line == 0 || line == lines.size() - 1 || column == 0;
        };
        // Column widths: an equal share of the table's width, or what the widest text needs.
        const double room = qMax(1.0, m_page->contentWidth() - o.rect.x());
        QList<double> widths(columns, o.rect.width() / columns);
        {
            QFont font = ReportQFont(o.font), bold = font;
            bold.setBold(true);
            const int flags = ReportTextFlags(o) & ~Qt::TextWordWrap;
            const double extra = 2 * qMax(0.0, o.padding) + 1;
            for (int l = 0; l < lines.size(); ++l)
                for (int c = 0; c < columns; ++c) {
                    const ReportTextLayout text(lines[l][c], isHeader(l, c) ? bold : font, flags, 0);
                    widths[c] = qMax(widths[c], text.width() + extra);
                }
            // The row values take at most half the room; a column at most what is left beside them.
            widths[0] = qMin(widths[0], room / 2);
            for (int c = 1; c < columns; ++c)
                widths[c] = qMin(widths[c], room - widths[0]);
        }
        QList<QPair<int, int>> parts; // the data columns [first, end) of each part
        for (int c = 1; c < columns;) {
            const int first = c;
            double used = widths[0] + widths[c++];
            while (c < columns && used + widths[c] <= room + 1e-6)
                used += widths[c++];
            parts.append({first, c});
        }
        const double height = o.rect.height() > 0 ? o.rect.height() : 6;
        const double left = m_page->marginLeft + o.rect.x();
        double y = top;
        auto emitLine = [&](int l, const QPair<int, int> &part) {
            double x = left;
            for (int c = 0; c < columns; c = c == 0 ? part.first : c + 1) {
                if (c >= part.second)
                    break;
                PreparedItem item;
                item.type = ObjectType::CrossTab;
                item.object = &o;
                item.flags = PreparedItem::CellFrame | (isHeader(l, c) ? PreparedItem::Header : 0);
                item.rect = QRectF(x, y, widths[c], height);
                item.text = lines[l][c];
                m_out.pages.last().items.append(std::move(item));
                x += widths[c];
            }
            y += height;
        };
        for (int p = 0; p < parts.size(); ++p) {
            if (p > 0) {
                m_y = y;
                newPage();
                m_fresh = false;
                y = m_y;
            }
            emitLine(0, parts[p]);
            for (int l = 1; l < lines.size(); ++l) {
                if (y + height > bodyBottom() + 1e-6) {
                    m_y = y;
                    newPage();
                    m_fresh = false;
                    y = m_y;
                    emitLine(0, parts[p]);
                }
                emitLine(l, parts[p]);
            }
        }
        m_y = qMax(m_y, y);
    }

    void put(Instance &inst)
    {
        PreparedPage &page = m_out.pages.last();
        for (PreparedItem &item : inst.items) {
            item.rect.translate(0, m_y);
            page.items.append(std::move(item));
        }
        m_y += inst.height;
    }

    double bodyBottom() const
    {
        double bottom = m_page->paperHeight() - m_page->marginBottom;
        if (m_pageFooter >= 0)
            bottom -= m_bands[m_pageFooter].band->height;
        return bottom;
    }

    void placeBand(const CompiledBand &cb)
    {
        const ReportBand &band = *cb.band;
        const bool columns = band.type == BandType::MasterData && band.columns > 1;
        double xOffset = 0;
        if (columns) {
            const double width =
                (m_page->contentWidth() - band.columnGap * (band.columns - 1)) / band.columns;
            xOffset = m_column * (width + band.columnGap);
        } else {
            flushColumns();
        }
        // A band that starts a new page does so from its second appearance on: the first one follows
        // whatever came before it (a title, for example).
        const bool seen = m_placed.contains(&band);
        if (!seen)
            m_placed.insert(&band);
        if (band.startNewPage && seen && !m_fresh && m_column == 0)
            newPage();
        Instance inst = instance(cb, xOffset);
        // A band that does not fit goes to the next page; one taller than any page begins where it is.
        const bool pageTall =
            inst.height > bodyBottom() - nextPageTop() + 1e-6 && !columns && !cb.hasCrossTab;
        if (m_column == 0 && m_y + inst.height > bodyBottom() + 1e-6 && !m_fresh && !pageTall) {
            newPage();
            if (cb.usesPage)
                inst = instance(cb, xOffset);
        }
        const bool fresh = m_fresh;
        m_fresh = false;
        if (cb.hasCrossTab) {
            const double top = m_y;
            put(inst);
            const double end = m_y;
            const qsizetype pages = m_out.pages.size();
            for (const CompiledObject &co : cb.objects)
                if (co.object->type == ObjectType::CrossTab)
                    placeCrossTab(co, top + co.object->rect.y());
            if (m_out.pages.size() == pages)
                m_y = qMax(m_y, end);
            return;
        }
        if (!columns) {
            putAcrossPages(cb, inst, fresh);
            return;
        }
        // Labels: the row's top stays until the row is full. A label taller than a page cannot go on
        // over the next one beside the others.
        if (m_column == 0 && m_y + inst.height > bodyBottom() + 1e-6) {
            const PreparedItem *tallest = nullptr;
            for (const PreparedItem &item : inst.items)
                if (!tallest || item.rect.bottom() > tallest->rect.bottom())
                    tallest = &item;
            tooTall(band, tallest ? tallest->object : nullptr, inst.height, bodyBottom() - m_y);
            return;
        }
        const double top = m_y;
        put(inst);
        m_rowHeight = qMax(m_rowHeight, inst.height);
        m_y = top;
        if (++m_column >= band.columns)
            flushColumns();
    }

    // ------------------------------------------------------------ bands taller than a page

    // What is left of a band going on over pages: one of its items, and for a stretching text or rich
    // text, its lines (laid out once for the whole text), of which those from `first` on are still to
    // be printed.
    struct Lines
    {
        QList<int> starts;           // text: each line's first character
        QList<double> tops, bottoms; // mm from the top of the text's first line
        double pad = 0;              // mm above the first line
    };
    struct Piece
    {
        PreparedItem item;            // its rect relative to the top of what is left of the band
        std::shared_ptr<Lines> lines; // a text that can be cut between its lines (made when needed)
        QString text;                 // that text, whole
        int first = 0;
    };

    static bool CanBeCut(const PreparedItem &item)
    {
        return (item.type == ObjectType::Text || item.type == ObjectType::RichText) && item.object->stretch;
    }

    void layOutLines(Piece &piece)
    {
        auto lines = std::make_shared<Lines>();
        const ReportObject &o = *piece.item.object;
        if (piece.item.type == ObjectType::Text) {
            lines->pad = qMax(0.0, o.padding);
            const ReportTextLayout layout(piece.text, ReportQFont(o.font), ReportTextFlags(o),
                                          o.rect.width() - 2 * lines->pad);
            double top = 0;
            for (int i = 0; i < layout.lineCount(); ++i) {
                lines->starts << layout.lineStart(i);
                lines->tops << top;
                lines->bottoms << layout.lineBottom(i);
                top = layout.lineBottom(i);
            }
        } else {
            for (const auto &[top, bottom] : ReportRenderer::richTextLines(piece.text, o.rect.width())) {
                lines->tops << top;
                lines->bottoms << bottom;
            }
        }
        piece.lines = std::move(lines);
    }

    // The last of the piece's lines still to print that ends within `room` mm of the piece's top; one
    // before its first when none does. Each part of a text has its padding above its first line.
    static int LastLineWithin(const Piece &piece, double room)
    {
        const Lines &l = *piece.lines;
        const double origin = l.tops.value(piece.first) - l.pad;
        int last = piece.first - 1;
        while (last + 1 < l.bottoms.size() && l.bottoms[last + 1] - origin <= room + 1e-6)
            ++last;
        return last;
    }

    // The top of the band area of the pages after this one.
    double nextPageTop() const
    {
        return m_page->marginTop + (m_pageHeader >= 0 ? m_bands[m_pageHeader].band->height : 0);
    }

    // Places a band's instance from the current position down, going on over as many pages as it needs:
    // each page takes what lies above its bottom; a stretching text is cut between its lines, any other
    // object that would be cut goes to the next page whole. An object taller than a page cannot be
    // printed: that is an error. `fresh`: nothing is on the page above the current position.
    void putAcrossPages(const CompiledBand &cb, Instance &inst, bool fresh)
    {
        constexpr double eps = 1e-6;
        if (m_y + inst.height <= bodyBottom() + eps) {
            put(inst);
            return;
        }
        QList<Piece> pieces;
        pieces.reserve(inst.items.size());
        for (PreparedItem &item : inst.items) {
            Piece piece;
            piece.text = item.text;
            piece.item = std::move(item);
            pieces.append(std::move(piece));
        }
        double height = inst.height;
        while (m_y + height > bodyBottom() + eps) {
            const double room = bodyBottom() - m_y;
            // The cut: the page's bottom, raised above every object that cannot be cut there.
            double cut = room;
            for (bool raised = true; raised;) {
                raised = false;
                for (Piece &piece : pieces) {
                    const QRectF &r = piece.item.rect;
                    if (r.top() >= cut - eps || r.bottom() <= cut + eps)
                        continue;
                    if (CanBeCut(piece.item)) {
                        if (!piece.lines)
                            layOutLines(piece);
                        if (LastLineWithin(piece, cut - r.top()) >= piece.first)
                            continue;
                    }
                    cut = r.top();
                    raised = true;
                }
            }
            if (cut <= eps) {
                if (fresh) {
                    // Nothing of what is left fits even on a page of its own.
                    const Piece *top = nullptr;
                    for (const Piece &piece : pieces)
                        if (piece.item.rect.top() <= eps && piece.item.rect.bottom() > room + eps)
                            top = &piece;
                    tooTall(*cb.band, top ? top->item.object : nullptr,
                            top ? top->item.rect.height() : height, room);
                    return;
                }
                newPage(); // a page that has something on it already: the rest begins on the next one
                m_fresh = false;
                fresh = true;
                continue;
            }
            PreparedPage &page = m_out.pages.last();
            QList<Piece> rest;
            for (Piece &piece : pieces) {
                QRectF &r = piece.item.rect;
                if (r.bottom() <= cut + eps) {
                    placePiece(page, piece);
                    continue;
                }
                if (r.top() >= cut - eps) {
                    r.translate(0, -cut);
                    rest.append(std::move(piece));
                    continue;
                }
                // A text cut between its lines: those that fit stay on this page, in a box down to the cut.
                const Lines &l = *piece.lines;
                const int last = LastLineWithin(piece, cut - r.top());
                PreparedItem head = piece.item;
                head.rect.setHeight(cut - r.top());
                if (head.type == ObjectType::Text) {
                    head.text = piece.text.mid(l.starts[piece.first],
                                               l.starts.value(last + 1, int(piece.text.size())) -
                                                   l.starts[piece.first]);
                } else { // rich text is drawn whole and cut off at the box: the box ends below its last line
                    head.offset = l.tops[piece.first];
                    head.rect.setHeight(l.bottoms[last] - l.tops[piece.first]);
                }
                placeItem(page, std::move(head));
                piece.first = last + 1;
                if (piece.first >= l.bottoms.size())
                    continue; // every line is printed
                const double need = 2 * l.pad + l.bottoms.last() - l.tops[piece.first] + 0.5;
                r = QRectF(r.left(), 0, r.width(), qMax(r.bottom() - cut, need));
                rest.append(std::move(piece));
            }
            pieces = std::move(rest);
            height -= cut;
            for (const Piece &piece : pieces)
                height = qMax(height, piece.item.rect.bottom());
            newPage();
            m_fresh = false;
            fresh = true;
        }
        PreparedPage &page = m_out.pages.last();
        for (Piece &piece : pieces)
            placePiece(page, piece);
        m_y += height;
    }

    // Puts what is left of a piece at the current position: a text from its first line still to print.
    void placePiece(PreparedPage &page, Piece &piece)
    {
        PreparedItem item = std::move(piece.item);
        if (piece.lines && piece.first > 0) {
            const Lines &l = *piece.lines;
            if (item.type == ObjectType::Text)
                item.text = piece.text.mid(l.starts[piece.first]);
            else
                item.offset = l.tops[piece.first];
        }
        placeItem(page, std::move(item));
    }

    void placeItem(PreparedPage &page, PreparedItem item)
    {
        if (item.type == ObjectType::Text && item.text.endsWith(u'\n'))
            item.text.chop(1); // the line break where a text was cut
        item.rect.translate(0, m_y);
        page.items.append(std::move(item));
    }

    // An object (or, without one, a band) taller than the `room` of a page: the first error of the
    // preparation.
    void tooTall(const ReportBand &band, const ReportObject *object, double height, double room)
    {
        if (!m_error.isEmpty())
            return;
        const auto mm = [](double v) { return QString::number(qRound(v * 10) / 10.0); };
        const QString bandName = band.name.isEmpty() ? BandTypeName(band.type) : band.name;
        const QString page = u"第"_s + QString::number(m_pageIndexInTemplate + 1) + u"页"_s;
        if (room <= 1e-6) {
            m_error = u"\""_s + bandName + u"\"带（"_s + page +
                      u"）放不下：页面除去边距、页眉和页脚已没有可打印的高度"_s;
            return;
        }
        QString where = u"\""_s + bandName + u"\"带（"_s + page + u"）"_s;
        if (object)
            where = u"对象\""_s + object->name + u"\"（"_s + page + u"，\""_s + bandName + u"\"带）"_s;
        m_error = where + u"高"_s + mm(height) + u"毫米，超过页面可打印的高度"_s + mm(room) +
                  u"毫米，无法分页打印"_s;
    }

    void flushColumns()
    {
        if (m_column == 0)
            return;
        m_y += m_rowHeight;
        m_column = 0;
        m_rowHeight = 0;
    }

    void finishPage()
    {
        if (m_out.pages.isEmpty() || m_finished)
            return;
        m_finished = true;
        if (m_pageFooter >= 0 && (m_out.pages.size() > 1 || m_bands[m_pageFooter].band->printOnFirstPage)) {
            // Aggregates in the page footer run over the rows printed on this page, COUNT() over
            // those of the page's master band (whichever band filled the page); its fields read the
            // last row printed.
            const QList<int> savedCurrent = m_ctx.current;
            const int savedDefault = m_ctx.defaultDataSet;
            m_ctx.defaultDataSet = m_pageDefault;
            for (int i = 0; i < m_pageRows.size(); ++i) {
                if (!m_iterated.contains(i))
                    continue;
                m_ctx.scope[i] = &m_pageRows[i];
                if (!m_pageRows[i].isEmpty())
                    m_ctx.current[i] = m_pageRows[i].last();
            }
            Instance inst = instance(m_bands[m_pageFooter], 0);
            for (int i = 0; i < m_pageRows.size(); ++i)
                m_ctx.scope[i] = nullptr;
            m_ctx.current = savedCurrent;
            m_ctx.defaultDataSet = savedDefault;
            m_y = m_page->paperHeight() - m_page->marginBottom - inst.height;
            put(inst);
        }
    }

    void newPage()
    {
        // Keep the scopes of the band being placed: the page footer uses its own and restores them.
        const QList<const QList<int> *> savedScope = m_ctx.scope;
        finishPage();
        m_ctx.scope = savedScope;
        for (QList<int> &rows : m_pageRows)
            rows.clear();
        PreparedPage page;
        page.size = QSizeF(m_page->paperWidth(), m_page->paperHeight());
        page.landscape = m_page->landscape;
        m_out.pages.append(page);
        m_finished = false;
        m_ctx.page = int(m_out.pages.size());
        m_y = m_page->marginTop;
        m_column = 0;
        m_rowHeight = 0;
        if (m_pageHeader >= 0 && (m_out.pages.size() > 1 || m_bands[m_pageHeader].band->printOnFirstPage)) {
            Instance inst = instance(m_bands[m_pageHeader], 0);
            put(inst);
        }
        m_fresh = true;
    }

    const ReportTemplate &m_report;
    const QList<DataSetBinding> &m_bindings;
    PreparedReport &m_out;
    Binder m_binder;
    Context m_ctx;
    QList<int> m_cursor;          // each dataset's own current row
    QList<QList<int>> m_pageRows; // rows printed on the current page, per dataset
    QList<CompiledBand> m_bands;
    const ReportPage *m_page = nullptr;
    int m_pageIndexInTemplate = 0;
    int m_pageHeader = -1, m_pageFooter = -1;
    double m_y = 0;
    bool m_fresh = true;
    bool m_finished = true;
    int m_column = 0;
    double m_rowHeight = 0;
    QHash<QString, QList<int>> m_detailIndex;
    int m_detailIndexFor = -1;
    QSet<const ReportBand *> m_placed; // bands placed at least once
    int m_pageDefault = -1;            // the dataset of COUNT() outside data bands
    QString m_error;                   // the first error found while placing bands
    QSet<int> m_iterated;              // datasets that data bands of this page run over
};

} // namespace

ReportLayout::ReportLayout(std::shared_ptr<const ReportTemplate> report, QList<DataSetBinding> dataSets)
    : m_report(std::move(report)), m_dataSets(std::move(dataSets))
{
}

bool ReportLayout::prepare(PreparedReport &out, QString *error)
{
    out.clear();
    if (!m_report) {
        if (error)
            *error = u"没有加载报表"_s;
        return false;
    }
    out.source = m_report;
    out.title = m_report->title;
    Run run(*m_report, m_dataSets, m_dialogValues, out);
    if (!run.prepare(error)) {
        out.clear();
        return false;
    }
    return true;
}

double ReportLayout::textHeight(const ReportObject &object, const QString &text, double width)
{
    const double pad = qMax(0.0, object.padding);
    const ReportTextLayout layout(text, ReportQFont(object.font), ReportTextFlags(object), width - 2 * pad);
    return layout.height() + 0.5 + 2 * pad; // a little air below the last line
}
