#pragma once
// Writing a whole buffer to a file descriptor, through short writes and
// interruptions: the settings save, the folder dialog's records and the
// photo decoder's replies need it.

#include <QByteArray>
#include <cerrno>
#include <unistd.h>

// False when the descriptor stopped taking bytes; errno then says why.
inline bool write_all(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}
