/*
 * Turns a reply's raw bytes into a QVariantMap: jsoncpp parses the text before the first zero
 * byte, and JsonToVariant then walks the parsed tree recursively, building maps from objects,
 * lists from arrays and strings from everything else.
 */
#include "JsonToVariant.h"

#include <QVariantList>
#include <exception>
#include <json/json.h>
#include <memory>

QVariant JsonToVariant(const Json::Value &value)
{
    switch (value.type()) {
    case Json::nullValue:
        return QVariant();
    case Json::objectValue: {
        QVariantMap map;
        // QVariantMap keeps its keys sorted, so the member order of the JSON text is not
        // preserved.
        for (const std::string &key : value.getMemberNames())
            map.insert(QString::fromStdString(key), JsonToVariant(value[key]));
        return map;
    }
    case Json::arrayValue: {
        QVariantList list;
        for (const Json::Value &item : value)
            list.append(JsonToVariant(item));
        return list;
    }
    default:
        return QString::fromStdString(value.asString());
    }
}

bool ParseJsonObject(const QByteArray &data, QVariantMap *object)
{
    // For "{\"a\":1}" followed by a zero byte and trailing garbage, only the object is parsed; a
    // buffer with no zero byte is parsed whole.
    const int end = data.indexOf('\0');
    const QByteArray text = end < 0 ? data : data.left(end);

    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.constData(), text.constData() + text.size(), &root, &errors);
    } catch (const std::exception &) {
        // jsoncpp throws instead of failing on input nested deeper than its limit.
        parsed = false;
    }
    // A valid top-level array or scalar is rejected here too, and *object is then left as it was.
    if (!parsed || !root.isObject())
        return false;
    *object = JsonToVariant(root).toMap();
    return true;
}
