// Saves cut short: the real program saving as fast as keys come is killed
// with SIGKILL at random moments. Each time the settings file must be the
// previous one or a new whole one, which the next start reads, and the
// temporary files of cut saves must not pile up beside it.

#include "real_program.h"

#include <QElapsedTimer>

#include <QRandomGenerator>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TestInterruptedSaves : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void killed_while_saving_leaves_a_whole_file();
    void temporary_file_of_a_killed_save_cleared();

private:
    Desktop desktop;
    void release_keys() const { desktop.tool("xdotool", {"keyup", "a"}); }
};

static constexpr int KILLS = 30;

void TestInterruptedSaves::initTestCase()
{
    if (desktop.display.isEmpty())
        QSKIP("needs SEBOM_TEST_DISPLAY: a virtual X server with a window manager (scripts/test starts one)");
}

// xdotool killed between a key's press and its release leaves the key held
// down, and the server's auto-repeat would go on typing it into later windows.
void TestInterruptedSaves::cleanup()
{
    if (!desktop.display.isEmpty())
        release_keys();
}

void TestInterruptedSaves::killed_while_saving_leaves_a_whole_file()
{
    Program f;
    QVERIFY(f.prepare());
    f.write_settings({{"geometry", "400x500+100+100"}, {"delay", 600000}});
    const quint32 seed = qEnvironmentVariableIsSet("SEBOM_KILL_SEED") ? quint32(qEnvironmentVariableIntValue("SEBOM_KILL_SEED"))
                                                                      : QRandomGenerator::global()->generate();
    qInfo("kill moments drawn from seed %u; SEBOM_KILL_SEED=%u draws the same", seed, seed);
    QRandomGenerator moments(seed);

    int changed = 0, most_temporary = 0;
    QString piled_up;
    for (int kill = 1; kill <= KILLS; ++kill) {
        const QString when = QStringLiteral("kill %1 of %2: ").arg(kill).arg(KILLS);
        const QByteArray before = f.config_bytes();
        QVERIFY2(f.launch(desktop), qPrintable(when + "the main window did not appear"));
        const QString window = f.window;

        // Each A toggles translucency and saves. A new window may not have the
        // keyboard yet: press A until the first save lands, then keep saving
        // and start killing.
        QElapsedTimer waited;
        waited.start();
        while (f.config_bytes() == before && waited.elapsed() < 30000) {
            desktop.tool("xdotool", {"windowactivate", "--sync", window});
            desktop.tool("xdotool", {"key", "a"});
            QTest::qWait(100);
        }
        QVERIFY2(f.config_bytes() != before, qPrintable(when + "no save landed"));
        QProcess keys;
        keys.setProcessEnvironment(desktop.environment());
        keys.start("xdotool", {"key", "--delay", "3", "--repeat", "2000", "a"});
        QTest::qWait(int(moments.bounded(301)));
        QCOMPARE(::kill(pid_t(f.process.processId()), SIGKILL), 0);
        QVERIFY(f.process.waitForFinished(5000));
        keys.kill();
        keys.waitForFinished(5000);
        release_keys();

        const QByteArray after = f.config_bytes();
        const QString problem = settings_file_problem(after);
        QVERIFY2(problem.isEmpty(), qPrintable(when + problem));
        const QJsonObject saved = QJsonDocument::fromJson(after).object();
        QCOMPARE(saved.value("last_folder").toString(), f.photos());
        QCOMPARE(saved.value("delay").toInteger(), 600000);
        changed += after != before;

        // One cut save may leave its temporary file; the next start must not add another.
        const QStringList temporary = temporary_files(f.app());
        if (temporary.size() > 1 && piled_up.isEmpty())
            piled_up = when + temporary.join(", ");
        most_temporary = std::max(most_temporary, int(temporary.size()));
    }
    qInfo("%d kills while saving: the settings file was whole after each and changed by %d of them; "
          "up to %d temporary files beside it",
          KILLS, changed, most_temporary);
    QCOMPARE(f.output(), QString()); // no save failed on the way
    QVERIFY2(piled_up.isEmpty(), qPrintable("temporary files piled up, " + piled_up));
}

// A pid that belongs to no process any more, as a save killed in an earlier run left it.
static pid_t ended_pid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void TestInterruptedSaves::temporary_file_of_a_killed_save_cleared()
{
    Program f;
    QVERIFY(f.prepare());
    f.write_settings();
    const QByteArray half = "{\n  \"last_folder\": \"/ho";
    const QString dead = f.config_path() + ".tmp-" + QString::number(ended_pid());
    write_file(dead, half);
    // A program still running may be in the middle of its own save: its file stays.
    const QString alive = f.config_path() + ".tmp-" + QString::number(QCoreApplication::applicationPid());
    write_file(alive, half);

    QVERIFY2(f.launch(desktop), "the main window did not appear");
    desktop.press(f.window, "a Escape");
    QVERIFY(f.process.waitForFinished(10000));
    QCOMPARE(f.process.exitCode(), 0);

    QCOMPARE(settings_file_problem(f.config_bytes()), QString());
    QCOMPARE(temporary_files(f.app()), QStringList{QFileInfo(alive).fileName()});
    QCOMPARE(read_file(alive), half);
}

QTEST_GUILESS_MAIN(TestInterruptedSaves)
#include "test_interrupted_saves.moc"
