#include "slideshow/photo_list.h"
#include "contract/system_error.h"

#include <QStringDecoder>
#include <algorithm>

QByteArray join_path(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString printable_path(const QByteArray &path)
{
    QByteArray safe;
    for (char c : path) {
        if (uchar(c) < 0x20 || c == 0x7f)
            safe += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        else
            safe += c;
    }
    // Bytes that are not UTF-8 show as U+FFFD; the path itself stays as it was.
    return QString::fromUtf8(safe);
}

QString printable_text(const QString &text)
{
    QString safe;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            safe += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}

PhotoListing photo_listing(const QByteArray &folder, const ListedNames &listed)
{
    if (listed.error)
        return Failure{errno_text(listed.error, printable_path(folder)), listed.error};
    QList<QByteArray> paths;
    paths.reserve(listed.names.size());
    for (const QByteArray &name : listed.names)
        paths.append(join_path(folder, name));
    // QByteArray compares as unsigned bytes: for UTF-8 that is code point order.
    std::sort(paths.begin(), paths.end());
    return paths;
}
