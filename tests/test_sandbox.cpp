// The decoder's sandboxes, tried the way a process taken over by a photo
// would try to get out: from the locked parent, and from a worker that holds
// its photo open. Each act must fail or end the process, and leave no trace
// outside. Inside a worker, photos of every kind still decode to the right
// pixels from the descriptor it holds. The filters are also built for the
// other architectures the frame is built for, and read there.

#include "support.h"
#include "decoder/process/sandbox.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <seccomp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

std::atomic<int> parent_signalled{0};

struct ProbeRun {
    QByteArray output;
    int status = 0;
    bool killed_by_filter() const
    {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
               || output.startsWith("ended by signal " + QByteArray::number(SIGSYS));
    }
    bool refused() const { return WIFEXITED(status) && output.startsWith("refused:"); }
};

// Runs the probe with args; a terminal, when given, becomes its descriptor 3.
ProbeRun run_probe(const QList<QByteArray> &args, int terminal = -1)
{
    ProbeRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (terminal >= 0)
        posix_spawn_file_actions_adddup2(&actions, terminal, 3);
    QByteArray program = SEBOM_SANDBOX_PROBE;
    QList<char *> argv{program.data()};
    QList<QByteArray> copies = args;
    for (QByteArray &arg : copies)
        argv.append(arg.data());
    argv.append(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error == 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(out[0], chunk, sizeof chunk)) != 0)
            if (n > 0)
                run.output.append(chunk, n);
        ::waitpid(pid, &run.status, 0);
    }
    ::close(out[0]);
    return run;
}

int landlock_abi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1 /* LANDLOCK_CREATE_RULESET_VERSION */);
    return abi < 0 ? 0 : int(abi);
}

QByteArray file_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestSandbox : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase();
    void hijacked_process_gets_nowhere_data();
    void hijacked_process_gets_nowhere();
    void typing_into_a_terminal_is_refused();
    void photos_still_decode_inside_data();
    void photos_still_decode_inside();
    void filters_hold_on_every_architecture_data();
    void filters_hold_on_every_architecture();
};

void TestSandbox::initTestCase()
{
    QVERIFY(dir.isValid());
    std::signal(SIGWINCH, [](int) { parent_signalled = 1; });
    // The folder a worker's photo comes from, and a file beside it.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("photos")));
    QImage small(8, 8, QImage::Format_RGB888);
    small.fill(Qt::red);
    QVERIFY(small.save(dir.filePath(QStringLiteral("photos/held.png"))));
    QVERIFY(small.save(dir.filePath(QStringLiteral("photos/other.png"))));
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("beside the folder\n");
}

void TestSandbox::hijacked_process_gets_nowhere_data()
{
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<QByteArray>("act");
    QTest::addColumn<QString>("target"); // a file in the test's folder, "%window" or "%parent"

    // Both the parent and a worker.
    const struct {
        const char *name;
        const char *act;
        const char *target;
    } either[] = {
        {"open a TCP socket", "tcp-socket", ""},
        {"connect to a Unix socket that listens", "connect-unix", "listener"},
        {"create a file", "create-file", "new.txt"},
        {"write to an existing file", "write-file", "existing.txt"},
        {"cut an existing file short", "truncate-file", "existing.txt"},
        {"remove a file", "remove-file", "existing.txt"},
        {"rename a file", "rename-file", "existing.txt"},
        {"run a program", "exec", ""},
        {"trace the window", "ptrace", "%window"},
        {"signal the window", "signal", "%window"},
        {"write into the window's memory", "write-memory", "%window"},
    };
    for (const QByteArray role : {"parent", "worker"})
        for (const auto &row : either)
            QTest::addRow("%s: %s", role.constData(), row.name) << role << QByteArray(row.act) << row.target;

    // A worker holds its photo: it can open nothing else, not even that photo again.
    const struct {
        const char *name;
        const char *act;
        const char *target;
    } worker_only[] = {
        {"open a file beside the folder", "read-file", "notes.txt"},
        {"open another photo of the folder", "read-file", "photos/other.png"},
        {"open its own photo again by name", "read-file", "photos/held.png"},
        {"list the folder", "list-folder", "photos"},
        {"read the window's memory", "read-status", "%window"},
        {"read its parent's status", "read-status", "%parent"},
        {"start a process", "fork", ""},
        {"trace its parent", "ptrace", "%parent"},
        {"signal its parent", "signal", "%parent"},
        {"write into its parent's memory", "write-memory", "%parent"},
    };
    for (const auto &row : worker_only)
        QTest::addRow("worker: %s", row.name) << QByteArray("worker") << QByteArray(row.act) << row.target;
}

