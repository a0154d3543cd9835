// The photo decoder process. The window starts it and sends it one request at
// a time over the socket it gets as standard input; it reads, decodes and
// scales the photo and sends back the image. Reading a file happens only
// here: a read that never returns (a share that stopped answering) holds
// this process, which the window can give up on, and never the window's.
// Photos come from anywhere, so before the first request the process locks
// itself in (sandbox.cpp): from then on it can read and answer, nothing more.

#include "shell/descriptor_writing.h"
#include "contract/decoder_protocol.h"
#include "decoder/photo_decoder.h"
#include "decoder/sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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
    reply.photo = render_photo(request.path, request.box, request.mode);
    return reply;
}

} // namespace

int main(int argc, char *argv[])
{
    // Nothing of ours outlives the window.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 0;
    std::signal(SIGPIPE, SIG_IGN);
    const bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
    // The socket came as standard input and output; keep it on a descriptor
    // of its own so that nothing a library prints can get into the replies.
    const int socket = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (socket < 0)
        return 1;
    // Standard error is the window's, kept only to say why the sandbox
    // could not be set; no photo is read while it is open.
    const int window_error = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return 1;
    for (int fd : {0, 1, 2})
        ::dup2(null, fd);
    ::close(null);
    init_photo_decoder(argv[0]);

    const SandboxOutcome sandbox = enter_sandbox();
    if (!sandbox.error.isEmpty()) {
        if (window_error >= 0)
            ::dprintf(window_error, "sebom_photo_decoder: cannot lock itself in, so it decodes nothing: %s\n",
                      sandbox.error.toLocal8Bit().constData());
        ::_exit(DECODER_UNCONFINED_STATUS);
    }
    if (sandbox.landlock_abi == 0 && !quiet && window_error >= 0)
        ::dprintf(window_error, "sebom_photo_decoder: this kernel has no Landlock; the photo decoder runs "
                                "without its file rules, under its system-call filter alone\n");
    if (window_error >= 0)
        ::close(window_error);

    QByteArray buffer;
    while (std::optional<DecodeRequest> request = next_request(socket, buffer)) {
        if (!write_all(socket, frame(encode_reply(answer(*request)))))
            break;
        // A big photo leaves tens of megabytes freed but kept by the allocator;
        // between photos this process has nothing to hold on to.
        malloc_trim(0);
    }
    // Straight out: the exit handlers (a leak check in a sanitizer build)
    // would try what the sandbox refuses.
    ::_exit(0);
}
