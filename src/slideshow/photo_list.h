#pragma once
// Listing a folder's photos. Paths are kept as the file system's own bytes,
// so a name that is not valid UTF-8 still opens; only text shown to a person
// is converted.

#include "contract/folder_listing.h"

#include <QByteArray>
#include <QList>
#include <QString>

// folder + separator + name, without doubling a separator the folder already ends in.
QByteArray join_path(const QByteArray &folder, const QByteArray &name);

// A folder's photos: their paths ordered by their bytes, i.e. by Unicode code
// point; or why the folder could not be listed, with the system's error
// number when it gave one.
using PhotoListing = Result<QList<QByteArray>>;

// The listing of folder from the names a worker found there: the paths in
// order, or the system's text for its error number, with the path.
PhotoListing photo_listing(const QByteArray &folder, const ListedNames &listed);

// A path made safe for one line of text: control characters are written as \xNN.
QString printable_path(const QByteArray &path);
// Another program's text, such as the photo decoder's error, escaped as a
// path is, C1 controls as well: nothing in it may steer the terminal.
QString printable_text(const QString &text);
