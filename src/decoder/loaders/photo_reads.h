#pragma once
// Every byte of a photo a worker reads, whichever reader reads it (libvips's
// loaders, our PNG and BMP readers, Qt's BMP reader), comes through here: in
// parts small enough that a slow share shows progress between them, each
// counted as progress for the window (decoder/work_progress.h).

#include <QIODevice>
#include <QtGlobal>
#include <functional>
#include <sys/types.h>

namespace vips {
class VSource;
}

// The most bytes one system call asks of the file: at 300 KB/s a part takes
// a tenth of a second, and a share would have to bring less than 4 KB/s for
// one to take the window's read timeout.
inline constexpr size_t READ_PART = 32 * 1024;

// As pread, but through every part up to length: fewer bytes only at the
// end of the file, or when a part fails after some were read (the next read
// then says why). -1 with errno when nothing could be read.
ssize_t read_photo_at(int fd, void *to, size_t length, qint64 at);

// A libvips source reading the descriptor from where it stands, as
// VSource::new_from_descriptor would, a part at a time and counted. Never
// mapped into memory: bytes a page fault brings in could not be counted.
vips::VSource photo_source(int fd);

// As photo_source, each part read shown to seen (where in the file it
// starts, its bytes) before libvips has it; false from seen fails that read.
using ReadSeen = std::function<bool(qint64 at, const uchar *bytes, size_t length)>;
vips::VSource photo_source(int fd, ReadSeen seen);

// A device over the descriptor for Qt's readers, from the file's start,
// read through read_photo_at. The descriptor stays open after it.
class PhotoDevice : public QIODevice
{
public:
    explicit PhotoDevice(int fd);
    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char *data, qint64 length) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const int fd;
};
