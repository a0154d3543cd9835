#include "decoder/process/listing_worker.h"
#include "contract/descriptor_writing.h"
#include "contract/folder_listing.h"
#include "contract/wire_bytes.h"
#include "decoder/process/work_progress.h"
#include "decoder/process/worker_request.h"

#include <cerrno>
#include <climits>
#include <dirent.h>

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
        // Entries come from the file system in batches: each tells the
        // window that a slow folder still answers.
        count_progress(1);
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
    const std::optional<QByteArray> payload = read_request_frame(socket, 4 + PATH_MAX);
    if (!payload)
        return;
    if (const auto request = decode_listing_request(*payload)) {
        start_progress(socket, 0);
        const ListedNames listed = list_photo_names(request->second);
        end_progress();
        write_all(socket, frame(encode_listing_reply(request->first, listed)));
    }
}
