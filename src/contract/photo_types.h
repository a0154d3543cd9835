#pragma once
// The values the window and its photo decoder process both speak of.

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <optional>

enum class ScaleMode { Fit, Fill };

// Which file a photo's pixels came from and how it stood when it was read:
// any change of the file changes one of these.
struct FileStamp {
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0;
    bool operator==(const FileStamp &) const = default;
};

struct RenderedPhoto {
    QImage image; // 8-bit RGB; null when the photo cannot be shown
    QString error;
    std::optional<FileStamp> stamp; // of the file as it was opened; none when it could not be
};
