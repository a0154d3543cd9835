// Stands in for the photo decoder in tests: the real decoder's parent and
// workers, locked in the same way, that also note each request in
// "<this program>.log": the time on the monotonic clock in milliseconds,
// "check" or "decode", the box, and the path. A decode of a photo whose name
// holds "slow" first waits SLOW_MS, as a large photo on a busy machine would,
// and one whose name holds "spin" first keeps the processor busy for SPIN_MS
// of its own time, as a large photo's decode does,
// so that a test can have a photo decoded ahead that is still on its way
// when a display needs another one.

#include "contract/descriptor_writing.h"
#include "decoder/process/listing_worker.h"
#include "decoder/loaders/photo_decoder.h"
#include "decoder/loaders/photo_worker.h"
#include "decoder/process/sandbox.h"
#include "decoder/process/parent_loop.h"

#include <QFile>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int SLOW_MS = 6000;
constexpr int SPIN_MS = 1500;

// Where workers write their notes: a pipe to a process of its own that
// appends them to the log, since a locked worker can write to no file.
int log_fd = -1;

qint64 now_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

QByteArray log_path()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return QByteArray(self, n > 0 ? int(n) : 0) + ".log";
}

void serve_and_note(int socket)
{
    const std::optional<DecodeRequest> request = read_request(socket);
    if (!request)
        return;
    const bool check = request->known.has_value();
    write_all(log_fd, QByteArray::number(now_ms()) + (check ? " check " : " decode ")
                          + QByteArray::number(request->box.width()) + 'x' + QByteArray::number(request->box.height())
                          + ' ' + request->path + '\n');
    if (!check && request->path.contains("slow"))
        ::usleep(SLOW_MS * 1000);
    if (!check && request->path.contains("spin")) {
        // Processor time of this thread, not time on the clock: on a busy
        // machine it takes as long as the scheduler makes it.
        timespec t{};
        do
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        while (qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000 < SPIN_MS);
    }
    write_all(socket, frame(encode_reply(answer(*request, socket))));
}

} // namespace

int main(int, char *argv[])
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    const int control = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int log_file = ::open(log_path().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int notes[2];
    if (control < 0 || log_file < 0 || ::pipe2(notes, O_CLOEXEC) != 0)
        return 1;
    if (::fork() == 0) {
        ::close(notes[1]);
        ::close(control);
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(notes[0], chunk, sizeof chunk)) > 0)
            write_all(log_file, QByteArray(chunk, int(n)));
        ::_exit(0);
    }
    ::close(notes[0]);
    ::close(log_file);
    log_fd = notes[1];
    init_photo_decoder(argv[0]);
    warm_photo_decoder();
    if (failed(enter_parent_sandbox()))
        return 1;
    const int status = serve_workers(control, [](int socket, WorkerTask task) {
        if (task == WorkerTask::Listing)
            serve_listing(socket);
        else
            serve_and_note(socket);
    });
    ::_exit(status);
}
