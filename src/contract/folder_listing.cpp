#include "contract/folder_listing.h"
#include "contract/wire_bytes.h"

#include <algorithm>

// A request: the serial, then the folder's bytes.
QByteArray encode_listing_request(quint32 serial, const QByteArray &folder)
{
    QByteArray bytes;
    put_number(bytes, serial);
    return bytes + folder;
}

std::optional<std::pair<quint32, QByteArray>> decode_listing_request(const QByteArray &payload)
{
    qsizetype at = 0;
    quint32 serial = 0;
    if (!get_number(payload, at, serial) || payload.size() == at || payload.indexOf('\0', at) >= 0)
        return std::nullopt;
    return std::pair{serial, payload.mid(at)};
}

// A reply: the serial, then 0 and the names, each its length in two bytes
// and its bytes; or 1 and the error number.
QByteArray encode_listing_reply(quint32 serial, const ListedNames &listed)
{
    QByteArray bytes;
    put_number(bytes, serial);
    if (listed.error) {
        put_number(bytes, quint8(1));
        put_number(bytes, qint32(listed.error));
        return bytes;
    }
    put_number(bytes, quint8(0));
    put_number(bytes, quint32(listed.names.size()));
    for (const QByteArray &name : listed.names) {
        put_number(bytes, quint16(name.size()));
        bytes += name;
    }
    return bytes;
}

Result<ListedNames> check_listing_reply(const QByteArray &payload, quint32 serial)
{
    qsizetype at = 0;
    quint32 answered = 0;
    quint8 kind = 0;
    if (!get_number(payload, at, answered) || !get_number(payload, at, kind))
        return Failure{QStringLiteral("a listing of %1 bytes").arg(payload.size())};
    if (answered != serial)
        return Failure{QStringLiteral("a listing for request %1 while %2 was asked").arg(answered).arg(serial)};
    ListedNames listed;
    if (kind == 1) {
        qint32 error = 0;
        if (!get_number(payload, at, error) || at != payload.size())
            return Failure{QStringLiteral("a listing error of %1 bytes").arg(payload.size())};
        if (error < 1 || error > 4095)
            return Failure{QStringLiteral("a listing error numbered %1").arg(error)};
        listed.error = error;
        return listed;
    }
    if (kind != 0)
        return Failure{QStringLiteral("a listing of unknown kind %1").arg(kind)};
    quint32 count = 0;
    if (!get_number(payload, at, count) || count > MAX_LISTED_NAMES)
        return Failure{QStringLiteral("a listing of %1 names").arg(count)};
    listed.names.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        quint16 length = 0;
        if (!get_number(payload, at, length) || length < 1 || length > 255 || payload.size() - at < length)
            return Failure{QStringLiteral("a name of %1 bytes in a listing").arg(length)};
        const QByteArray name = payload.mid(at, length);
        at += length;
        // A name is one entry: never a path that leads elsewhere.
        if (name.contains('/') || name.contains('\0') || name == "." || name == ".." || !has_photo_ending(name))
            return Failure{QStringLiteral("a listing that names something other than a photo entry")};
        listed.names.append(name);
    }
    if (at != payload.size())
        return Failure{QStringLiteral("%1 bytes after a listing").arg(payload.size() - at)};
    return listed;
}