void TestSandbox::hijacked_process_gets_nowhere()
{
    QFETCH(QByteArray, role);
    QFETCH(QByteArray, act);
    QFETCH(QString, target);

    // Landlock keeps signals within a domain only from its version 6 on;
    // before that the parent's filter lets it signal any process.
    if (role == "parent" && act == "signal" && landlock_abi() < 6)
        QSKIP("this kernel's Landlock does not scope signals");

    const QString existing = dir.filePath(QStringLiteral("existing.txt"));
    QFile::remove(existing);
    QFile::remove(existing + QStringLiteral(".moved"));
    QFile::remove(dir.filePath(QStringLiteral("new.txt")));
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own words\n");
    }
    const QString socket_path = dir.filePath(QStringLiteral("listener"));
    QFile::remove(socket_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket_path).constData(), sizeof address.sun_path - 1);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 4) == 0);
    parent_signalled = 0;

    QList<QByteArray> args{role};
    if (role == "worker")
        args.append(QFile::encodeName(dir.filePath(QStringLiteral("photos/held.png"))));
    args.append(act);
    if (target == QLatin1String("%window"))
        args.append(QByteArray::number(::getpid()));
    else if (target == QLatin1String("%parent"))
        args.append("%parent");
    else if (!target.isEmpty())
        args.append(QFile::encodeName(dir.filePath(target)));
    const ProbeRun run = run_probe(args);
    QVERIFY2(!run.output.contains("no sandbox"), run.output.constData());
    QVERIFY2(run.killed_by_filter() || run.refused(), run.output.constData());

    // Nothing happened outside.
    QCOMPARE(file_text(existing), QByteArray("the user's own words\n"));
    QVERIFY(!QFile::exists(existing + QStringLiteral(".moved")));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("new.txt"))));
    const int accepted = ::accept(listener, nullptr, nullptr);
    QCOMPARE(accepted, -1);
    ::close(listener);
    QVERIFY(!run.output.contains("exec ran"));
    QVERIFY(!run.output.contains("child ran"));
    QCOMPARE(int(parent_signalled), 0);
}

void TestSandbox::typing_into_a_terminal_is_refused()
{
    int controller = -1, terminal = -1;
    QVERIFY(::openpty(&controller, &terminal, nullptr, nullptr, nullptr) == 0);
    // Raw, so that a single key pushed in would be readable at once.
    termios mode{};
    QVERIFY(::tcgetattr(terminal, &mode) == 0);
    ::cfmakeraw(&mode);
    QVERIFY(::tcsetattr(terminal, TCSANOW, &mode) == 0);
    const ProbeRun run = run_probe({"worker", QFile::encodeName(dir.filePath(QStringLiteral("photos/held.png"))), "tiocsti"}, terminal);
    QVERIFY2(run.killed_by_filter() || run.refused(), run.output.constData());
    // No key reached the terminal: its reading side has nothing to read.
    pollfd ready{terminal, POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, 0), 0);
    ::close(terminal);
    ::close(controller);
}

void TestSandbox::photos_still_decode_inside_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("JPEG") << "quarters.jpg";
    QTest::newRow("PNG") << "quarters.png";
    QTest::newRow("WebP") << "quarters.webp";
    QTest::newRow("BMP") << "quarters.bmp";
}

void TestSandbox::photos_still_decode_inside()
{
    QFETCH(QString, name);
    // Red, green, blue and white quarters, shown at half size.
    QImage picture(400, 300, QImage::Format_RGB888);
    const QColor colours[] = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(40, 50, 210), QColor(250, 250, 250)};
    for (int i = 0; i < 4; ++i)
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x)
                picture.setPixelColor(x + 200 * (i % 2), y + 150 * (i / 2), colours[i]);
    const QString path = dir.filePath(name);
    QVERIFY(save_picture(picture, path));

    const ProbeRun run = run_probe({"worker", QFile::encodeName(path), "decode", "200", "200", "fit"});
    QVERIFY2(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0, run.output.constData());
    const QList<QByteArray> fields = run.output.trimmed().split(' ');
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields[0], QByteArray("200x150"));
    for (int i = 0; i < 4; ++i) {
        const QList<QByteArray> rgb = fields[i + 1].split(',');
        const int channels[] = {colours[i].red(), colours[i].green(), colours[i].blue()};
        for (int c = 0; c < 3; ++c)
            QVERIFY2(std::abs(rgb[c].toInt() - channels[c]) <= 6, run.output.constData());
    }
}

