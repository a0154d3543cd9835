#include "decoder/listing_worker.h"
#include "contract/descriptor_writing.h"
#include "contract/folder_listing.h"
#include "contract/wire_bytes.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <unistd.h>

ListedNames list_photo_names(const QByteArray &folder)
{
    ListedNames listed;
    DIR *dir = ::opendir(folder.constData());
    if (!dir) {
        listed.error = errno ? errno : EIO;
        return listed;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            // The end, or a listing that broke off: then say so, not "no photos".
            if (errno) {
                listed.error = errno;
                listed.names.clear();
            }
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (has_photo_ending(name) && listed.names.size() < MAX_LISTED_NAMES)
            listed.names.append(name);
    }
    ::closedir(dir);
    return listed;
}

void serve_listing(int socket)
{
    QByteArray buffer;
    char chunk[4096];
    for (;;) {
        bool refused = false;
        if (std::optional<QByteArray> payload = take_frame(buffer, 4 + PATH_MAX, &refused)) {
            if (const auto request = decode_listing_request(*payload))
                write_all(socket, frame(encode_listing_reply(request->first, list_photo_names(request->second))));
            return;
        }
        if (refused)
            return;
        const ssize_t n = ::read(socket, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        buffer.append(chunk, n);
    }
}
