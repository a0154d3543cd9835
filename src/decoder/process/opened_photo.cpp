/*
 * Opens a photo's file and takes stamp and size from the descriptor itself, not the path, so that
 * they describe the very file held; failures come back in error.
 */
#include "decoder/process/opened_photo.h"
#include "contract/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStamp stamp_of(const struct stat &info)
{
    // Times become whole nanoseconds: 2 s and 5 ns give 2000000005.
    return {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

} // namespace

OpenedPhoto::~OpenedPhoto()
{
    if (fd >= 0)
        ::close(fd);
}

std::unique_ptr<OpenedPhoto> open_photo(const QByteArray &path)
{
    auto photo = std::make_unique<OpenedPhoto>();
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the type check
    // could refuse it.
    photo->fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (photo->fd < 0) {
        photo->error = errno_text(errno);
        return photo;
    }
    struct stat info {};
    if (::fstat(photo->fd, &info) != 0) {
        photo->error = errno_text(errno);
        return photo;
    }
    photo->stamp = stamp_of(info);
    photo->size = qint64(info.st_size);
    // A directory opens read-only without an error, so it is caught here, with its stamp already
    // set.
    if (S_ISDIR(info.st_mode))
        photo->error = errno_text(EISDIR);
    else if (!S_ISREG(info.st_mode))
        photo->error = QStringLiteral("not a regular file");
    return photo;
}
