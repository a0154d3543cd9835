#pragma once
// A photo file opened for decoding, and its stamp as it was opened.

#include "contract/photo_types.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// error says why it cannot be decoded (it could not be opened, or it is no
// file). Closed when it goes.
struct OpenedPhoto {
    int fd = -1;
    std::optional<FileStamp> stamp;
    qint64 size = 0;
    QString error;
    OpenedPhoto() = default;
    OpenedPhoto(const OpenedPhoto &) = delete;
    OpenedPhoto &operator=(const OpenedPhoto &) = delete;
    ~OpenedPhoto();
};

// Opens the file at path (the file system's bytes), following links. An
// open of a file on a share that stopped answering may never return.
std::unique_ptr<OpenedPhoto> open_photo(const QByteArray &path);
