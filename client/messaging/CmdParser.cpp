/*
 * Reads command messages and member parameters from JSON text. ParseCommand needs a JSON object
 * and accepts the code and parameter as either strings or numbers, turning anything else into 0 or
 * an empty string. The parameter is itself JSON text, read by ReadActionParam or ParseActionParam,
 * which differ only in logging. A member is accepted only with a non-empty nickname. Numbers that
 * must become text go through NumberText, so whole values print without an exponent.
 */
#include "CmdParser.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cmath>

namespace
{

// The decimal text a user id is written with elsewhere ("10002", not "1.0002e+04").
QString NumberText(double value)
{
    // Only whole numbers that a 64-bit integer holds exactly; anything else (e.g. 1e300) as a double.
    const bool whole = std::floor(value) == value && std::fabs(value) < 9007199254740992.0;
    return whole ? QString::number(qint64(value)) : QString::number(value, 'g', 17);
}

bool ParseObject(const QByteArray &text, QJsonObject *out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

int CommandCode(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double code = value.toDouble();
        // Fractions and values beyond int range give 0: 3.5 or 1e10 becomes 0, while 7.0 becomes
        // 7.
        return std::floor(code) == code && std::fabs(code) <= INT_MAX ? int(code) : 0;
    }
    if (value.isString())
        return value.toString().toInt();
    return 0;
}

QString CommandParam(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return NumberText(value.toDouble());
    return QString();
}

bool ReadMember(const QJsonObject &object, ActionParem *out)
{
    out->nickname = object.value(QStringLiteral("nickname")).toVariant().toString();
    // userId is kept as a variant, so a JSON number stays a double; UserIdText turns it back into
    // text.
    out->userId = object.value(QStringLiteral("userId")).toVariant();
    return !out->nickname.isEmpty();
}

} // namespace

bool ParseCommand(const QByteArray &json, ReceivedCommand *out)
{
    QJsonObject object;
    if (!ParseObject(json, &object))
        return false;
    out->code = CommandCode(object.value(QStringLiteral("userAction")));
    out->param = CommandParam(object.value(QStringLiteral("actionParam")));
    return true;
}

bool ReadActionParam(const QString &param, ActionParem *out)
{
    QJsonObject object;
    return ParseObject(param.toUtf8(), &object) && ReadMember(object, out);
}

bool ParseActionParam(const QString &param, ActionParem *out)
{
    qDebug().noquote() << QStringLiteral("param actionParam:") + param;
    QJsonObject object;
    if (!ParseObject(param.toUtf8(), &object)) {
        qDebug().noquote() << QStringLiteral("parse actionParam fail");
        return false;
    }
    return ReadMember(object, out);
}

QString UserIdText(const QVariant &id)
{
    // A double id such as 10002.0 becomes "10002"; any other type uses QVariant's own conversion
    // to string.
    if (id.type() == QVariant::Double)
        return NumberText(id.toDouble());
    return id.toString();
}
