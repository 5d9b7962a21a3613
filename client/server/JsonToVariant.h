// Decoding of server replies into variants.
#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantMap>

namespace Json
{
class Value;
}

// Objects become maps, arrays lists, null an invalid variant, and every other value a string in
// jsoncpp's text form (1, true, 2.0), which readers convert themselves.
QVariant JsonToVariant(const Json::Value &value);

// Parses the text up to the first zero byte (comments allowed). False when that is not JSON or its
// top level is not an object; otherwise *object holds the decoded object.
bool ParseJsonObject(const QByteArray &data, QVariantMap *object);
