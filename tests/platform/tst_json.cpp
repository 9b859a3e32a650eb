/*
 * Tests JsonValue, a parser and builder that keeps object keys in source order, keeps duplicate
 * keys and keeps numbers as their source text, so parsing and writing back yields the same compact
 * JSON. Key lookups ignore case and take the first match. Invalid input gives no value and a
 * nonempty error text. JsonEscape and toJson quote strings with minimal escapes, and the builder's
 * insert and append return the value for chaining.
 */
#include "Json.h"
#include "TestMain.h"

#include <QTest>

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void keepsOrderAndDuplicates()
    {
        // Blanks around the object are accepted on parsing and are not written back by toJson.
        const auto v = JsonValue::parse(u" {\"z\":1,\"A\":\"x\",\"a\":\"y\",\"m\":[1,2]} ");
        QVERIFY(v);
        QVERIFY(v->isObject());
        QCOMPARE(v->size(), 4);
        QCOMPARE(v->keyAt(0), QStringLiteral("z"));
        QCOMPARE(v->keyAt(1), QStringLiteral("A"));
        QCOMPARE(v->keyAt(2), QStringLiteral("a"));
        QCOMPARE(v->text(u"a"), QStringLiteral("x")); // the first equal key ignoring case
        // For an array, text() gives its compact JSON rather than a string value.
        QCOMPARE(v->text(u"M"), QStringLiteral("[1,2]"));
        QCOMPARE(v->text(u"absent"), QString());
        QVERIFY(!v->find(u"absent"));
        QCOMPARE(v->toJson(), QStringLiteral("{\"z\":1,\"A\":\"x\",\"a\":\"y\",\"m\":[1,2]}"));
    }

    // An empty text column marks input that must fail to parse. Otherwise toText gives strings
    // unescaped and unquoted, and other values as compact JSON with number text kept: "1.50" stays
    // "1.50" and the 20-digit integer is not rounded.
    void valuesAsText_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("string") << "\"abc\""
                                << "abc";
        QTest::newRow("escapes") << "\"a\\\"b\\\\c\\/d\\n\\t\\u4e2d\\ud83d\\ude00\""
                                 << QStringLiteral("a\"b\\c/d\n\t中😀");
        QTest::newRow("leading zeros refused") << "007e1"
                                               << "";
        QTest::newRow("big integer") << "12345678901234567890"
                                     << "12345678901234567890";
        QTest::newRow("decimal kept") << "1.50"
                                      << "1.50";
        QTest::newRow("negative exponent") << "-0.5E-3"
                                           << "-0.5E-3";
        QTest::newRow("true") << "true"
                              << "true";
        QTest::newRow("false") << "false"
                               << "false";
        QTest::newRow("null") << "null"
                              << "null";
        QTest::newRow("object") << "{ \"a\" : [ 1 , { } ] }"
                                << "{\"a\":[1,{}]}";
        QTest::newRow("chinese") << QStringLiteral("\"打印机\"") << QStringLiteral("打印机");
    }

    void valuesAsText()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        const auto v = JsonValue::parse(json);
        if (text.isEmpty()) {
            QVERIFY(!v);
            return;
        }
        QVERIFY(v);
        QCOMPARE(v->toText(), text);
    }

    void refusesInvalid_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "   ";
        QTest::newRow("leading zero") << "01";
        QTest::newRow("bare minus") << "-";
        QTest::newRow("dot without digits") << "1.";
        QTest::newRow("unterminated string") << "\"abc";
        QTest::newRow("bad escape") << "\"\\x\"";
        QTest::newRow("short unicode escape") << "\"\\u12\"";
        QTest::newRow("missing colon") << "{\"a\" 1}";
        QTest::newRow("trailing comma") << "[1,]";
        QTest::newRow("unquoted key") << "{a:1}";
        QTest::newRow("text after value") << "{} x";
        QTest::newRow("bad literal") << "tru";
        QTest::newRow("unterminated object") << "{\"a\":1";
        // Nesting 5000 arrays deep must be refused with an error, so parsing has a depth limit
        // below that.
        QTest::newRow("too deep") << QString(5000, u'[') + QString(5000, u']');
    }

    void refusesInvalid()
    {
        QFETCH(QString, json);
        QString error;
        QVERIFY(!JsonValue::parse(json, &error));
        // Every refusal must also explain itself through the error out-parameter.
        QVERIFY(!error.isEmpty());
    }

    void writerEscapes_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("quote and backslash") << "a\"b\\c"
                                             << "a\\\"b\\\\c";
        QTest::newRow("named controls") << "\b\f\n\r\t"
                                        << "\\b\\f\\n\\r\\t";
        QTest::newRow("other controls") << QStringLiteral("\x01\x1f") << "\\u0001\\u001f";
        QTest::newRow("slash and unicode stay")
            << QStringLiteral("a/b 中 é \x7f") << QStringLiteral("a/b 中 é \x7f");
        QTest::newRow("empty") << ""
                               << "";
    }

    void writerEscapes()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(JsonEscape(value), escaped);
        const QString json = JsonValue::string(value).toJson();
        QCOMPARE(json, u'"' + escaped + u'"');
        // Parsing the written string must give back the original text, including the empty one.
        const auto back = JsonValue::parse(json);
        QVERIFY(back);
        QCOMPARE(back->toText(), value);
    }

    void builderKeepsInsertionOrder()
    {
        JsonValue result = JsonValue::object();
        JsonValue inner = JsonValue::object();
        inner.insert(QStringLiteral("z\"q"), JsonValue::string(QStringLiteral("line\nbreak")));
        // number() built from a string keeps that text, so "1.50" is written with its trailing
        // zero.
        inner.insert(QStringLiteral("a"), JsonValue::number(QStringLiteral("1.50")));
        JsonValue list = JsonValue::array();
        list.append(JsonValue::boolean(false))
            .append(JsonValue::null())
            .append(JsonValue::number(qint64(-12)));
        // insert returns the object itself, so calls chain and keys come out in insertion order.
        result.insert(QStringLiteral("result"), JsonValue::boolean(true))
            .insert(QStringLiteral("code"), JsonValue::number(200))
            .insert(QStringLiteral("message"), JsonValue::string(QStringLiteral("接口调用成功")))
            .insert(QStringLiteral("resultObject"), inner)
            .insert(QStringLiteral("list"), list);
        QCOMPARE(result.toJson(),
                 QStringLiteral(
                     "{\"result\":true,\"code\":200,\"message\":\"接口调用成功\","
                     "\"resultObject\":{\"z\\\"q\":\"line\\nbreak\",\"a\":1.50},\"list\":[false,null,-12]}"));
    }

    void largeDocument()
    {
        // a dataset of 20000 rows parses and writes back unchanged
        QString json = QStringLiteral("[");
        for (int i = 0; i < 20000; ++i) {
            if (i)
                json += u',';
            // The format text "%1.25" substitutes the index before ".25", so row 3 gets 3.25. The
            // \n is a JSON escape, so each parsed name ends in a newline.
            json += QStringLiteral("{\"id\":%1,\"name\":\"名字%1\\n\",\"v\":%1.25}").arg(i);
        }
        json += u']';
        const auto v = JsonValue::parse(json);
        QVERIFY(v);
        QCOMPARE(v->size(), 20000);
        QCOMPARE(v->at(19999).text(u"NAME"), QStringLiteral("名字19999\n"));
        // Writing back must reproduce the input exactly, numbers included.
        QCOMPARE(v->toJson(), json);
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
