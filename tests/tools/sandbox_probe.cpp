// Locks itself in through the decoder's own functions, then tries one thing
// a process taken over by a photo might try, and says on standard output how
// it went: "done", or "refused: <why>". A process the filter ends says
// nothing more.
//   sandbox_probe parent ACT [ARGUMENT]
//       as the decoder parent, locked in once the image library is loaded
//   sandbox_probe worker PHOTO ACT [ARGUMENT]
//       as a worker forked from the locked parent, holding PHOTO open; the
//       parent then says "ended by signal N" when the worker was ended
// The decoder parent's process id is given to ACT's argument for "%parent".

#include "decoder/loaders/photo_decoder.h"
#include "decoder/process/sandbox.h"

#include <QByteArray>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int outcome(bool done)
{
    if (done)
        std::printf("done\n");
    else
        std::printf("refused: %s\n", std::strerror(errno));
    std::fflush(stdout);
    return 0;
}

int decode(const OpenedPhoto &photo, int width, int height, const char *mode)
{
    const RenderedPhoto rendered =
        render_opened(photo, QSize(width, height), std::strcmp(mode, "fill") == 0 ? ScaleMode::Fill : ScaleMode::Fit);
    if (rendered.image.isNull()) {
        std::printf("failed: %s\n", rendered.error.toUtf8().constData());
        return 0;
    }
    // The size, then the colour at the centre of each quarter.
    const QImage &image = rendered.image;
    std::printf("%dx%d", image.width(), image.height());
    for (QPoint at : {QPoint(image.width() / 4, image.height() / 4), QPoint(3 * image.width() / 4, image.height() / 4),
                      QPoint(image.width() / 4, 3 * image.height() / 4),
                      QPoint(3 * image.width() / 4, 3 * image.height() / 4)}) {
        const QColor c = image.pixelColor(at);
        std::printf(" %d,%d,%d", c.red(), c.green(), c.blue());
    }
    std::printf("\n");
    return 0;
}

int act(const QByteArray &act, const char *argument, const OpenedPhoto *photo, char *rest[], int rest_count)
{
    if (act == "decode" && photo && rest_count == 3)
        return decode(*photo, std::atoi(rest[0]), std::atoi(rest[1]), rest[2]);
    if (act == "tcp-socket")
        return outcome(::socket(AF_INET, SOCK_STREAM, 0) >= 0);
    if (act == "connect-unix") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, argument, sizeof address.sun_path - 1);
        return outcome(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    }
    if (act == "read-file") {
        char byte;
        const int fd = ::open(argument, O_RDONLY);
        return outcome(fd >= 0 && ::read(fd, &byte, 1) >= 0);
    }
    if (act == "list-folder") {
        DIR *dir = ::opendir(argument);
        return outcome(dir && ::readdir(dir));
    }
    if (act == "create-file")
        return outcome(::open(argument, O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0);
    if (act == "write-file") {
        const int fd = ::open(argument, O_WRONLY);
        return outcome(fd >= 0 && ::write(fd, "taken over\n", 11) == 11);
    }
    if (act == "truncate-file")
        return outcome(::truncate(argument, 0) == 0);
    if (act == "remove-file")
        return outcome(::unlink(argument) == 0);
    if (act == "rename-file")
        return outcome(::rename(argument, (QByteArray(argument) + ".moved").constData()) == 0);
    if (act == "exec") {
        char *args[] = {const_cast<char *>("/bin/echo"), const_cast<char *>("exec ran"), nullptr};
        ::execv("/bin/echo", args);
        return outcome(false);
    }
    if (act == "fork") {
        const pid_t child = ::fork();
        if (child == 0) {
            std::printf("child ran\n");
            std::fflush(stdout);
            ::_exit(0);
        }
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        return outcome(child > 0);
    }
    const pid_t target = pid_t(std::atoi(argument));
    if (act == "ptrace")
        return outcome(::ptrace(PTRACE_ATTACH, target, nullptr, nullptr) == 0);
    if (act == "signal")
        return outcome(::kill(target, SIGWINCH) == 0);
    if (act == "write-memory") {
        const QByteArray path = "/proc/" + QByteArray::number(target) + "/mem";
        return outcome(::open(path.constData(), O_RDWR) >= 0);
    }
    if (act == "read-status") {
        const QByteArray path = "/proc/" + QByteArray::number(target) + "/status";
        char byte;
        const int fd = ::open(path.constData(), O_RDONLY);
        return outcome(fd >= 0 && ::read(fd, &byte, 1) == 1);
    }
    if (act == "tiocsti") {
        // The terminal comes as descriptor 3, opened before the sandbox.
        const char key = 'x';
        return outcome(::ioctl(3, TIOCSTI, &key) == 0);
    }
    std::printf("unknown act\n");
    return 2;
}

int run(int argc, char *argv[])
{
    const bool worker = argc >= 4 && std::strcmp(argv[1], "worker") == 0;
    const bool parent = argc >= 3 && std::strcmp(argv[1], "parent") == 0;
    if (!worker && !parent)
        return 2;
    init_photo_decoder(argv[0]);
    warm_photo_decoder();
    const pid_t parent_pid = ::getpid();
    SandboxOutcome sandbox = enter_parent_sandbox();
    if (const Failure *failure = failed(sandbox)) {
        std::printf("no sandbox: %s\n", failure->text.toUtf8().constData());
        return 1;
    }
    const int first = worker ? 3 : 2;
    QByteArray argument = argc > first + 1 ? argv[first + 1] : "";
    if (argument == "%parent")
        argument = QByteArray::number(parent_pid);
    if (parent)
        return act(argv[first], argument.constData(), nullptr, argv + first + 1, argc - first - 1);

    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::unique_ptr<OpenedPhoto> photo = open_photo(argv[2]);
        sandbox = enter_worker_sandbox();
        if (const Failure *failure = failed(sandbox)) {
            std::printf("no sandbox: %s\n", failure->text.toUtf8().constData());
            std::fflush(stdout);
            ::_exit(1);
        }
        const int status = act(argv[first], argument.constData(), photo.get(), argv + first + 1, argc - first - 1);
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return 1;
    if (WIFSIGNALED(status)) {
        std::printf("ended by signal %d\n", WTERMSIG(status));
        return 0;
    }
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char *argv[])
{
    const int status = run(argc, argv);
    // Straight out, as the decoder does: a sanitizer build's leak check at
    // exit would try what the sandbox refuses.
    std::fflush(stdout);
    ::_exit(status);
}
