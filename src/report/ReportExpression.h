#pragma once
// Expressions in report texts.
//
// A text holds literal parts and expressions in square brackets:
//   "合计：[SUM(DataSet1."Amount")]  第[Page#]页/共[TotalPages]页"
// A doubled bracket is the bracket itself: "[[01]]0950" prints "[01]0950".
// Inside the brackets:
//   DataSet1."Field", DataSet1.Field, DMPrint.DataSet1."Field"   a field of a bound dataset
//   Page#, TotalPages, Date, Time, Line#                         variables (names ignore case)
//   SUM(x), AVG(x), MIN(x), MAX(x), COUNT(), COUNT(DataSet1)     aggregates over the rows in scope of
//                                                                the dataset x reads (x: any expression)
//   numbers, 'text', "text", + - * / and parentheses
// Names are bound when the text is compiled, so that an unknown name is an error before anything is
// printed; evaluation then only looks values up.

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

struct FieldRef
{
    int dataSet = -1; // index in the layout's dataset table
    int field = -1;   // -1: the dataset as a whole (COUNT)
};

enum class ReportVariable { Page, TotalPages, Date, Time, Line };
enum class AggregateKind { Sum, Count, Min, Max, Avg };

// Binds names while compiling.
class ExpressionBinder
{
public:
    virtual ~ExpressionBinder() = default;
    // parts: the dotted name without a leading "DMPrint", e.g. {"DataSet1", "Field"} or {"DataSet1"}.
    virtual bool bindName(const QStringList &parts, FieldRef &ref, QString *error) = 0;
};

// Supplies values while evaluating.
class ExpressionContext
{
public:
    virtual ~ExpressionContext() = default;
    virtual QVariant fieldValue(const FieldRef &ref) const = 0;
    virtual QVariant variable(ReportVariable v) const = 0;
    // Over the rows in scope of `dataSet` (-1: the band's own dataset): `value` evaluated with each row
    // current in turn; without `value` (COUNT()) the number of rows.
    virtual QVariant aggregate(AggregateKind kind, int dataSet,
                               const std::function<QVariant()> &value) const = 0;
};

// One expression (the text between the brackets).
class ReportExpression
{
public:
    bool compile(QStringView source, ExpressionBinder &binder, QString *error);
    QVariant evaluate(const ExpressionContext &context) const;
    bool usesVariable(ReportVariable v) const;
    bool isEmpty() const { return m_nodes.empty(); }

    struct Node
    {
        enum Kind { Literal, Field, Variable, Aggregate, Negate, Add, Subtract, Multiply, Divide } kind;
        QVariant value;
        FieldRef ref;
        ReportVariable variable = ReportVariable::Page;
        AggregateKind aggregate = AggregateKind::Sum;
        int left = -1;
        int right = -1;
    };

private:
    QVariant eval(int node, const ExpressionContext &context) const;
    std::vector<Node> m_nodes;
    int m_root = -1;
    friend class ExpressionParser;
};

// A text with bracketed expressions.
class ReportText
{
public:
    bool compile(QStringView text, ExpressionBinder &binder, QString *error);
    // The text with every expression replaced by its value; numbers and dates follow `format`.
    QString evaluate(const ExpressionContext &context, const QString &format = {}) const;
    // The same with every value made safe for HTML (rich text: the literal parts are HTML already).
    QString evaluateHtml(const ExpressionContext &context, const QString &format = {}) const;
    bool isConstant() const { return m_constant; }
    bool usesVariable(ReportVariable v) const;

private:
    struct Part
    {
        QString literal;
        std::shared_ptr<ReportExpression> expression;
    };
    QList<Part> m_parts;
    bool m_constant = true;
};

// Value shown as text: numbers without trailing zeros, dates "yyyy-MM-dd", times "HH:mm:ss";
// `format` ("0.00", "#,##0.00", "yyyy-MM-dd HH:mm") applies to numbers and dates.
QString FormatReportValue(const QVariant &value, const QString &format = {});

// A number read from a value; `ok` false for text that is not a number (empty text included).
double ReportNumber(const QVariant &value, bool *ok = nullptr);
