#include "child_processes/decoder_program.h"
#include "contract/system_error.h"
#include "child_processes/helper_programs.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *const DECODER_NAME = "sebom_photo_decoder";

QString &decoder_override()
{
    static QString path;
    return path;
}

// A parent started.
struct SpawnedParent {
    pid_t pid = -1;
    int control = -1;
};

// A parent started before the application object, not yet taken over.
std::optional<SpawnedParent> &early_parent()
{
    static std::optional<SpawnedParent> early;
    return early;
}

// What the decoder keeps of our environment: nothing that reaches the
// display, the session bus, an agent or the user's files, only what the
// sanitizers of a test build read. Its libraries are bound as it starts, so
// that no worker pays for looking up a symbol on first use. Its allocator
// asks for huge pages where the system gives them on request: a worker
// touches tens of megabytes of fresh memory for a large photo once, and
// faulting it in by 2 MB rather than by 4 kB pages saves about a tenth of
// a WebP's decode (bench/README.md).
QList<QByteArray> decoder_environment()
{
    QList<QByteArray> kept{"LD_BIND_NOW=1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        for (const char *name : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
            if (text.startsWith(name))
                kept.append(text);
    }
    return kept;
}

// Spawns the decoder parent with the control socket as standard input and
// output, and our standard error only to say why it could not lock itself
// in; it puts /dev/null there before it forks a worker. No other descriptor
// of ours reaches it, and it has a session of its own.
// What the decoder can say on standard error, it says once per run.
enum class StandardError { Speak, Quiet };

Result<SpawnedParent> spawn_parent(StandardError standard_error)
{
    const QString cannot_run = QStringLiteral("the photo decoder could not run: ");
    const QByteArray program = QFile::encodeName(photo_decoder_program());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return Failure{cannot_run + system_text(errno)};
    HelperLaunch launch;
    launch.program = program;
    launch.input = launch.output = pair[1];
    launch.own_session = true;
    launch.environment = decoder_environment();
    if (standard_error == StandardError::Quiet)
        launch.arguments.append("--quiet");
    const Result<pid_t> launched = launch_helper(launch);
    ::close(pair[1]);
    if (const Failure *failure = failed(launched)) {
        ::close(pair[0]);
        return Failure{cannot_run + failure->text};
    }
    SpawnedParent spawned;
    spawned.pid = *value_of(launched);
    spawned.control = pair[0];
    ::fcntl(spawned.control, F_SETFL, ::fcntl(spawned.control, F_GETFL) | O_NONBLOCK);
    return spawned;
}

} // namespace

QString photo_decoder_program()
{
    if (!decoder_override().isEmpty())
        return decoder_override();
    return helper_program(QLatin1String(DECODER_NAME));
}

void set_photo_decoder_program(const QString &path)
{
    decoder_override() = path;
}

void start_photo_decoder_early()
{
    if (!early_parent()) {
        // One that could not start is tried again when it is needed.
        const Result<SpawnedParent> spawned = spawn_parent(StandardError::Speak);
        early_parent() = value_of(spawned) ? *value_of(spawned) : SpawnedParent{};
    }
}

DecoderParent::~DecoderParent()
{
    if (pid <= 0)
        return;
    const pid_t ending = pid;
    stop();
    for (int i = 0; i < 200 && ::waitpid(ending, nullptr, WNOHANG) == 0; ++i)
        ::usleep(1000);
}

Status DecoderParent::start()
{
    if (pid > 0)
        return succeeded();
    unreaped.removeIf([](pid_t ended) { return ::waitpid(ended, nullptr, WNOHANG) != 0; });
    Result<SpawnedParent> spawned = SpawnedParent{};
    if (early_parent() && early_parent()->pid > 0 && decoder_override().isEmpty())
        spawned = std::exchange(*early_parent(), SpawnedParent{});
    else
        spawned = spawn_parent(started > 0 || early_parent().has_value() ? StandardError::Quiet : StandardError::Speak);
    if (const Failure *failure = failed(spawned))
        return *failure;
    pid = value_of(spawned)->pid;
    control_socket = value_of(spawned)->control;
    ++started;
    return succeeded();
}

void DecoderParent::stop()
{
    if (pid < 0)
        return;
    ::close(control_socket);
    control_socket = -1;
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        unreaped.append(pid);
    }
    pid = -1;
}
