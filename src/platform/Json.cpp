/*
 * Parses JSON text into JsonValue trees and writes them back as compact JSON. JsonParser walks the
 * UTF-16 units of the text by recursive descent. run builds a whole value, countValues only walks
 * it to estimate its size, and runMembers builds just chosen members of a top-level object.
 * Numbers keep their source text and strings are unescaped; objects hold keys and values in two
 * parallel vectors in text order. JsonValue::write and JsonEscapeTo produce the output, and toJson
 * and toText wrap them.
 */
#include "Json.h"

#include "TextUtil.h"

#include <iterator>

namespace {
// Containers may nest at most this deep; deeper text fails with "nesting too deep" instead of
// recursing further on the call stack.
constexpr int MaxDepth = 1000;

// ASCII digits only; other Unicode digits are not numbers in JSON.
bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
} // namespace

class JsonParser
{
public:
    // Holds a pointer into text, which must stay alive while the parser runs; each parser serves
    // one call.
    explicit JsonParser(QStringView text) : m_s(text.utf16()), m_n(text.size()) {}

    std::optional<JsonValue> run(QString *error)
    {
        // A byte order mark is skipped only as the very first unit; one anywhere else is an error.
        if (m_n > 0 && m_s[0] == 0xFEFF)
            m_p = 1;
        JsonValue v;
        skipBlanks();
        if (parseValue(v, 0)) {
            skipBlanks();
            if (m_p == m_n)
                return v;
            // Example: "1 2" reads 1, then stops at the 2 and reports "unexpected text after the
            // value at offset 2".
            fail("unexpected text after the value");
        }
        if (error)
            *error = QStringLiteral("%1 at offset %2").arg(m_error).arg(m_p);
        return std::nullopt;
    }

    // The values and keys of the text (as far as it is JSON), walked without building any.
    qint64 countValues()
    {
        if (m_n > 0 && m_s[0] == 0xFEFF)
            m_p = 1;
        skipBlanks();
        // The walk's result is ignored, so a broken text gives the count walked up to the error.
        skipValue(0);
        return m_walked;
    }

    // A top-level object with only the first member of each of names; the others are walked.
    std::optional<JsonValue> runMembers(std::initializer_list<QStringView> names)
    {
        if (m_n > 0 && m_s[0] == 0xFEFF)
            m_p = 1;
        skipBlanks();
        // Anything but an object at the top gives nullopt; this path produces no error text.
        if (m_p >= m_n || m_s[m_p] != u'{')
            return std::nullopt;
        ++m_p;
        JsonValue object = JsonValue::object();
        std::vector<bool> taken(names.size(), false);
        skipBlanks();
        bool more = true;
        if (m_p < m_n && m_s[m_p] == u'}') {
            ++m_p;
            more = false;
        }
        while (more) {
            skipBlanks();
            QString key;
            // parseKey gets depth 1 and index 0 for every member, so only the previous member's
            // key is kept for sharing.
            if (m_p >= m_n || m_s[m_p] != u'"' || !parseKey(key, 1, 0))
                return std::nullopt;
            skipBlanks();
            if (m_p >= m_n || m_s[m_p] != u':')
                return std::nullopt;
            ++m_p;
            skipBlanks();
            size_t wanted = names.size();
            // Names are compared ignoring case and the first one not yet taken wins, so a later
            // member with a taken name is only walked. The key kept is the text's spelling, not
            // the name's.
            for (size_t i = 0; i < names.size() && wanted == names.size(); ++i) {
                if (!taken[i] && QStringView(key).compare(names.begin()[i], Qt::CaseInsensitive) == 0)
                    wanted = i;
            }
            if (wanted < names.size()) {
                JsonValue item;
                // A chosen member is built at depth 1, the depth parseValue gives the members of a
                // top-level object.
                if (!parseValue(item, 1))
                    return std::nullopt;
                taken[wanted] = true;
                object.insert(std::move(key), std::move(item));
            } else if (!skipValue(1)) {
                return std::nullopt;
            }
            skipBlanks();
            if (m_p >= m_n || (m_s[m_p] != u',' && m_s[m_p] != u'}'))
                return std::nullopt;
            // A comma continues the loop and a '}' ends it; after that only blanks may follow to
            // the end of the text.
            more = m_s[m_p++] == u',';
        }
        skipBlanks();
        if (m_p != m_n)
            return std::nullopt;
        return object;
    }

private:
    bool fail(const char *what)
    {
        // Only the first failure is kept: an inner error such as "unterminated string" is not
        // overwritten by the "expected a key" its caller reports next.
        if (m_error.isEmpty())
            m_error = QString::fromLatin1(what);
        return false;
    }

