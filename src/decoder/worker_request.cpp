#include "decoder/worker_request.h"
#include "contract/wire_bytes.h"

#include <cerrno>
#include <unistd.h>

std::optional<QByteArray> read_request_frame(int socket, qsizetype limit)
{
    QByteArray buffer;
    char chunk[65536];
    for (;;) {
        bool refused = false;
        if (std::optional<QByteArray> payload = take_frame(buffer, limit, &refused))
            return payload;
        if (refused)
            return std::nullopt;
        const ssize_t n = ::read(socket, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, n);
    }
}
