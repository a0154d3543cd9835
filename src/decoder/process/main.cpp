// The photo decoder. The window starts it first thing, and it loads the image
// library once: this process is the parent of every decoding and listing, and
// never reads a photo or lists a folder itself. For each photo, and each
// folder to list, the window hands it a socket, and it forks a worker on it
// (parent_loop.cpp). A photo's worker opens the photo, then locks itself in
// so that it can open nothing more, decodes from the descriptor it holds,
// answers and ends; a listing's worker lists the folder, answers and ends. A
// read that never returns (a share that stopped answering) holds that worker,
// which the window can give up on, and never the parent or the window.

#include "contract/decoder_protocol.h"
#include "decoder/loaders/photo_decoder.h"
#include "decoder/process/listing_worker.h"
#include "decoder/loaders/photo_worker.h"
#include "decoder/process/sandbox.h"
#include "decoder/process/parent_loop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Nothing of ours outlives the window.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 0;
    std::signal(SIGPIPE, SIG_IGN);
    const bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
    // The window's control socket came as standard input; keep it on a
    // descriptor of its own so that nothing a library prints can get into it.
    const int control = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (control < 0)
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
    warm_photo_decoder();
    // What the setting up took and gave back goes back to the system: every
    // worker forked from here is the smaller for it.
    ::malloc_trim(0);

    const SandboxOutcome sandbox = enter_parent_sandbox();
    if (const Failure *failure = failed(sandbox)) {
        if (window_error >= 0)
            ::dprintf(window_error, "sebom_photo_decoder: cannot lock itself in, so it decodes nothing: %s\n",
                      failure->text.toLocal8Bit().constData());
        ::_exit(DECODER_UNCONFINED_STATUS);
    }
    if (value_of(sandbox)->landlock_abi == 0 && !quiet && window_error >= 0)
        ::dprintf(window_error, "sebom_photo_decoder: this kernel has no Landlock; the photo decoder runs "
                                "without its file rules, under its system-call filters alone\n");
    if (window_error >= 0)
        ::close(window_error);

    const int status = serve_workers(
        control,
        [](int socket, WorkerTask task) {
            if (task == WorkerTask::Listing)
                serve_listing(socket);
            else
                serve_one_photo(socket);
        },
        [] {
            warm_colour_conversion();
            ::malloc_trim(0);
        });
    // Straight out: the exit handlers (a leak check in a sanitizer build)
    // would try what the sandbox refuses.
    ::_exit(status);
}