    void skipBlanks()
    {
        // Only the four JSON blanks are skipped; other white space, such as a form feed, is an
        // error.
        while (m_p < m_n) {
            const char16_t c = m_s[m_p];
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++m_p;
        }
    }

    bool literal(const char16_t *word, qsizetype len)
    {
        // A word cut off by the end of the text, or with any differing unit such as "nul" or
        // "True", fails.
        if (m_n - m_p < len)
            return fail("invalid literal");
        for (qsizetype i = 0; i < len; ++i) {
            if (m_s[m_p + i] != word[i])
                return fail("invalid literal");
        }
        m_p += len;
        return true;
    }

    bool parseValue(JsonValue &v, int depth)
    {
        if (m_p >= m_n)
            return fail("unexpected end of text");
        // The first unit picks the kind; anything not listed goes to the number scanner, which
        // rejects it with "invalid value" when it cannot start a number.
        switch (m_s[m_p]) {
        case u'{':
            // depth counts open containers: a top-level object is parsed at depth 1.
            return parseObject(v, depth + 1);
        case u'[':
            return parseArray(v, depth + 1);
        case u'"':
            // The type is set before the text is checked; on failure the caller discards the whole
            // result.
            v.m_type = JsonValue::Type::String;
            return parseString(v.m_text);
        case u't':
            v.m_type = JsonValue::Type::Bool;
            v.m_bool = true;
            return literal(u"true", 4);
        case u'f':
            v.m_type = JsonValue::Type::Bool;
            v.m_bool = false;
            return literal(u"false", 5);
        case u'n':
            v.m_type = JsonValue::Type::Null;
            return literal(u"null", 4);
        default:
            return parseNumber(v);
        }
    }

    bool parseNumber(JsonValue &v)
    {
        const qsizetype start = m_p;
        if (!scanNumber())
            return false;
        v.m_type = JsonValue::Type::Number;
        // The number is kept as its exact source text and never converted, so "1.50" or a 30-digit
        // integer is written back unchanged.
        v.m_text = QString(reinterpret_cast<const QChar *>(m_s + start), m_p - start);
        return true;
    }

    bool scanNumber()
    {
        // Follows the JSON number grammar: an optional '-', then 0 or a digit run without a
        // leading zero, an optional fraction with digits, and an optional exponent with an
        // optional sign and digits. '+' or '.' cannot start a number.
        if (m_p < m_n && m_s[m_p] == u'-')
            ++m_p;
        if (m_p >= m_n || !isDigit(m_s[m_p]))
            return fail("invalid value");
        if (m_s[m_p] == u'0') {
            ++m_p;
        } else {
            while (m_p < m_n && isDigit(m_s[m_p]))
                ++m_p;
        }
        if (m_p < m_n && m_s[m_p] == u'.') {
            ++m_p;
            if (m_p >= m_n || !isDigit(m_s[m_p]))
                return fail("invalid number");
            while (m_p < m_n && isDigit(m_s[m_p]))
                ++m_p;
        }
        if (m_p < m_n && (m_s[m_p] == u'e' || m_s[m_p] == u'E')) {
            ++m_p;
            if (m_p < m_n && (m_s[m_p] == u'+' || m_s[m_p] == u'-'))
                ++m_p;
            if (m_p >= m_n || !isDigit(m_s[m_p]))
                return fail("invalid number");
            while (m_p < m_n && isDigit(m_s[m_p]))
                ++m_p;
        }
        // A digit or dot right after a complete number is an error: "01" stops after the 0 and
        // fails, as does "1.5.2".
        if (m_p < m_n && (isDigit(m_s[m_p]) || m_s[m_p] == u'.'))
            return fail("invalid number");
        return true;
    }

