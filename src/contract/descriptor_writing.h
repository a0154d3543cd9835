#pragma once
// Writing a whole buffer to a file descriptor, through short writes and
// interruptions: the settings save, the folder dialog's records and the
// photo decoder's replies need it.

#include "contract/result.h"
#include "contract/system_error.h"

#include <QByteArray>
#include <cerrno>
#include <unistd.h>

// Fails when the descriptor stopped taking bytes, with the system's reason.
inline Status write_all(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            return Failure{system_text(code), code};
        }
        p += n;
        left -= n;
    }
    return succeeded();
}
