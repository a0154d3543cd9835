/*
 * Tries to take a frame from the gathered bytes before each read, until one is whole or refused,
 * or the socket ends or fails.
 */
#include "decoder/process/worker_request.h"
#include "contract/wire_bytes.h"

#include <cerrno>
#include <unistd.h>

std::optional<QByteArray> read_request_frame(int socket, qsizetype limit)
{
    QByteArray buffer;
    char chunk[65536];
    for (;;) {
        const Result<std::optional<QByteArray>> taken = take_frame(buffer, limit);
        if (failed(taken))
            return std::nullopt;
        if (const std::optional<QByteArray> &payload = *value_of(taken))
            return payload;
        const ssize_t n = ::read(socket, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        // One read may bring bytes past the frame; they are lost on return.
        buffer.append(chunk, n);
    }
}