    // Walks one value as parseValue reads it, building nothing; counts it and every value and key in it.
    bool skipValue(int depth)
    {
        // Counting before the checks means a value that then fails is still counted. Example:
        // {"a":[1,2]} counts 5: the object, its key, the array and its two items.
        ++m_walked;
        if (m_p >= m_n)
            return fail("unexpected end of text");
        const char16_t c = m_s[m_p];
        if (c == u'"')
            return skipString();
        if (c == u't')
            return literal(u"true", 4);
        if (c == u'f')
            return literal(u"false", 5);
        if (c == u'n')
            return literal(u"null", 4);
        if (c != u'{' && c != u'[')
            return scanNumber();
        // The same limit as parseObject and parseArray, which refuse depth + 1 > MaxDepth for a
        // container at this position.
        if (depth + 1 > MaxDepth)
            return fail("nesting too deep");
        const char16_t close = c == u'{' ? u'}' : u']';
        ++m_p;
        skipBlanks();
        if (m_p < m_n && m_s[m_p] == close) {
            ++m_p;
            return true;
        }
        for (;;) {
            skipBlanks();
            // In an object each member's key is counted as well as its value.
            if (c == u'{') {
                ++m_walked;
                if (m_p >= m_n || m_s[m_p] != u'"' || !skipString())
                    return fail("expected a key");
                skipBlanks();
                if (m_p >= m_n || m_s[m_p] != u':')
                    return fail("expected ':'");
                ++m_p;
                skipBlanks();
            }
            if (!skipValue(depth + 1))
                return false;
            skipBlanks();
            if (m_p >= m_n)
                return fail("unterminated value");
            if (m_s[m_p] == u',') {
                ++m_p;
                continue;
            }
            if (m_s[m_p] == close) {
                ++m_p;
                return true;
            }
            return fail("expected ',' or the end of the value");
        }
    }

    bool skipString()
    {
        // Checks escapes exactly as parseString does, but copies nothing.
        ++m_p; // opening quote
        while (m_p < m_n) {
            const char16_t c = m_s[m_p++];
            if (c == u'"')
                return true;
            if (c != u'\\')
                continue;
            // A backslash as the last unit leaves the loop and fails as an unterminated string.
            if (m_p >= m_n)
                break;
            const char16_t e = m_s[m_p++];
            if (e == u'u') {
                if (m_n - m_p < 4)
                    return fail("invalid \\u escape");
                for (int i = 0; i < 4; ++i) {
                    if (hexDigitValue(m_s[m_p + i]) < 0)
                        return fail("invalid \\u escape");
                }
                m_p += 4;
            } else if (e != u'"' && e != u'\\' && e != u'/' && e != u'b' && e != u'f' && e != u'n' &&
                       e != u'r' && e != u't') {
                return fail("invalid escape");
            }
        }
        return fail("unterminated string");
    }

