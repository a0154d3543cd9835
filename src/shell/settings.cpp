#include "shell/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>

QJsonObject parse_settings_map(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {};
    // Qt's parser would quietly take a few kinds of broken UTF-8; check it first.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

QString scale_mode_name(ScaleMode mode)
{
    return mode == ScaleMode::Fill ? QStringLiteral("fill") : QStringLiteral("fit");
}

bool truth_value(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return false;
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String:
        return !value.toString().isEmpty();
    case QJsonValue::Array:
        return !value.toArray().isEmpty();
    case QJsonValue::Object:
        return !value.toObject().isEmpty();
    }
    return false;
}

static std::optional<qint64> whole_number(const QJsonValue &value)
{
    if (value.isDouble()) {
        double d = std::trunc(value.toDouble());
        if (!std::isfinite(d))
            return std::nullopt;
        return qint64(std::clamp(d, double(-DELAY_LIMIT), double(DELAY_LIMIT)));
    }
    if (value.isString()) {
        static const QRegularExpression decimal(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
        auto match = decimal.match(value.toString());
        if (!match.hasMatch())
            return std::nullopt;
        QString digits = match.captured(1);
        bool ok = false;
        qint64 n = digits.toLongLong(&ok);
        if (!ok) // more digits than a 64-bit number holds
            return digits.startsWith(QLatin1Char('-')) ? -DELAY_LIMIT : DELAY_LIMIT;
        return std::clamp(n, -DELAY_LIMIT, DELAY_LIMIT);
    }
    return std::nullopt;
}

QByteArray json_string(const QString &text)
{
    QByteArray out = "\"";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (c.isSurrogate() && !pair) {
            // A lone surrogate (from a hand-written "\ud800") has no UTF-8 form;
            // an escape keeps the text as it was read.
            out += "\\u" + QByteArray::number(c.unicode(), 16);
            continue;
        }
        if (c.unicode() == 0xfeff) {
            // Qt's reader drops a byte-order mark written as such, even inside a text.
            out += "\\ufeff";
            continue;
        }
        const QByteArray bytes = text.mid(i, pair ? 2 : 1).toUtf8();
        i += pair ? 1 : 0;
        for (char b : bytes) {
            switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (uchar(b) < 0x20)
                    out += "\\u00" + QByteArray::number(uchar(b), 16).rightJustified(2, '0');
                else
                    out += b;
            }
        }
    }
    return out + "\"";
}

namespace {

// Each type of setting has one way of being read from a value, one way of
// being written, and one JSON type it is written as.
void read_value(const QJsonValue &value, QString &text)
{
    if (value.isString())
        text = value.toString();
}

void read_value(const QJsonValue &value, qint64 &number)
{
    if (std::optional<qint64> n = whole_number(value))
        number = *n;
}

void read_value(const QJsonValue &value, bool &flag)
{
    if (!value.isUndefined())
        flag = truth_value(value);
}

void read_value(const QJsonValue &value, ScaleMode &mode)
{
    // Exactly "fill", letter case included; anything else is the default.
    mode = value.toString() == scale_mode_name(ScaleMode::Fill) ? ScaleMode::Fill : ScaleMode::Fit;
}

QByteArray written_value(const QString &text)
{
    return json_string(text);
}

QByteArray written_value(qint64 number)
{
    return QByteArray::number(number);
}

QByteArray written_value(bool flag)
{
    return QByteArray(flag ? "true" : "false");
}

QByteArray written_value(ScaleMode mode)
{
    return json_string(scale_mode_name(mode));
}

QJsonValue::Type written_type(const QString &)
{
    return QJsonValue::String;
}

QJsonValue::Type written_type(qint64)
{
    return QJsonValue::Double;
}

QJsonValue::Type written_type(bool)
{
    return QJsonValue::Bool;
}

QJsonValue::Type written_type(ScaleMode)
{
    return QJsonValue::String;
}

} // namespace

StoredSettings settings_from_map(const QJsonObject &map)
{
    StoredSettings s;
    for_each_setting([&](const auto &key) { read_value(map.value(QLatin1String(key.name)), s.*key.stored); });
    return s;
}

QByteArray format_settings(const StoredSettings &settings, const QByteArray &line_end)
{
    StoredSettings s = settings;
    s.show_help_on_start = false; // once written, the help box stays shut
    QByteArray out = "{" + line_end;
    std::size_t row = 0;
    for_each_setting([&](const auto &key) {
        const bool last = ++row == std::tuple_size_v<decltype(SETTING_KEYS)>;
        out += "  \"" + QByteArray(key.name) + "\": " + written_value(s.*key.stored) + (last ? "" : ",") + line_end;
    });
    return out + "}";
}

QList<std::pair<QString, QJsonValue::Type>> written_keys()
{
    const StoredSettings defaults;
    QList<std::pair<QString, QJsonValue::Type>> keys;
    for_each_setting([&](const auto &key) { keys.append({QLatin1String(key.name), written_type(defaults.*key.stored)}); });
    return keys;
}

// Positions beyond this are not windows anyone can reach; such a text is refused.
static constexpr int POSITION_LIMIT = 1'000'000;

std::optional<Geometry> parse_geometry(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:(\\d{1,9})x(\\d{1,9}))?(?:\\+(-?\\d{1,9})\\+(-?\\d{1,9}))?$"));
    auto match = pattern.match(text.trimmed());
    if (!match.hasMatch() || text.trimmed().isEmpty())
        return std::nullopt;
    Geometry g;
    if (match.hasCaptured(1)) {
        g.width = match.captured(1).toInt();
        g.height = match.captured(2).toInt();
    }
    if (match.hasCaptured(3)) {
        int x = match.captured(3).toInt(), y = match.captured(4).toInt();
        if (std::abs(x) > POSITION_LIMIT || std::abs(y) > POSITION_LIMIT)
            return std::nullopt;
        g.x = x;
        g.y = y;
    }
    return g;
}

QString format_position(int x, int y)
{
    return QStringLiteral("+%1+%2").arg(x).arg(y);
}

QString format_geometry(int width, int height, int x, int y)
{
    return QStringLiteral("%1x%2").arg(width).arg(height) + format_position(x, y);
}
