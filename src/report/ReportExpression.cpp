/*
 * Compiles and evaluates the bracketed expressions of report texts. ReportText::compile splits a
 * text into literal parts and bracket sources, and each source is compiled by ExpressionParser, a
 * recursive-descent parser. The parser fills a ReportExpression's flat node vector, where children
 * are referenced by index and m_root marks the top node. It asks an ExpressionBinder to resolve
 * names once, at compile time. Evaluation walks the tree from the root, taking field values,
 * variables and aggregates from an ExpressionContext; FormatReportValue turns each result into
 * text, and ReportNumber reads operands as numbers.
 */
#include "ReportExpression.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Letters, digits, '_', '#' and any code unit at or above 0x80 can appear in a name, so "Page#"
// and names in non-Latin scripts are read as single names.
bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'#' || c.unicode() >= 0x80;
}

// Only the integer and floating-point types count here; Bool is left out so that ReportNumber can
// map it to 1 or 0 on its own.
bool IsNumeric(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A date or time written as text, as pages send them: "yyyy-MM-dd HH:mm:ss" (or without the seconds),
// "yyyy-MM-dd", "yyyy/MM/dd" (with or without a time), the ISO form ("2026-12-14T08:05:09", with
// milliseconds or a zone) and a time alone ("HH:mm:ss"). Invalid for any other text.
QVariant DateFromText(const QString &value)
{
    // The 8 to 40 character window rejects most text cheaply before any parsing; "HH:mm:ss" alone
    // is exactly 8 characters, the shortest accepted form.
    const QString text = value.trimmed();
    if (text.size() < 8 || text.size() > 40)
        return {};
    static const char16_t *const dateTimes[] = {u"yyyy-MM-dd HH:mm:ss", u"yyyy-MM-dd HH:mm",
                                                u"yyyy/MM/dd HH:mm:ss", u"yyyy/MM/dd HH:mm"};
    // Date-and-time patterns are tried before date-only ones, so text carrying a time keeps it as
    // a QDateTime instead of being cut to a QDate.
    for (const char16_t *f : dateTimes) {
        const QDateTime dt = QDateTime::fromString(text, QString::fromUtf16(f));
        if (dt.isValid())
            return dt;
    }
    for (const char16_t *f : {u"yyyy-MM-dd", u"yyyy/MM/dd"}) {
        const QDate d = QDate::fromString(text, QString::fromUtf16(f));
        if (d.isValid())
            return d;
    }
    // The ISO parse is tried only when a 'T' is present, because every other accepted form has
    // already been tried above.
    if (text.contains(u'T')) {
        const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (dt.isValid())
            return dt;
    }
    const QTime t = QTime::fromString(text, u"HH:mm:ss"_s);
    if (t.isValid())
        return t;
    return {};
}

} // namespace

// Returns 0 whenever reading fails, so arithmetic on non-numeric text treats it as 0. Examples: "
// 12.5 " becomes 12.5 with ok true, and "abc" becomes 0 with ok false.
double ReportNumber(const QVariant &value, bool *ok)
{
    if (IsNumeric(value)) {
        if (ok)
            *ok = true;
        return value.toDouble();
    }
    if (value.typeId() == QMetaType::Bool) {
        if (ok)
            *ok = true;
        return value.toBool() ? 1 : 0;
    }
    bool good = false;
    // Text and any other type go through their string form, trimmed so that padded field values
    // still read as numbers.
    const double d = value.toString().trimmed().toDouble(&good);
    if (ok)
        *ok = good;
    return good ? d : 0;
}

