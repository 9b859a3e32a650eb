#pragma once

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>
#include <vector>

// Ordered JSON, as the pages send it and as our replies must look byte for byte.
// - Objects keep their keys in document (or insertion) order, duplicates included; find() gives the
//   first key equal to the one asked for, ignoring letter case.
// - Numbers keep their source text ("007" is refused as JSON, "1.50" stays "1.50", 12345678901234567890
//   stays as written).
// - text() reads any value as text: a string unchanged, a number as its source text, "true"/"false",
//   null as "null", an object or array as compact JSON, an absent key as "".
// - toJson() writes compact JSON (no blanks), escaping only '"', '\' and control characters
//   (RFC 8259); every other character is written as it is.
// The parser accepts RFC 8259 JSON (any value at the top, surrounding white space, a leading BOM);
// raw control characters inside strings are tolerated. Nesting deeper than 1000 levels is refused.
class JsonValue
{
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    JsonValue() = default; // null

    static std::optional<JsonValue> parse(QStringView text, QString *error = nullptr);
    // An upper bound of the memory parse(text) takes, from one walk over the text that builds nothing.
    static qint64 parseSize(QStringView text);
    // The text as parse reads it, when it is an object, with only the first member of each of names
    // (keys compared ignoring case): the other members are checked, not built. Nothing when the text is
    // not a JSON object.
    static std::optional<JsonValue> parseMembers(QStringView text, std::initializer_list<QStringView> names);

    static JsonValue object();
    static JsonValue array();
    static JsonValue string(QString value);
    static JsonValue number(QString sourceText); // the text is written as it is: give a valid number
    static JsonValue number(qint64 value);
    static JsonValue boolean(bool value);
    static JsonValue null() { return JsonValue(); }

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isBool() const { return m_type == Type::Bool; }
    bool isNumber() const { return m_type == Type::Number; }
    bool isString() const { return m_type == Type::String; }
    bool isArray() const { return m_type == Type::Array; }
    bool isObject() const { return m_type == Type::Object; }

    bool toBool() const { return m_type == Type::Bool && m_bool; }
    // The string of a string value, the source text of a number; "" for the other types.
    const QString &scalarText() const { return m_text; }

    // Objects and arrays: the number of members / elements (0 for other types).
    int size() const { return int(m_items.size()); }
    // Objects: the key of member i.
    const QString &keyAt(int i) const { return m_keys.at(size_t(i)); }
    // Objects and arrays: member / element i.
    const JsonValue &at(int i) const { return m_items.at(size_t(i)); }
    // Objects: the first member whose key equals key ignoring case; nullptr when absent or not an object.
    const JsonValue *find(QStringView key) const;
    // Objects: the first such member read as text; "" when absent.
    QString text(QStringView key) const;
    // This value read as text (see above).
    QString toText() const;

    // Builders; insert appends (keeps order, does not replace), append adds an array element.
    JsonValue &insert(QString key, JsonValue value);
    JsonValue &append(JsonValue value);

    QString toJson() const;

    // Equal values write the same JSON: the same types, texts and numbers as written, keys in the same order.
    bool operator==(const JsonValue &) const = default;

private:
    friend class JsonParser;
    void write(QString &out) const;

    Type m_type = Type::Null;
    bool m_bool = false;
    QString m_text;
    std::vector<QString> m_keys;
    std::vector<JsonValue> m_items;
};

// The escaped body of a JSON string (without the quotes): '"', '\' and control characters escaped.
QString JsonEscape(QStringView text);
// Appends the escaped body to out.
void JsonEscapeTo(QString &out, QStringView text);
