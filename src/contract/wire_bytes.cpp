#include "contract/wire_bytes.h"

QByteArray frame(const QByteArray &payload)
{
    QByteArray bytes;
    bytes.reserve(4 + payload.size());
    put_number(bytes, quint32(payload.size()));
    bytes += payload;
    return bytes;
}

Result<std::optional<QByteArray>> take_frame(QByteArray &buffer, qsizetype limit)
{
    qsizetype at = 0;
    quint32 length = 0;
    if (!get_number(buffer, at, length))
        return std::nullopt;
    if (qsizetype(length) > limit)
        return Failure{QStringLiteral("a frame of %1 bytes, more than the %2 it may have").arg(length).arg(limit)};
    if (buffer.size() - at < qsizetype(length))
        return std::nullopt;
    QByteArray payload = buffer.mid(at, length);
    buffer.remove(0, at + qsizetype(length));
    return payload;
}
