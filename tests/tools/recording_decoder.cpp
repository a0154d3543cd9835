// Stands in for the photo decoder in tests. It passes every request on to the
// real decoder and its reply back, one at a time as the window sends them,
// and notes each request in "<this program>.log": the time on the monotonic
// clock in milliseconds, "check" or "decode", the box, and the path. A decode
// of a photo whose name holds "slow" first waits SLOW_MS, as a large photo on
// a busy machine would, so that a test can have a photo decoded ahead that
// is still on its way when a display needs another one.

#include "contract/decoder_protocol.h"
#include "shell/descriptor_writing.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int SLOW_MS = 6000;
// Frames are passed on whole; the window checks the replies itself.
constexpr qsizetype MAX_FRAME = qsizetype(1) << 30;

// Reads from fd until buffer holds a whole frame; nothing once fd has ended.
std::optional<QByteArray> next_frame(int fd, QByteArray &buffer)
{
    char chunk[65536];
    for (;;) {
        if (std::optional<QByteArray> payload = take_frame(buffer, MAX_FRAME))
            return payload;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, n);
    }
}

qint64 now_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

QString log_path()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return QFile::decodeName(QByteArray(self, n > 0 ? int(n) : 0)) + QStringLiteral(".log");
}

} // namespace

int main()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 1;
    const pid_t decoder = ::fork();
    if (decoder == 0) {
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        ::execl(REAL_DECODER, REAL_DECODER, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pair[1]);
    QFile log(log_path());
    if (decoder < 0 || !log.open(QIODevice::Append))
        return 1;
    QByteArray from_window, from_decoder;
    while (std::optional<QByteArray> request = next_frame(0, from_window)) {
        const std::optional<DecodeRequest> decoded = decode_request(*request);
        if (decoded) {
            const bool check = decoded->known.has_value();
            log.write(QByteArray::number(now_ms()) + (check ? " check " : " decode ")
                      + QByteArray::number(decoded->box.width()) + 'x' + QByteArray::number(decoded->box.height())
                      + ' ' + decoded->path + '\n');
            log.flush();
            if (!check && decoded->path.contains("slow"))
                ::usleep(SLOW_MS * 1000);
        }
        if (!write_all(pair[0], frame(*request)))
            return 1;
        const std::optional<QByteArray> reply = next_frame(pair[0], from_decoder);
        if (!reply || !write_all(1, frame(*reply)))
            return 1;
    }
    return 0;
}
