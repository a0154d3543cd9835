#pragma once
// A worker's one folder listing: it reads the request, lists the folder's
// photo entries and answers with their names, or the error number.

#include "contract/folder_listing.h"

#include <QByteArray>

// The entries one level below folder whose names have a photo ending, in the
// order the file system gives them, at most MAX_LISTED_NAMES of them.
ListedNames list_photo_names(const QByteArray &folder);

// Reads the listing request on socket and answers it.
void serve_listing(int socket);