    bool parseString(QString &out)
    {
        ++m_p; // opening quote
        const qsizetype start = m_p;
        // fast path: no escapes
        while (m_p < m_n) {
            const char16_t c = m_s[m_p];
            if (c == u'"') {
                // With no escape the text is copied once, straight from the source.
                out = QString(reinterpret_cast<const QChar *>(m_s + start), m_p - start);
                ++m_p;
                return true;
            }
            if (c == u'\\')
                break;
            ++m_p;
        }
        if (m_p >= m_n)
            return fail("unterminated string");
        // Slow path: the part before the first backslash is copied, then plain runs and decoded
        // escapes are appended in turn.
        out.clear();
        out.reserve(m_p - start + 16);
        out.append(reinterpret_cast<const QChar *>(m_s + start), m_p - start);
        while (m_p < m_n) {
            const char16_t c = m_s[m_p];
            if (c == u'"') {
                ++m_p;
                return true;
            }
            if (c != u'\\') {
                const qsizetype runStart = m_p;
                while (m_p < m_n && m_s[m_p] != u'"' && m_s[m_p] != u'\\')
                    ++m_p;
                out.append(reinterpret_cast<const QChar *>(m_s + runStart), m_p - runStart);
                continue;
            }
            ++m_p;
            if (m_p >= m_n)
                break;
            const char16_t e = m_s[m_p++];
            switch (e) {
            case u'"':
                out.append(u'"');
                break;
            case u'\\':
                out.append(u'\\');
                break;
            case u'/':
                out.append(u'/');
                break;
            case u'b':
                out.append(u'\b');
                break;
            case u'f':
                out.append(u'\f');
                break;
            case u'n':
                out.append(u'\n');
                break;
            case u'r':
                out.append(u'\r');
                break;
            case u't':
                out.append(u'\t');
                break;
            case u'u': {
                if (m_n - m_p < 4)
                    return fail("invalid \\u escape");
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hexDigitValue(m_s[m_p + i]);
                    if (h < 0)
                        return fail("invalid \\u escape");
                    code = code * 16 + h;
                }
                m_p += 4;
                out.append(QChar(char16_t(code)));
                break;
            }
            default:
                // Steps back so the error offset points at the letter after the backslash, for
                // example at the q of \q.
                --m_p;
                return fail("invalid escape");
            }
        }
        return fail("unterminated string");
    }

    // Members are gathered on a scratch stack per depth and moved into an exactly sized vector, so
    // that a large document costs few allocations.
    std::vector<JsonValue> &scratchItems(int depth)
    {
        // Each depth has its own scratch vector, because a member value at depth d + 1 is parsed
        // while the object at depth d is still gathering its members.
        if (m_items.size() <= size_t(depth))
            m_items.resize(size_t(depth) + 1);
        return m_items[size_t(depth)];
    }
    std::vector<QString> &scratchKeys(int depth)
    {
        if (m_keys.size() <= size_t(depth))
            m_keys.resize(size_t(depth) + 1);
        return m_keys[size_t(depth)];
    }

    bool parseArray(JsonValue &v, int depth)
    {
        if (depth > MaxDepth)
            return fail("nesting too deep");
        v.m_type = JsonValue::Type::Array;
        ++m_p;
        skipBlanks();
        // Items are built in place at the end of v.m_items; "[]" returns before any is added.
        if (m_p < m_n && m_s[m_p] == u']') {
            ++m_p;
            return true;
        }
        for (;;) {
            // The item's slot is added before it is parsed; on failure the partial array is
            // discarded along with the whole result.
            v.m_items.emplace_back();
            skipBlanks();
            if (!parseValue(v.m_items.back(), depth))
                return false;
            skipBlanks();
            if (m_p >= m_n)
                return fail("unterminated array");
            if (m_s[m_p] == u',') {
                ++m_p;
                continue;
            }
            if (m_s[m_p] == u']') {
                ++m_p;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // A key: keys repeat from object to object in a dataset, so the key last seen at the same depth and
    // position is shared when it is equal.
    bool parseKey(QString &key, int depth, size_t index)
    {
        // Fast path only for a key without escapes: the units up to the closing quote are viewed
        // without copying.
        const qsizetype start = m_p + 1;
        qsizetype end = start;
        while (end < m_n && m_s[end] != u'"' && m_s[end] != u'\\')
            ++end;
        if (end < m_n && m_s[end] == u'"') {
            const QStringView view(m_s + start, end - start);
            if (m_keyCache.size() <= size_t(depth))
                m_keyCache.resize(size_t(depth) + 1);
            std::vector<QString> &cache = m_keyCache[size_t(depth)];
            // A key equal to the last one seen at this depth and member index takes the cached
            // QString, sharing its buffer. Example: in [{"id":1},{"id":2}] the second "id" shares
            // the first one's text.
            if (index < cache.size() && cache[index] == view) {
                key = cache[index];
            } else {
                key = view.toString();
                // Only the first 64 member positions of each depth are cached, which bounds the
                // cache.
                if (index < 64) {
                    if (cache.size() <= index)
                        cache.resize(index + 1);
                    cache[index] = key;
                }
            }
            m_p = end + 1;
            return true;
        }
        // A key with escapes is decoded by parseString and is not cached.
        return parseString(key);
    }

    bool parseObject(JsonValue &v, int depth)
    {
        if (depth > MaxDepth)
            return fail("nesting too deep");
        v.m_type = JsonValue::Type::Object;
        ++m_p;
        skipBlanks();
        if (m_p < m_n && m_s[m_p] == u'}') {
            ++m_p;
            return true;
        }
        // The scratch sizes on entry mark where this object's members begin.
        const size_t base = scratchItems(depth).size();
        const size_t keyBase = scratchKeys(depth).size();
        // On success done moves the members gathered since base into exactly sized vectors. On any
        // outcome it trims the scratch back to base, keeping its capacity for the next object at
        // this depth.
        const auto done = [&](bool ok) {
            std::vector<JsonValue> &items = scratchItems(depth);
            std::vector<QString> &keys = scratchKeys(depth);
            if (ok) {
                v.m_items.reserve(items.size() - base);
                std::move(items.begin() + qsizetype(base), items.end(), std::back_inserter(v.m_items));
                v.m_keys.reserve(keys.size() - keyBase);
                std::move(keys.begin() + qsizetype(keyBase), keys.end(), std::back_inserter(v.m_keys));
            }
            items.resize(base);
            keys.resize(keyBase);
            return ok;
        };
        for (size_t index = 0;; ++index) {
            skipBlanks();
            // Keys must be strings in double quotes; a trailing comma before '}' fails here with
            // "expected a key".
            if (m_p >= m_n || m_s[m_p] != u'"')
                return done(fail("expected a key"));
            QString key;
            if (!parseKey(key, depth, index))
                return done(false);
            skipBlanks();
            if (m_p >= m_n || m_s[m_p] != u':')
                return done(fail("expected ':'"));
            ++m_p;
            skipBlanks();
            JsonValue item;
            if (!parseValue(item, depth))
                return done(false);
            // Duplicate keys are all kept in text order; find returns the first.
            scratchKeys(depth).push_back(std::move(key));
            scratchItems(depth).push_back(std::move(item));
            skipBlanks();
            if (m_p >= m_n)
                return done(fail("unterminated object"));
            if (m_s[m_p] == u',') {
                ++m_p;
                continue;
            }
            if (m_s[m_p] == u'}') {
                ++m_p;
                return done(true);
            }
            return done(fail("expected ',' or '}'"));
        }
    }

    // The text's UTF-16 units, not owned by the parser.
    const char16_t *m_s;
    qsizetype m_n;
    // The read position, also the offset given in error texts.
    qsizetype m_p = 0;
    QString m_error;
    // Per-depth scratch stacks for object members, indexed by depth.
    std::vector<std::vector<JsonValue>> m_items;
    std::vector<std::vector<QString>> m_keys;
    // Per-depth keys by member index, used by parseKey to share equal key texts.
    std::vector<std::vector<QString>> m_keyCache;
    qint64 m_walked = 0; // values and keys walked by skipValue
};

std::optional<JsonValue> JsonValue::parse(QStringView text, QString *error)
{
    // On failure error, if given, receives the reason and offset; on success it is left untouched.
    return JsonParser(text).run(error);
}

qint64 JsonValue::parseSize(QStringView text)
{
    // A value takes its own JsonValue in its parent's vector, which may have as much room again; a key
    // takes a text; a string, number or key its text's allocation. The characters are copied at most
    // once.
    constexpr qint64 perValue = 2 * qint64(sizeof(JsonValue)) + 64;
    // Example: "[1,2]" walks 3 values, so the estimate is 3 * perValue plus 2 * 5 for its five
    // UTF-16 units.
    return JsonParser(text).countValues() * perValue + 2 * text.size();
}

std::optional<JsonValue> JsonValue::parseMembers(QStringView text, std::initializer_list<QStringView> names)
{
    // Returns nullopt on any syntax error, with no reason given.
    return JsonParser(text).runMembers(names);
}

JsonValue JsonValue::object()
{
    JsonValue v;
    v.m_type = Type::Object;
    return v;
}

JsonValue JsonValue::array()
{
    JsonValue v;
    v.m_type = Type::Array;
    return v;
}

JsonValue JsonValue::string(QString value)
{
    JsonValue v;
    v.m_type = Type::String;
    v.m_text = std::move(value);
    return v;
}

JsonValue JsonValue::number(QString sourceText)
{
    JsonValue v;
    v.m_type = Type::Number;
    // The text is stored as given and written out verbatim by write.
    v.m_text = std::move(sourceText);
    return v;
}

JsonValue JsonValue::number(qint64 value)
{
    return number(QString::number(value));
}

JsonValue JsonValue::boolean(bool value)
{
    JsonValue v;
    v.m_type = Type::Bool;
    v.m_bool = value;
    return v;
}

const JsonValue *JsonValue::find(QStringView key) const
{
    if (m_type != Type::Object)
        return nullptr;
    for (size_t i = 0; i < m_keys.size(); ++i) {
        const QString &k = m_keys[i];
        // The length test is a quick reject before the case-insensitive compare; among duplicate
        // keys the first wins.
        if (k.size() == key.size() && QStringView(k).compare(key, Qt::CaseInsensitive) == 0)
            return &m_items[i];
    }
    return nullptr;
}

QString JsonValue::text(QStringView key) const
{
    const JsonValue *v = find(key);
    // A missing key and a member holding an empty string both give ""; find tells them apart.
    return v ? v->toText() : QString();
}

QString JsonValue::toText() const
{
    switch (m_type) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Bool:
        return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Number:
    case Type::String:
        // A string gives its unescaped text without quotes, and a number its source text.
        return m_text;
    case Type::Array:
    case Type::Object:
        return toJson();
    }
    return {};
}

JsonValue &JsonValue::insert(QString key, JsonValue value)
{
    // A value that is not an object is first replaced by an empty object, dropping what it held;
    // keys are not checked for duplicates.
    if (m_type != Type::Object) {
        *this = object();
    }
    m_keys.push_back(std::move(key));
    m_items.push_back(std::move(value));
    return *this;
}

JsonValue &JsonValue::append(JsonValue value)
{
    // Likewise a value that is not an array becomes an empty array before the item is added.
    if (m_type != Type::Array)
        *this = array();
    m_items.push_back(std::move(value));
    return *this;
}

void JsonEscapeTo(QString &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        // Units from 0x20 up, other than the quote and the backslash, are left as they are,
        // non-ASCII included; runs of them are copied in one append.
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        out.append(reinterpret_cast<const QChar *>(s + run), i - run);
        run = i + 1;
        switch (c) {
        case u'"':
            out.append(QLatin1StringView("\\\""));
            break;
        case u'\\':
            out.append(QLatin1StringView("\\\\"));
            break;
        case u'\b':
            out.append(QLatin1StringView("\\b"));
            break;
        case u'\f':
            out.append(QLatin1StringView("\\f"));
            break;
        case u'\n':
            out.append(QLatin1StringView("\\n"));
            break;
        case u'\r':
            out.append(QLatin1StringView("\\r"));
            break;
        case u'\t':
            out.append(QLatin1StringView("\\t"));
            break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
            out.append(QLatin1StringView(esc, 6));
        }
        }
    }
    out.append(reinterpret_cast<const QChar *>(s + run), n - run);
}