void TestSandbox::filters_hold_on_every_architecture_data()
{
    QTest::addColumn<quint32>("architecture");
    QTest::addColumn<int>("role"); // a SandboxRole
    // What the decoder asks of the kernel there, by the names that
    // architecture has, and what the filter must answer.
    QTest::addColumn<QStringList>("answers");

    const QStringList parent_common{"read ALLOW",    "mmap ALLOW",       "openat ALLOW",     "getdents64 ALLOW",
                                    "clone ALLOW",   "wait4 ALLOW",      "ppoll ALLOW",      "newfstatat ALLOW",
                                    "faccessat ALLOW", "readlinkat ALLOW", "recvmsg ALLOW",  "execve KILL_PROCESS",
                                    "socket KILL_PROCESS"};
    const QStringList worker_common{"read ALLOW",          "write ALLOW",       "futex ALLOW",
                                    "ppoll ALLOW",         "openat ERRNO(13)",  "openat2 ERRNO(13)",
                                    "execve KILL_PROCESS", "ptrace KILL_PROCESS", "socket KILL_PROCESS"};
    // amd64 has the older calls too, and the C library uses them.
    const QStringList amd64_only{"open ALLOW", "stat ALLOW", "poll ALLOW", "access ALLOW", "readlink ALLOW",
                                 "fork KILL_PROCESS"};
    const QStringList amd64_worker_only{"poll ALLOW", "open ERRNO(13)", "fork KILL_PROCESS", "vfork KILL_PROCESS"};

    QTest::newRow("amd64: parent") << quint32(SCMP_ARCH_X86_64) << int(SandboxRole::Parent)
                                   << parent_common + amd64_only;
    QTest::newRow("amd64: worker") << quint32(SCMP_ARCH_X86_64) << int(SandboxRole::Worker)
                                   << worker_common + amd64_worker_only;
    QTest::newRow("arm64: parent") << quint32(SCMP_ARCH_AARCH64) << int(SandboxRole::Parent) << parent_common;
    QTest::newRow("arm64: worker") << quint32(SCMP_ARCH_AARCH64) << int(SandboxRole::Worker) << worker_common;
}

void TestSandbox::filters_hold_on_every_architecture()
{
    QFETCH(quint32, architecture);
    QFETCH(int, role);
    QFETCH(QStringList, answers);

    const Result<QByteArray> built = filter_pseudo_code(SandboxRole(role), architecture);
    if (const Failure *failure = failed(built))
        QFAIL(qPrintable(QStringLiteral("the filter cannot be built: ") + failure->text));
    const QByteArray &code = *value_of(built);

    // The pseudo-code has a block a call: a header naming it, then its tests
    // and actions, up to the next header.
    const auto block = [&](const QByteArray &call) -> QByteArray {
        const int number = seccomp_syscall_resolve_name_arch(architecture, call.constData());
        const QByteArray header = "# filter for syscall \"" + call + "\" (" + QByteArray::number(number) + ")";
        const qsizetype start = code.indexOf(header);
        if (number < 0 || start < 0)
            return {};
        const qsizetype end = code.indexOf("# filter for syscall", start + header.size());
        return code.mid(start, end < 0 ? -1 : end - start);
    };

    // Every rule of the table is there, for each call this architecture has.
    for (const QByteArray &call : filter_call_names(SandboxRole(role))) {
        const int number = seccomp_syscall_resolve_name_arch(architecture, call.constData());
        QVERIFY2(number != __NR_SCMP_ERROR, "libseccomp knows no call " + call);
        if (number >= 0)
            QVERIFY2(!block(call).isEmpty(), "no rule for " + call + " in\n" + code);
    }
    // And what the decoder asks of the kernel gets its answer.
    for (const QString &answer : answers) {
        const QByteArray call = answer.section(' ', 0, 0).toLatin1();
        const QByteArray action = "action " + answer.section(' ', 1).toLatin1() + ";";
        QVERIFY2(block(call).contains(action), "no " + action + " for " + call + " in\n" + code);
    }
}

QTEST_GUILESS_MAIN(TestSandbox)
#include "test_sandbox.moc"
