// Saves that cannot succeed, with the real program: a read-only file system,
// a folder the user may not write, a full disk, a file-size limit, and a
// folder standing where the settings file belongs. Each save prints its one
// line on standard output, the old file stays as it was, no temporary file is
// left behind, and the program carries on and ends normally.
//
// The tests run as root, for whom a folder's permissions do not stop a
// write, so the folder the user may not write is tried by running the
// program as the unprivileged user "nobody", and the read-only and full
// file systems are mounted in a mount namespace of the program's own
// (unshare -m); where mounting is not allowed those rows are skipped.

#include "real_program.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <csignal>
#include <unistd.h>

// A generous wait for the window system on a busy machine.
constexpr int WAIT_MS = 15000;

enum class Fault { ReadOnlyMount, NoWritePermission, FullDisk, FileSizeLimit, SettingsPathIsFolder };
Q_DECLARE_METATYPE(Fault)

class TestFailedSaves : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void failed_save_keeps_old_file_data();
    void failed_save_keeps_old_file();

private:
    Desktop desktop;
    QString cannot_mount; // why mounting is not possible here; empty when it is
};

void TestFailedSaves::initTestCase()
{
    if (desktop.display.isEmpty())
        QSKIP("needs SEBOM_TEST_DISPLAY: a virtual X server with a window manager (scripts/test starts one)");
    QTemporaryDir probe;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("unshare", {"-m", "sh", "-c", "mount --make-rprivate / && mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh",
                        probe.path()});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        cannot_mount = QString::fromLocal8Bit(p.readAll()).trimmed() + p.errorString();
}

void TestFailedSaves::failed_save_keeps_old_file_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("shown"); // what the line says went wrong
    QTest::addColumn<int>("saves");     // saves the program tries before it ends

    // A stored folder and a settings file: one save for A, one for Escape.
    QTest::newRow("settings folder on a read-only file system")
        << Fault::ReadOnlyMount << "[Errno 30] Read-only file system" << 2;
    QTest::newRow("settings folder the user may not write")
        << Fault::NoWritePermission << "[Errno 13] Permission denied" << 2;
    QTest::newRow("settings folder on a full disk") << Fault::FullDisk << "[Errno 28] No space left on device" << 2;
    QTest::newRow("file-size limit smaller than the settings file")
        << Fault::FileSizeLimit << "[Errno 27] File too large" << 2;
    // Nothing to read: the program asks for the folder and saves the choice first.
    QTest::newRow("folder where the settings file belongs")
        << Fault::SettingsPathIsFolder << "[Errno 21] Is a directory" << 3;
}