QString FormatReportValue(const QVariant &value, const QString &format)
{
    // Missing values and null values both print as an empty string, for example the result of a
    // division by zero.
    if (!value.isValid() || value.isNull())
        return QString();
    const int type = value.typeId();
    // A format without a "0" is a date format. Page data is text: a date written as text is read
    // first; any other text prints as it stands.
    const bool dateFormat = !format.isEmpty() && !format.contains(u'0');
    if (dateFormat && type == QMetaType::QString) {
        const QVariant date = DateFromText(value.toString());
        // This recurses with the parsed date or time, so text and real dates share the branch
        // below.
        return date.isValid() ? FormatReportValue(date, format) : value.toString();
    }
    if (type == QMetaType::QDateTime || type == QMetaType::QDate || type == QMetaType::QTime) {
        if (dateFormat) {
            if (type == QMetaType::QTime)
                return value.toTime().toString(format);
            // startOfDay lets a date-and-time format also apply to a plain date; its time fields
            // print as midnight.
            return type == QMetaType::QDate ? value.toDate().startOfDay().toString(format)
                                            : value.toDateTime().toString(format);
        }
        if (type == QMetaType::QDate)
            return value.toDate().toString(u"yyyy-MM-dd"_s);
        if (type == QMetaType::QTime)
            return value.toTime().toString(u"HH:mm:ss"_s);
        const QDateTime dt = value.toDateTime();
        // A date-time at exactly midnight prints as a date alone, because such values usually
        // carry no time.
        return dt.time() == QTime(0, 0) ? dt.date().toString(u"yyyy-MM-dd"_s)
                                        : dt.toString(u"yyyy-MM-dd HH:mm:ss"_s);
    }
    bool numeric = IsNumeric(value);
    double number = 0;
    if (numeric)
        number = value.toDouble();
    if (!format.isEmpty() && format.contains(u'0')) {
        // Text under a number format is read as a number when it can be; if it cannot, numeric
        // stays false and the text is printed unchanged further down.
        if (!numeric)
            number = ReportNumber(value, &numeric);
        if (numeric) {
            const qsizetype dot = format.indexOf(u'.');
            // The decimals are the characters after the first '.': "0.00" gives 2, so 3.14159
            // prints as "3.14", and "0" gives 0.
            const int decimals = dot < 0 ? 0 : int(format.size() - dot - 1);
            QString text = QString::number(number, 'f', decimals);
            if (format.contains(u',')) {
                QLocale c = QLocale::c();
                // QLocale::c() omits group separators by default; resetting the options turns them
                // on. With "#,##0.00", 1234567.5 prints as "1,234,567.50".
                c.setNumberOptions(QLocale::DefaultNumberOptions);
                text = c.toString(number, 'f', decimals);
            }
            return text;
        }
    }
    if (numeric) {
        if (type == QMetaType::Double || type == QMetaType::Float) {
            // Whole doubles print without a decimal part (3.0 becomes "3"). Other doubles use 15
            // significant digits, so 0.1+0.2 prints as "0.3" rather than showing float noise.
            if (std::isfinite(number) && std::fabs(number) < 1e15 && number == std::trunc(number))
                return QString::number(qint64(number));
            return QString::number(number, 'g', 15);
        }
        return value.toString();
    }
    return value.toString();
}

// ---------------------------------------------------------------- parsing

class ExpressionParser
{
public:
    ExpressionParser(QStringView s, ReportExpression &e, ExpressionBinder &b) : m_s(s), m_e(e), m_binder(b) {}

