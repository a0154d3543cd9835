#pragma once
// Listing a folder's photos. Paths are kept as the file system's own bytes,
// so a name that is not valid UTF-8 still opens; only text shown to a person
// is converted.

#include <QByteArray>
#include <QList>
#include <QString>

inline const QList<QByteArray> SUPPORTED = {".jpg", ".jpeg", ".png", ".bmp", ".webp"};

// Whether a name ends, in any letter case, with one of the photo endings.
bool has_photo_ending(const QByteArray &name);

// folder + separator + name, without doubling a separator the folder already ends in.
QByteArray join_path(const QByteArray &folder, const QByteArray &name);

struct PhotoListing {
    QList<QByteArray> paths; // ordered by their bytes, i.e. by Unicode code point
    QString error;           // the system's text with the path; empty on success
};

// The photo entries one level below folder, files and sub-folders alike.
PhotoListing list_photos(const QByteArray &folder);

// A path made safe for one line of text: control characters are written as \xNN.
QString printable_path(const QByteArray &path);
// Another program's text, such as the photo decoder's error, escaped as a
// path is, C1 controls as well: nothing in it may steer the terminal.
QString printable_text(const QString &text);