void TestFailedSaves::failed_save_keeps_old_file()
{
    QFETCH(Fault, fault);
    QFETCH(QString, shown);
    QFETCH(int, saves);
    const bool needs_mount = fault == Fault::ReadOnlyMount || fault == Fault::FullDisk;
    if (needs_mount && !cannot_mount.isEmpty())
        QSKIP(qPrintable("this system lets no test mount a file system: " + cannot_mount));

    ProgramFolder f;
    QVERIFY(f.prepare());
    QVERIFY(QDir(f.dir.path()).mkdir("out"));
    auto writable_again = qScopeGuard([&] { QFile::setPermissions(f.app(), QFile::Permissions(0x7755)); });
    const QString out = f.dir.filePath("out");
    const QString kept = QDir(f.config_path()).filePath("kept.txt");
    if (fault == Fault::SettingsPathIsFolder) {
        QVERIFY(QDir().mkpath(f.config_path()));
        write_file(kept, "not the program's");
    } else {
        f.write_settings({{"geometry", "400x500+100+100"}, {"delay", 600000}});
    }
    const QByteArray before = f.config_bytes();

    // $1 is the program's folder, $2 a folder for what the test reads afterwards.
    QString setup, run_as;
    switch (fault) {
    case Fault::ReadOnlyMount:
        setup = R"(mount --make-rprivate / && mount --bind "$1" "$1" && mount -o remount,bind,ro "$1")";
        break;
    case Fault::NoWritePermission:
        QVERIFY(QFile::setPermissions(f.dir.path(), QFile::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(f.app(), QFile::Permissions(0x5555))); // r-x for all
        if (::geteuid() == 0)
            run_as = "setpriv --reuid=65534 --regid=65534 --clear-groups --";
        break;
    case Fault::FullDisk:
        // A file system just big enough for the program's folder, then filled up.
        setup = R"(mount --make-rprivate / && cp -a "$1" "$2/stage" &&
                   mount -t tmpfs -o size=$(( $(du -sk "$1" | cut -f1) + 256 ))k tmpfs "$1" &&
                   cp -a "$2/stage/." "$1/" && rm -rf "$2/stage" &&
                   { cat /dev/zero > "$1/filler" 2>/dev/null; true; })";
        break;
    case Fault::FileSizeLimit:
        // The settings file is a few hundred bytes: the limit cuts its write short.
        run_as = "prlimit --fsize=64 --";
        break;
    case Fault::SettingsPathIsFolder:
        break;
    }
    // The program runs as a child of the shell, whose namespace holds the
    // mounts; the shell then copies out what the program left.
    const QString script = QStringLiteral(R"(
        { %1 ; } >&2 || exit 90
        %2 "$1/sebom_photo_frame" & echo $! > "$2/pid"
        wait $!; status=$?
        ls -A "$1" > "$2/listing"
        if [ -d "$1/%3" ]; then ls -A "$1/%3" > "$2/folder"; else cat "$1/%3" > "$2/settings"; fi
        exit $status
    )").arg(setup.isEmpty() ? ":" : setup, run_as, CONFIG_FILE);
    const QStringList shell_args{"-c", script, "sh", f.app(), out};

    QProcess shell;
    shell.setProcessEnvironment(desktop.environment());
    if (needs_mount)
        shell.start("unshare", QStringList{"-m", "sh"} + shell_args);
    else
        shell.start("sh", shell_args);
    QVERIFY(shell.waitForStarted());
    const QString pid_file = QDir(out).filePath("pid");
    QTRY_VERIFY_WITH_TIMEOUT(!read_file(pid_file).trimmed().isEmpty() || shell.state() == QProcess::NotRunning, 10000);
    const qint64 pid = read_file(pid_file).trimmed().toLongLong();
    QVERIFY2(pid > 0, qPrintable("the program did not start: " + QString::fromLocal8Bit(shell.readAllStandardError())));
    // A failed check must not leave the program's window on the shared display.
    auto stop = qScopeGuard([&] {
        if (shell.state() != QProcess::NotRunning)
            ::kill(pid_t(pid), SIGKILL);
    });
    const QString window = desktop.wait_for_window(MAIN_WINDOW, pid);
    QVERIFY2(!window.isEmpty(), "the main window did not appear");

    if (fault == Fault::SettingsPathIsFolder) {
        const QString dialog = desktop.wait_for_dialog(FOLDER_DIALOG, window);
        QVERIFY2(!dialog.isEmpty(), "the folder dialog did not open");
        desktop.press(dialog, "ctrl+a");
        desktop.type(dialog, f.photos());
        desktop.press(dialog, "Return");
        const QString help = desktop.wait_for_window(HELP_BOX, pid);
        QVERIFY2(!help.isEmpty(), "the help box of a first start did not open");
        desktop.press(help, "Return");
        QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(HELP_BOX).isEmpty(), WAIT_MS);
    }
    desktop.press(window, "a");
    desktop.press(window, "Escape");
    QVERIFY2(shell.waitForFinished(15000), "the program did not end on Escape");
    QCOMPARE(shell.exitCode(), 0);

    // What the user sees: one line per save, naming the settings file (or the
    // temporary file beside it that could not be made) and what went wrong.
    const QRegularExpression line("^" + QRegularExpression::escape("설정 저장 실패: " + shown + ": '" + f.config_path())
                                  + "(\\.tmp-\\d+)?'$");
    const QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), saves);
    for (const QString &printed : lines)
        QVERIFY2(line.match(printed).hasMatch(), qPrintable(printed));

    // Nothing lost, nothing left over.
    const QStringList listing = QString::fromUtf8(read_file(QDir(out).filePath("listing"))).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(listing.filter(".tmp-"), QStringList());
    if (fault == Fault::SettingsPathIsFolder) {
        QCOMPARE(read_file(QDir(out).filePath("folder")), QByteArray("kept.txt\n"));
        QCOMPARE(read_file(kept), QByteArray("not the program's"));
    } else {
        QCOMPARE(read_file(QDir(out).filePath("settings")), before);
    }
}

QTEST_GUILESS_MAIN(TestFailedSaves)
#include "test_failed_saves.moc"
