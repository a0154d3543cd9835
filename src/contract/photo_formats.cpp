#include "contract/photo_formats.h"

#include <QStringList>
#include <algorithm>

const QList<PhotoFormatRow> &photo_formats()
{
    static const QList<PhotoFormatRow> rows = {
        {PhotoFormat::Jpeg, "jpeg", QStringLiteral("JPEG"), {".jpg", ".jpeg"},
         [](const QByteArray &head) { return head.startsWith("\xFF\xD8\xFF"); }},
        {PhotoFormat::Png, "png", QStringLiteral("PNG"), {".png"},
         [](const QByteArray &head) { return head.startsWith("\x89PNG\r\n\x1A\n"); }},
        {PhotoFormat::Bmp, "bmp", QStringLiteral("BMP"), {".bmp"},
         [](const QByteArray &head) { return head.startsWith("BM"); }},
        {PhotoFormat::WebP, "webp", QStringLiteral("WebP"), {".webp"},
         [](const QByteArray &head) { return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP"; }},
    };
    return rows;
}

const PhotoFormatRow &photo_format(PhotoFormat format)
{
    const QList<PhotoFormatRow> &rows = photo_formats();
    return *std::find_if(rows.begin(), rows.end(), [&](const PhotoFormatRow &row) { return row.format == format; });
}

std::optional<PhotoFormat> sniff_photo_format(const QByteArray &head)
{
    for (const PhotoFormatRow &row : photo_formats())
        if (row.begins(head))
            return row.format;
    return std::nullopt;
}

bool has_photo_ending(const QByteArray &name)
{
    const QByteArray lower = name.toLower(); // ASCII only, which is all the endings need
    for (const PhotoFormatRow &row : photo_formats())
        for (const QByteArray &ending : row.endings)
            if (lower.endsWith(ending))
                return true;
    return false;
}

QString photo_endings_text()
{
    QStringList endings;
    for (const PhotoFormatRow &row : photo_formats())
        for (const QByteArray &ending : row.endings)
            endings.append(QString::fromLatin1(ending.mid(1)));
    return endings.join(QStringLiteral(", "));
}

QString photo_labels_text()
{
    QStringList labels;
    for (const PhotoFormatRow &row : photo_formats())
        labels.append(row.label);
    const QString last = labels.takeLast();
    return labels.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
