/*
 * Checks that JsonReader::read accepts what Qt's parser accepts, except for objects that repeat a
 * name, and that a refusal gives both a null document and an error text. A table covers repeated
 * names and broken input, and two further tests cover the content read and the nesting depth.
 */
#include "controller/JsonReader.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

namespace {

// |read| is the expected outcome: true means a document and no error, false a null document with
// an error.
struct Case {
    const char *name;
    QByteArray json;
    bool read;
};

// Names are told from values by their place alone; a text that repeats a name in one object is
// refused wherever the object is, and nothing else is.
TEST(JsonReaderTest, RepeatedNamesAreRefusedAndNothingElse)
{
    const Case cases[] = {
        {"plain object", R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", true},
        {"names as values and in arrays", R"({"a":"a","b":["a","a"],"c":{"d":"a"}})", true},
        {"one name in sibling objects", R"([{"k":1},{"k":2}])", true},
        {"a name after a nested object", R"({"x":{"y":{}},"y":1,"z":[[],{}]})", true},
        {"escapes that spell other names", R"({"a\"":1,"a\\":2,"a":3})", true},
        {"repeated at the top", R"({"a":1,"a":2})", false},
        {"repeated holding containers",
         R"({"data":{"p":[{"k":""}]},"data":{"p":[{"k":""}]}})", false},
        {"repeated deep inside", R"({"a":[1,{"b":{"c":1,"d":[],"c":[2]}}]})", false},
        {"repeated through an escape", R"({"a":1,"\u0061":2})", false},
        {"repeated after spaces", "{ \"a\" : 1 ,\n\t\"a\" : {} }", false},
        {"not JSON", "this is not JSON {", false},
        {"not closed", R"({"a":{"b":[1]})", false},
        {"repeated before a break", R"({"a":{"b":[1]},"a":{"b":[1]})", false},
        {"unclosed string", R"({"a":"x)", false},
        {"an unknown escape, which Qt takes as its letter", R"({"a\q":1})", true},
        {"repeated through an unknown escape", R"({"a\q":1,"aq":{"b":[]}})", false},
        {"broken unicode escape", R"({"a\u00":1})", false},
    };
    for (const Case &c : cases) {
        QString error;
        const QJsonDocument document = JsonReader::read(c.json, &error);
        EXPECT_EQ(!document.isNull(), c.read) << c.name;
        EXPECT_EQ(error.isEmpty(), c.read) << c.name << ": " << error.toStdString();
    }
}

TEST(JsonReaderTest, WhatIsReadIsWhatQtReads)
{
    const QByteArray json = R"({"result":{"retCode":"000000","data":{"list":[1,"二",{"a":null}]}}})";
    const QJsonDocument document = JsonReader::read(json);
    ASSERT_TRUE(document.isObject());
    // The whole document is compared first; the steps below then confirm that nested values and
    // text beyond ASCII can be reached.
    EXPECT_EQ(document, QJsonDocument::fromJson(json));
    const QJsonArray list =
        document.object()["result"].toObject()["data"].toObject()["list"].toArray();
    // Has to be an ASSERT, as the next line indexes the list.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toString(), QString::fromUtf8("二"));
}

TEST(JsonReaderTest, NestingIsBoundedLikeQtsParser)
{
    const QByteArray atBound = QByteArray(JsonReader::MaxDepth - 1, '[') + QByteArray(JsonReader::MaxDepth - 1, ']');
    EXPECT_TRUE(JsonReader::read(atBound).isArray());
    // The brackets match, so depth is the only ground for refusing this text.
    const QByteArray tooDeep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QString error;
    EXPECT_TRUE(JsonReader::read(tooDeep, &error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