QString JsonEscape(QStringView text)
{
    QString out;
    // The 8 extra units leave room for a few escapes before the string must grow.
    out.reserve(text.size() + 8);
    JsonEscapeTo(out, text);
    return out;
}

void JsonValue::write(QString &out) const
{
    // The output is compact, with no blanks; numbers go out as their stored text.
    switch (m_type) {
    case Type::Null:
        out.append(QLatin1StringView("null"));
        break;
    case Type::Bool:
        out.append(m_bool ? QLatin1StringView("true") : QLatin1StringView("false"));
        break;
    case Type::Number:
        out.append(m_text);
        break;
    case Type::String:
        out.append(u'"');
        JsonEscapeTo(out, m_text);
        out.append(u'"');
        break;
    case Type::Array:
        out.append(u'[');
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (i)
                out.append(u',');
            m_items[i].write(out);
        }
        out.append(u']');
        break;
    case Type::Object:
        out.append(u'{');
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (i)
                out.append(u',');
            out.append(u'"');
            // Keys are escaped the same way as string values.
            JsonEscapeTo(out, m_keys[i]);
            out.append(QLatin1StringView("\":"));
            m_items[i].write(out);
        }
        out.append(u'}');
        break;
    }
}

QString JsonValue::toJson() const
{
    QString out;
    write(out);
    return out;
}
