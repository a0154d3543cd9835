#pragma once
// The kinds of photo the frame shows, one row each: the name said in errors,
// the file endings a folder's listing keeps, and how a file of the kind
// begins (the decoder goes by that alone, never by a file's name). Adding a
// kind starts with a row here; its loader is chosen in
// decoder/photo_decoder.cpp, by a switch the compiler checks covers every kind.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

enum class PhotoFormat { Jpeg, Png, Bmp, WebP };

struct PhotoFormatRow {
    PhotoFormat format;
    QByteArray name;                        // lower case, as libvips names its loaders
    QString label;                          // as the user reads it
    QList<QByteArray> endings;              // lower case, with the dot
    bool (*begins)(const QByteArray &head); // from the file's first 16 bytes, or all it has
};

// Every kind, in the order the user is told of them.
const QList<PhotoFormatRow> &photo_formats();
const PhotoFormatRow &photo_format(PhotoFormat format);

// Which kind a file's first bytes say it is; none when no kind of ours.
std::optional<PhotoFormat> sniff_photo_format(const QByteArray &head);

// Whether a name ends, in any letter case, with one of the photo endings.
bool has_photo_ending(const QByteArray &name);

// For the user: the endings ("jpg, jpeg, ..."), and the kinds ("JPEG, PNG, ... or WebP").
QString photo_endings_text();
QString photo_labels_text();