    // A failed parse clears the nodes and sets m_root to -1, so evaluate then returns an invalid
    // value and never reads a partial tree.
    bool run(QString *error)
    {
        m_e.m_nodes.clear();
        m_e.m_root = sum();
        skip();
        // The top-level sum stops at the first character it cannot use; any text left over after
        // the whitespace is an error.
        if (m_error.isEmpty() && m_p < m_s.size())
            fail(u"无法识别的\""_s + m_s.mid(m_p).toString() + u'"');
        if (!m_error.isEmpty()) {
            if (error)
                *error = m_error;
            m_e.m_nodes.clear();
            m_e.m_root = -1;
            return false;
        }
        return true;
    }

private:
    // Returns the index of the new node. When the height limit is exceeded it returns -1 through
    // fail, which stops the callers' loops.
    int add(ReportExpression::Node n)
    {
        // Evaluation goes down the tree one call a level: a hostile text must not make it so tall
        // ("1+1+...+1" is as tall as it has terms) that the evaluation exhausts the stack.
        int height = 1;
        for (const int child : {n.left, n.right})
            if (child >= 0)
                height = qMax(height, m_heights[size_t(child)] + 1);
        // Heights are tracked per node in m_heights. A chain such as "1+1+1" reaches height 3, and
        // a chain of 1000 terms reaches the limit.
        if (height > MaxHeight)
            return fail(u"表达式太长"_s);
        m_e.m_nodes.push_back(std::move(n));
        m_heights.push_back(height);
        return int(m_e.m_nodes.size()) - 1;
    }
    // Only the first error is kept, so the reported message names the original problem rather than
    // a later one it caused.
    int fail(const QString &what)
    {
        if (m_error.isEmpty())
            m_error = what;
        return -1;
    }
    void skip()
    {
        while (m_p < m_s.size() && m_s[m_p].isSpace())
            ++m_p;
    }
    bool take(QChar c)
    {
        skip();
        if (m_p < m_s.size() && m_s[m_p] == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // Subtraction builds left-associative nodes in this loop: "8-3-2" becomes
    // Subtract(Subtract(8,3),2), which is 3. Because operands come from product, "2+3*4" gives 14.
    int sum()
    {
        int left = product();
        for (;;) {
            if (!m_error.isEmpty())
                return -1;
            ReportExpression::Node::Kind kind;
            if (take(u'+'))
                kind = ReportExpression::Node::Add;
            else if (take(u'-'))
                kind = ReportExpression::Node::Subtract;
            else
                return left;
            const int right = product();
            ReportExpression::Node n{kind, {}, {}, {}, {}, left, right};
            left = add(n);
        }
    }

    int product()
    {
        int left = factor();
        for (;;) {
            if (!m_error.isEmpty())
                return -1;
            ReportExpression::Node::Kind kind;
            if (take(u'*'))
                kind = ReportExpression::Node::Multiply;
            else if (take(u'/'))
                kind = ReportExpression::Node::Divide;
            else
                return left;
            const int right = factor();
            ReportExpression::Node n{kind, {}, {}, {}, {}, left, right};
            left = add(n);
        }
    }

    // Only the closing quote that matches the opening one ends the text: 'it''s' reads as it's,
    // and a double quote inside single quotes is kept as is.
    bool quoted(QChar quote, QString &out)
    {
        // m_p is on the opening quote; a doubled quote stands for itself.
        ++m_p;
        while (m_p < m_s.size()) {
            if (m_s[m_p] == quote) {
                if (m_p + 1 < m_s.size() && m_s[m_p + 1] == quote) {
                    out += quote;
                    m_p += 2;
                    continue;
                }
                ++m_p;
                return true;
            }
            out += m_s[m_p++];
        }
        fail(u"文字缺少结束的引号"_s);
        return false;
    }

    int factor()
    {
        // Templates come from elsewhere: nesting is limited so that a hostile text cannot exhaust the stack.
        struct Depth
        {
            int &d;
            // The Depth guard increments on entry and decrements in its destructor, so every early
            // return restores m_depth. Parentheses, unary minus and aggregate arguments all pass
            // through here and count toward the limit of 100.
            explicit Depth(int &depth) : d(++depth) {}
            ~Depth() { --d; }
        } depth(m_depth);
        if (m_depth > 100)
            return fail(u"表达式嵌套太深"_s);
        skip();
        if (m_p >= m_s.size())
            return fail(u"缺少表达式"_s);
        const QChar c = m_s[m_p];
        if (c == u'(') {
            ++m_p;
            const int inner = sum();
            if (!take(u')'))
                return fail(u"缺少\")\""_s);
            return inner;
        }
        if (c == u'-') {
            ++m_p;
            // Unary minus applies to a single factor, so "--5" nests two Negate nodes and "-2*3"
            // is (-2)*3.
            const int operand = factor();
            ReportExpression::Node n{ReportExpression::Node::Negate, {}, {}, {}, {}, operand, -1};
            return add(n);
        }
        if (c == u'\'' || c == u'"') {
            QString text;
            if (!quoted(c, text))
                return -1;
            ReportExpression::Node n{ReportExpression::Node::Literal, text, {}, {}, {}, -1, -1};
            return add(n);
        }
        if (c.isDigit() || c == u'.') {
            const qsizetype start = m_p;
            while (m_p < m_s.size() && (m_s[m_p].isDigit() || m_s[m_p] == u'.'))
                ++m_p;
            bool ok = false;
            const double d = m_s.mid(start, m_p - start).toDouble(&ok);
            if (!ok)
                return fail(u"不是数字："_s + m_s.mid(start, m_p - start).toString());
            // A number followed by letters is a name that begins with a digit: not allowed.
            ReportExpression::Node n{ReportExpression::Node::Literal, d, {}, {}, {}, -1, -1};
            return add(n);
        }
        if (IsNameChar(c))
            return name();
        return fail(u"无法识别的\""_s + QString(c) + u'"');
    }

    // A part can be a bare run of name characters or a double-quoted name, which allows spaces and
    // dots inside field names, as in DataSet1."Unit Price".
    bool namePart(QString &out)
    {
        skip();
        if (m_p < m_s.size() && m_s[m_p] == u'"')
            return quoted(u'"', out);
        const qsizetype start = m_p;
        while (m_p < m_s.size() && IsNameChar(m_s[m_p]))
            ++m_p;
        if (start == m_p) {
            fail(u"缺少名称"_s);
            return false;
        }
        out = m_s.mid(start, m_p - start).toString();
        return true;
    }

    int name()
    {
        QStringList parts;
        QString part;
        if (!namePart(part))
            return -1;
        parts << part;
        skip();
        // Whitespace around the dots is allowed, so DataSet1 . Field reads the same as
        // DataSet1.Field.
        while (m_p < m_s.size() && m_s[m_p] == u'.') {
            ++m_p;
            part.clear();
            if (!namePart(part))
                return -1;
            parts << part;
            skip();
        }
        const QString full = parts.join(u'.');
        // Only an undotted name followed by '(' is a function call; skip() has already run, so
        // "SUM (x)" is accepted.
        if (m_p < m_s.size() && m_s[m_p] == u'(' && parts.size() == 1)
            return function(parts.first());
        // The leading DMPrint is dropped only when more parts follow, so a lone "DMPrint" is
        // passed to the binder as it stands.
        if (parts.size() > 1 && parts.first().compare(u"DMPrint"_s, Qt::CaseInsensitive) == 0)
            parts.removeFirst();
        // Variables are checked before the binder and ignore case, so a single-part name such as
        // "date" always means the variable.
        if (parts.size() == 1) {
            static const struct
            {
                const char16_t *name;
                ReportVariable v;
            } vars[] = {
                {u"Page#", ReportVariable::Page},
                {u"Page", ReportVariable::Page},
                {u"TotalPages", ReportVariable::TotalPages},
                {u"TotalPages#", ReportVariable::TotalPages},
                {u"Date", ReportVariable::Date},
                {u"Time", ReportVariable::Time},
                {u"Line#", ReportVariable::Line},
                {u"Line", ReportVariable::Line},
            };
            for (const auto &v : vars) {
                if (parts.first().compare(QStringView(v.name), Qt::CaseInsensitive) == 0) {
                    ReportExpression::Node n{ReportExpression::Node::Variable, {}, {}, v.v, {}, -1, -1};
                    return add(n);
                }
            }
        }
        FieldRef ref;
        QString why;
        if (!m_binder.bindName(parts, ref, &why))
            return fail(why.isEmpty() ? u"未知的名称\""_s + full + u'"' : why);
        // A dataset alone stands only as the argument of an aggregate (COUNT(DataSet1)).
        if (ref.field < 0 && m_inAggregate == 0)
            return fail(u"未知的名称\""_s + full + u'"');
        ReportExpression::Node n{ReportExpression::Node::Field, {}, ref, {}, {}, -1, -1};
        return add(n);
    }

    int function(const QString &fn)
    {
        static const struct
        {
            const char16_t *name;
            AggregateKind kind;
        } fns[] = {
            {u"SUM", AggregateKind::Sum}, {u"COUNT", AggregateKind::Count}, {u"MIN", AggregateKind::Min},
            {u"MAX", AggregateKind::Max}, {u"AVG", AggregateKind::Avg},
        };
        int which = -1;
        // The five names are distinct, so at most one entry matches and the missing break has no
        // effect.
        for (int i = 0; i < 5; ++i)
            if (fn.compare(QStringView(fns[i].name), Qt::CaseInsensitive) == 0)
                which = i;
        if (which < 0)
            return fail(u"未知的函数\""_s + fn + u'"');
        // This consumes the '(' that name() saw before calling here.
        take(u'(');
        FieldRef ref; // ref.dataSet: the dataset whose rows the aggregate runs over
        int argument = -1;
        // COUNT() with no argument keeps dataSet at -1, which the context treats as the band's own
        // dataset.
        if (take(u')')) {
            if (fns[which].kind != AggregateKind::Count)
                return fail(fn + u"需要一个字段"_s);
        } else {
            const size_t first = m_e.m_nodes.size();
            ++m_inAggregate;
            argument = sum();
            --m_inAggregate;
            if (!m_error.isEmpty())
                return -1;
            if (!take(u')'))
                return fail(fn + u"缺少\")\""_s);
            // The rows are those of the first dataset the argument reads.
            for (size_t i = first; i < m_e.m_nodes.size(); ++i) {
                if (m_e.m_nodes[i].kind == ReportExpression::Node::Field) {
                    ref.dataSet = m_e.m_nodes[i].ref.dataSet;
                    break;
                }
            }
            const ReportExpression::Node &arg = m_e.m_nodes[size_t(argument)];
            if (arg.kind == ReportExpression::Node::Field && arg.ref.field < 0) {
                if (fns[which].kind != AggregateKind::Count)
                    return fail(fn + u"需要一个字段，不能是数据集"_s);
                // The dataset node stays in m_nodes but nothing references it any longer;
                // ref.dataSet already holds its dataset.
                argument = -1; // COUNT(DataSet1): its rows
            }
        }
        ReportExpression::Node n{
            ReportExpression::Node::Aggregate, {}, ref, {}, fns[which].kind, argument, -1};
        return add(n);
    }

    // Caps the tree height so that the recursion in eval stays bounded.
    static constexpr int MaxHeight = 1000;

    QStringView m_s;
    qsizetype m_p = 0;
    ReportExpression &m_e;
    std::vector<int> m_heights; // of each node, in the order of m_e.m_nodes
    ExpressionBinder &m_binder;
    QString m_error;
    // This counts nesting depth, so a dataset name is still accepted inside an aggregate that is
    // itself an argument.
    int m_inAggregate = 0;
    int m_depth = 0;
};

bool ReportExpression::compile(QStringView source, ExpressionBinder &binder, QString *error)
{
    return ExpressionParser(source, *this, binder).run(error);
}

// Aggregate arguments are nodes too, so a variable used inside SUM(...) is found by this scan.
bool ReportExpression::usesVariable(ReportVariable v) const
{
    for (const Node &n : m_nodes)
        if (n.kind == Node::Variable && n.variable == v)
            return true;
    return false;
}

QVariant ReportExpression::evaluate(const ExpressionContext &context) const
{
    if (m_root < 0)
        return {};
    return eval(m_root, context);
}

QVariant ReportExpression::eval(int index, const ExpressionContext &context) const
{
    const Node &n = m_nodes[size_t(index)];
    switch (n.kind) {
    case Node::Literal:
        return n.value;
    case Node::Field:
        return context.fieldValue(n.ref);
    case Node::Variable:
        return context.variable(n.variable);
    case Node::Aggregate:
        if (n.left < 0)
            return context.aggregate(n.aggregate, n.ref.dataSet, {});
        // The context calls this lambda once per row, re-evaluating the argument subtree with that
        // row current.
        return context.aggregate(n.aggregate, n.ref.dataSet, [&] { return eval(n.left, context); });
    case Node::Negate:
        return -ReportNumber(eval(n.left, context));
    case Node::Add: {
        const QVariant a = eval(n.left, context);
        const QVariant b = eval(n.right, context);
        bool okA = false, okB = false;
        const double x = ReportNumber(a, &okA), y = ReportNumber(b, &okB);
        if (okA && okB)
            return x + y; // both read as numbers: a sum, also for text fields holding numbers
        return QString(FormatReportValue(a) + FormatReportValue(b));
    }
    case Node::Subtract:
        // Subtraction and multiplication have no text fallback: an operand that is not a number
        // counts as 0.
        return ReportNumber(eval(n.left, context)) - ReportNumber(eval(n.right, context));
    case Node::Multiply:
        return ReportNumber(eval(n.left, context)) * ReportNumber(eval(n.right, context));
    case Node::Divide: {
        const double d = ReportNumber(eval(n.right, context));
        // Division by zero yields an invalid value, which FormatReportValue prints as an empty
        // string. The divisor is evaluated first.
        if (d == 0)
            return QVariant();
        return ReportNumber(eval(n.left, context)) / d;
    }
    }
    return {};
}

// ---------------------------------------------------------------- texts

bool ReportText::compile(QStringView text, ExpressionBinder &binder, QString *error)
{
    // compile can be called again on the same object, so earlier parts are discarded before
    // parsing.
    m_parts.clear();
    m_constant = true;
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        // A doubled bracket stands for the bracket itself: "[[" prints "[", "]]" prints "]".
        if ((c == u'[' || c == u']') && i + 1 < text.size() && text[i + 1] == c) {
            literal += c;
            i += 2;
            continue;
        }
        if (c != u'[') {
            literal += c;
            ++i;
            continue;
        }
        // Find the matching "]", skipping quoted parts and nested brackets.
        qsizetype j = i + 1;
        int depth = 1;
        QChar quote;
        for (; j < text.size(); ++j) {
            const QChar d = text[j];
            // Inside quotes, brackets are not counted, so [ 'a]' ] closes only at its last
            // bracket.
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
                continue;
            }
            if (d == u'"' || d == u'\'')
                quote = d;
            else if (d == u'[')
                ++depth;
            else if (d == u']' && --depth == 0)
                break;
        }
        // An unmatched "[" fails the whole text; the message quotes the entire text, not only the
        // bracket.
        if (j >= text.size()) {
            if (error)
                *error = u"\""_s + text.toString() + u"\"中的\"[\"没有对应的\"]\""_s;
            return false;
        }
        const QStringView source = text.mid(i + 1, j - i - 1);
        auto expression = std::make_shared<ReportExpression>();
        QString why;
        // Each bracket is compiled on its own, and the first failure stops compilation with the
        // bracket's source prefixed to the parser's message.
        if (!expression->compile(source, binder, &why)) {
            if (error)
                *error = u"["_s + source.toString() + u"]："_s + why;
            return false;
        }
        if (!literal.isEmpty())
            m_parts.append({literal, nullptr});
        literal.clear();
        m_parts.append({QString(), expression});
        m_constant = false;
        i = j + 1;
    }
    if (!literal.isEmpty())
        m_parts.append({literal, nullptr});
    return true;
}

QString ReportText::evaluate(const ExpressionContext &context, const QString &format) const
{
    // A text that is one literal is returned as is, with no copying into a new string. A text with
    // no parts at all returns an empty string.
    if (m_parts.size() == 1 && !m_parts.first().expression)
        return m_parts.first().literal;
    QString out;
    for (const Part &p : m_parts) {
        // The single `format` applies to every expression in the text, not only to the first one.
        if (p.expression)
            out += FormatReportValue(p.expression->evaluate(context), format);
        else
            out += p.literal;
    }
    return out;
}

QString ReportText::evaluateHtml(const ExpressionContext &context, const QString &format) const
{
    QString out;
    for (const Part &p : m_parts) {
        if (p.expression)
            out += FormatReportValue(p.expression->evaluate(context), format).toHtmlEscaped();
        else
            out += p.literal;
    }
    return out;
}

// Literal parts cannot hold variables, so only the compiled expressions are checked.
bool ReportText::usesVariable(ReportVariable v) const
{
    for (const Part &p : m_parts)
        if (p.expression && p.expression->usesVariable(v))
            return true;
    return false;
}
