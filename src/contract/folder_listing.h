#pragma once
// A folder's listing as it crosses the socket. A decoder worker lists the
// folder for the window: a folder on a share that stopped answering then
// holds that worker, never the window. The worker sends the names of the
// folder's photo entries, or the error number; the window checks every name
// and builds the paths itself.

#include "contract/photo_formats.h"
#include "contract/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct ListedNames {
    QList<QByteArray> names; // the entries with a photo ending, files and sub-folders alike
    int error = 0;           // errno when the folder could not be listed
};

// A folder of more entries than this is not one we can show as a slideshow;
// the cap bounds what the window takes from a worker.
inline constexpr qsizetype MAX_LISTED_NAMES = 1'000'000;
// The most bytes a listing reply may take on the socket, frame included.
inline constexpr qsizetype MAX_LISTING_REPLY_FRAME = 4 + 4 + 1 + 4 + MAX_LISTED_NAMES * (2 + 255);

QByteArray encode_listing_request(quint32 serial, const QByteArray &folder);
std::optional<std::pair<quint32, QByteArray>> decode_listing_request(const QByteArray &payload);
QByteArray encode_listing_reply(quint32 serial, const ListedNames &listed);

// The names in a listing reply's payload, or why it cannot be the reply to
// the request serial.
Result<ListedNames> check_listing_reply(const QByteArray &payload, quint32 serial);
