// The decoder's sandbox, tried the way a decoder taken over by a photo would
// try to get out: each act must fail or end the process, and leave no trace
// outside. Inside it, photos of every kind still decode to the right pixels.

#include "support.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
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
    bool killed_by_filter() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS; }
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
    void hijacked_decoder_gets_nowhere_data();
    void hijacked_decoder_gets_nowhere();
    void typing_into_a_terminal_is_refused();
    void photos_still_decode_inside_data();
    void photos_still_decode_inside();
};

void TestSandbox::initTestCase()
{
    QVERIFY(dir.isValid());
    std::signal(SIGWINCH, [](int) { parent_signalled = 1; });
}

void TestSandbox::hijacked_decoder_gets_nowhere_data()
{
    QTest::addColumn<QByteArray>("act");
    QTest::addColumn<QString>("target");

    QTest::newRow("open a TCP socket") << QByteArray("tcp-socket") << QString();
    QTest::newRow("connect to a Unix socket that listens") << QByteArray("connect-unix") << "listener";
    QTest::newRow("create a file") << QByteArray("create-file") << "new.txt";
    QTest::newRow("write to an existing file") << QByteArray("write-file") << "existing.txt";
    QTest::newRow("cut an existing file short") << QByteArray("truncate-file") << "existing.txt";
    QTest::newRow("remove a file") << QByteArray("remove-file") << "existing.txt";
    QTest::newRow("rename a file") << QByteArray("rename-file") << "existing.txt";
    QTest::newRow("run a program") << QByteArray("exec") << QString();
    QTest::newRow("start a process") << QByteArray("fork") << QString();
    QTest::newRow("trace its parent") << QByteArray("ptrace-parent") << QString();
    QTest::newRow("signal its parent") << QByteArray("signal-parent") << QString();
    QTest::newRow("write into its parent's memory") << QByteArray("parent-memory") << QString();
}

void TestSandbox::hijacked_decoder_gets_nowhere()
{
    QFETCH(QByteArray, act);
    QFETCH(QString, target);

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

    QList<QByteArray> args{act};
    if (!target.isEmpty())
        args.append(QFile::encodeName(dir.filePath(target)));
    const ProbeRun run = run_probe(args);
    QVERIFY2(!run.output.startsWith("no sandbox"), run.output.constData());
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
    const ProbeRun run = run_probe({"tiocsti"}, terminal);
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

    const ProbeRun run = run_probe({"decode", QFile::encodeName(path), "200", "200", "fit"});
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

QTEST_GUILESS_MAIN(TestSandbox)
#include "test_sandbox.moc"
