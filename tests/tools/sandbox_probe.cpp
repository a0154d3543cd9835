// Enters the photo decoder's sandbox through the decoder's own function, then
// tries one thing a decoder taken over by a photo might try, and says on
// standard output how it went: "done", or "refused: <why>". A process the
// filter ends says nothing more.
//   sandbox_probe ACT [ARGUMENT...]

#include "decoder/photo_decoder.h"
#include "decoder/sandbox.h"

#include <QByteArray>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

int decode(const char *path, int width, int height, const char *mode)
{
    const RenderedPhoto photo =
        render_photo(path, QSize(width, height), std::strcmp(mode, "fill") == 0 ? ScaleMode::Fill : ScaleMode::Fit);
    if (photo.image.isNull()) {
        std::printf("failed: %s\n", photo.error.toUtf8().constData());
        return 0;
    }
    // The size, then the colour at the centre of each quarter.
    const QImage &image = photo.image;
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

int run(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    init_photo_decoder(argv[0]);
    const SandboxOutcome sandbox = enter_sandbox();
    if (!sandbox.error.isEmpty()) {
        std::printf("no sandbox: %s\n", sandbox.error.toUtf8().constData());
        return 1;
    }
    const QByteArray act = argv[1];
    const char *argument = argc > 2 ? argv[2] : "";

    if (act == "decode" && argc == 6)
        return decode(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (act == "tcp-socket")
        return outcome(::socket(AF_INET, SOCK_STREAM, 0) >= 0);
    if (act == "connect-unix") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, argument, sizeof address.sun_path - 1);
        return outcome(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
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
    if (act == "ptrace-parent")
        return outcome(::ptrace(PTRACE_ATTACH, ::getppid(), nullptr, nullptr) == 0);
    if (act == "signal-parent")
        return outcome(::kill(::getppid(), SIGWINCH) == 0);
    if (act == "tiocsti") {
        // The terminal comes as descriptor 3, opened before the sandbox.
        const char key = 'x';
        return outcome(::ioctl(3, TIOCSTI, &key) == 0);
    }
    if (act == "parent-memory") {
        const QByteArray path = "/proc/" + QByteArray::number(::getppid()) + "/mem";
        return outcome(::open(path.constData(), O_RDWR) >= 0);
    }
    std::printf("unknown act\n");
    return 2;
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
