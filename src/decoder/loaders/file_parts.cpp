/*
 * Both ways of reading drain one buffer, refilled only once it is used up; exactly() loops over
 * some() to cross from one part to the next.
 */
#include "decoder/loaders/file_parts.h"
#include "decoder/loaders/photo_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::pair<const uchar *, size_t> FileParts::some(size_t wanted)
{
    if (used == held && !read_part())
        return {nullptr, 0};
    // With 100 bytes left, a request for 300 gets 100. The pointer is into the buffer, so its
    // bytes last only until a later call refills it.
    const size_t length = std::min(wanted, held - used);
    const uchar *from = buffer.data() + used;
    used += length;
    return {from, length};
}

bool FileParts::exactly(void *to, size_t length)
{
    auto *out = static_cast<uchar *>(to);
    while (length > 0) {
        const auto [from, got] = some(length);
        if (got == 0)
            return false;
        std::memcpy(out, from, got);
        out += got;
        length -= got;
    }
    return true;
}

bool FileParts::read_part()
{
    for (;;) {
        const ssize_t got = read_photo_at(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        error = got < 0;
        // Here used still equals held and the offset stands, so the next call tries the same place
        // again.
        if (got <= 0)
            return false;
        at += got;
        held = size_t(got);
        used = 0;
        return true;
    }
}
