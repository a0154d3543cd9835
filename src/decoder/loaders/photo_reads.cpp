// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/loaders/photo_reads.h"
#include "decoder/process/work_progress.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using vips::VSource;

namespace {

// The descriptor travels inside the gpointer itself, so there is nothing to free. One call brings
// at most READ_PART bytes, 0 at the file's end, or -1 on an error other than an interrupted call,
// which is tried again.
gint64 read_part(VipsSourceCustom *, void *to, gint64 length, gpointer fd)
{
    for (;;) {
        const ssize_t got = ::read(GPOINTER_TO_INT(fd), to, std::min<size_t>(size_t(std::max<gint64>(length, 0)), READ_PART));
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            count_progress(quint64(got));
        return got;
    }
}

gint64 seek(VipsSourceCustom *, gint64 offset, int whence, gpointer fd)
{
    return ::lseek(GPOINTER_TO_INT(fd), off_t(offset), whence);
}

// A source's descriptor and what it shows each part read.
struct WatchedReads {
    int fd;
    ReadSeen seen;
};

gint64 read_watched_part(VipsSourceCustom *source, void *to, gint64 length, gpointer data)
{
    const auto &watched = *static_cast<const WatchedReads *>(data);
    // Taken before the read, which moves the offset: afterwards it would name the end of the part.
    // Where the offset cannot be told, at is -1 and seen is not asked.
    const off_t at = ::lseek(watched.fd, 0, SEEK_CUR);
    const gint64 got = read_part(source, to, length, GINT_TO_POINTER(watched.fd));
    if (got > 0 && at >= 0 && !watched.seen(qint64(at), static_cast<const uchar *>(to), size_t(got))) {
        // The read itself succeeded, so errno is set here to give the refusal a cause.
        errno = EIO;
        return -1;
    }
    return got;
}

gint64 seek_watched(VipsSourceCustom *source, gint64 offset, int whence, gpointer data)
{
    return seek(source, offset, whence, GINT_TO_POINTER(static_cast<const WatchedReads *>(data)->fd));
}

} // namespace

ssize_t read_photo_at(int fd, void *to, size_t length, qint64 at)
{
    auto *into = static_cast<char *>(to);
    size_t read = 0;
    while (read < length) {
        // pread leaves the descriptor's own offset alone. A length of 70000 is asked for as 32768,
        // 32768 and 4464 bytes when each part comes back full.
        const ssize_t got = ::pread(fd, into + read, std::min(length - read, READ_PART), off_t(at + qint64(read)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return read > 0 ? ssize_t(read) : -1;
        if (got == 0)
            break;
        count_progress(quint64(got));
        read += size_t(got);
    }
    return ssize_t(read);
}

VSource photo_source(int fd)
{
    VipsSourceCustom *source = vips_source_custom_new();
    g_signal_connect(source, "read", G_CALLBACK(read_part), GINT_TO_POINTER(fd));
    g_signal_connect(source, "seek", G_CALLBACK(seek), GINT_TO_POINTER(fd));
    // STEAL hands over the one reference made above; without it the source would never be freed.
    return VSource(VIPS_SOURCE(source), vips::STEAL);
}

VSource photo_source(int fd, ReadSeen seen)
{
    VipsSourceCustom *source = vips_source_custom_new();
    // On the heap, because the callbacks use it after this function has returned.
    auto *watched = new WatchedReads{fd, std::move(seen)};
    // Freed with the source.
    g_object_set_data_full(G_OBJECT(source), "sebom-watched-reads", watched,
                           [](gpointer data) { delete static_cast<WatchedReads *>(data); });
    g_signal_connect(source, "read", G_CALLBACK(read_watched_part), watched);
    g_signal_connect(source, "seek", G_CALLBACK(seek_watched), watched);
    return VSource(VIPS_SOURCE(source), vips::STEAL);
}

PhotoDevice::PhotoDevice(int fd) : fd(fd)
{
    // Unbuffered, so that Qt reads nothing ahead and pos() is the offset of the next byte readData
    // must fetch.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 PhotoDevice::size() const
{
    struct stat info {};
    // When fstat fails the device counts as empty.
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
}

qint64 PhotoDevice::readData(char *data, qint64 length)
{
    return read_photo_at(fd, data, size_t(std::max<qint64>(length, 0)), pos());
}
