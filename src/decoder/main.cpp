// The photo decoder process. The window starts it and sends it one request at
// a time over the socket it gets as standard input; it reads, decodes and
// scales the photo and sends back the image. Reading a file happens only
// here: a read that never returns (a share that stopped answering) holds
// this process, which the window can give up on, and never the window's.

#include "shell/descriptor_writing.h"
#include "contract/decoder_protocol.h"
#include "decoder/photo_decoder.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The next request, or nothing once the window has gone.
std::optional<DecodeRequest> next_request(int fd, QByteArray &buffer)
{
    char chunk[4096];
    for (;;) {
        bool refused = false;
        if (std::optional<QByteArray> payload = take_frame(buffer, MAX_REQUEST_FRAME, &refused))
            return decode_request(*payload);
        if (refused)
            return std::nullopt;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, n);
    }
}

DecodeReply answer(const DecodeRequest &request)
{
    DecodeReply reply;
    if (request.known && file_stamp(request.path) == request.known) {
        reply.unchanged = true;
        reply.photo.stamp = request.known;
        return reply;
    }
    reply.photo = render_photo(request.path, request.box, request.mode, request.screen_profile);
    return reply;
}

} // namespace

int main(int, char *argv[])
{
    // Nothing of ours outlives the window.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 0;
    std::signal(SIGPIPE, SIG_IGN);
    // The socket came as standard input and output; keep it on a descriptor
    // of its own so that nothing a library prints can get into the replies.
    const int socket = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (socket < 0)
        return 1;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
    }
    init_photo_decoder(argv[0]);
    QByteArray buffer;
    while (std::optional<DecodeRequest> request = next_request(socket, buffer)) {
        if (!write_all(socket, frame(encode_reply(answer(*request)))))
            break;
        // A big photo leaves tens of megabytes freed but kept by the allocator;
        // between photos this process has nothing to hold on to.
        malloc_trim(0);
    }
    return 0;
}
