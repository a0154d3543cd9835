#pragma once
// The real program as a person runs it: its own copy of the executable (it
// keeps its settings beside itself), a photo folder, and a window on a
// virtual X server with a window manager (SEBOM_TEST_DISPLAY), driven with
// xdotool and read with xprop, xwininfo and import. Also the FUSE shares the
// program reads photos from (tests/tools/stuck_folder.py), and every value a
// window property is given as the X server receives it
// (tests/tools/record_property.py).

#include "shell/settings.h"
#include "slideshow/fade_shape.h"
#include "slideshow/scaling.h"
#include "fuse_share.h"
#include "process_state.h"
#include "support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <cmath>
#include <sys/stat.h>
#include <utility>

// How long the program's main window may take to appear on a busy machine.
constexpr int WINDOW_WAIT_MS = 20000;

// Every key the program writes, with the JSON type it writes it as.
inline const QList<std::pair<QString, QJsonValue::Type>> SAVED_KEYS = written_keys();

// What keeps these bytes from being a whole settings file as the program
// writes one; empty when nothing does.
inline QString settings_file_problem(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("the file is empty or missing");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON (%1): %2").arg(error.errorString(), QString::fromUtf8(bytes));
    if (!doc.isObject())
        return QStringLiteral("not a JSON object: ") + QString::fromUtf8(bytes);
    const QJsonObject map = doc.object();
    QStringList wrong;
    for (const auto &[key, type] : SAVED_KEYS)
        if (map.value(key).type() != type)
            wrong << key;
    if (map.size() != SAVED_KEYS.size())
        wrong << QStringLiteral("%1 keys instead of %2").arg(map.size()).arg(SAVED_KEYS.size());
    if (wrong.isEmpty())
        return {};
    return QStringLiteral("missing or of the wrong type: %1 in %2").arg(wrong.join(", "), QString::fromUtf8(bytes));
}

// Temporary files of saves, finished or not, beside the settings file.
inline QStringList temporary_files(const QString &folder)
{
    return QDir(folder).entryList({CONFIG_FILE + QStringLiteral(".tmp-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

inline const QString MAIN_WINDOW = QStringLiteral("^세봄 포토 프레임");
inline const QString FOLDER_DIALOG = QStringLiteral("^액자에 사용할 사진 폴더를 선택하세요$");
inline const QString HELP_BOX = QStringLiteral("^단축키 도움말$");

// A virtual desktop and the tools that look at it and type into it.
class Desktop
{
public:
    // The shared desktop under openbox unless told otherwise.
    QString display = qEnvironmentVariable("SEBOM_TEST_DISPLAY");

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    // What the tool printed, once it has ended.
    QString tool(const QString &name, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(name, args);
        p.waitForFinished(15000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The visible windows of the process whose title matches.
    QStringList windows(qint64 pid, const QString &title) const
    {
        return tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", title})
            .split('\n', Qt::SkipEmptyParts);
    }

    // The visible windows whose title matches, of any process.
    QStringList windows(const QString &title) const
    {
        return tool("xdotool", {"search", "--onlyvisible", "--name", title}).split('\n', Qt::SkipEmptyParts);
    }

    // The first visible window of this process whose title matches.
    QString wait_for_window(const QString &title, qint64 pid, int ms = 10000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (const QStringList ids = windows(pid, title); !ids.isEmpty())
                return ids.first();
            QTest::qWait(50);
        }
        return {};
    }

    // The first visible window whose title matches and that the window
    // system keeps above owner as its transient: a dialog shown for it,
    // whichever process shows it.
    QString wait_for_dialog(const QString &title, const QString &owner, int ms = 10000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            for (const QString &id : windows(title))
                if (transient_for(id) == owner.toULongLong())
                    return id;
            QTest::qWait(50);
        }
        return {};
    }

    // The property as xprop prints it.
    QString property(const QString &window, const QString &name) const { return tool("xprop", {"-id", window, name}); }

    // The window that window is transient for; 0 when none.
    quint64 transient_for(const QString &window) const
    {
        const QString text = property(window, "WM_TRANSIENT_FOR");
        const qsizetype at = text.indexOf(QLatin1String("# "));
        return at < 0 ? 0 : text.mid(at + 2).trimmed().toULongLong(nullptr, 16);
    }

    // The process that shows window, as it tells the window system.
    qint64 window_pid(const QString &window) const
    {
        const QString text = property(window, "_NET_WM_PID");
        const qsizetype at = text.indexOf(QLatin1String("= "));
        return at < 0 ? 0 : text.mid(at + 2).trimmed().toLongLong();
    }

    // The window's own pixels, written to path on the way.
    QImage screenshot(const QString &window, const QString &path) const
    {
        tool("import", {"-window", window, path});
        return QImage(path);
    }

    void press(const QString &window, const QString &keys) const
    {
        tool("xdotool", {"windowactivate", "--sync", window});
        tool("xdotool", QStringList{"key", "--delay", "30"} + keys.split(' '));
    }

    void type(const QString &window, const QString &text) const
    {
        tool("xdotool", {"windowactivate", "--sync", window});
        tool("xdotool", {"type", "--delay", "5", text});
    }

    // Presses the first button at grip on the screen, moves the pointer by
    // (half way, then all the way) and lets go.
    void drag(QPoint grip, QPoint by) const
    {
        const auto pointer = [&](QPoint at) { tool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}); };
        pointer(grip);
        tool("xdotool", {"mousedown", "1"});
        pointer(grip + by / 2);
        pointer(grip + by);
        tool("xdotool", {"mouseup", "1"});
    }
};

// A temporary folder holding app/ (a copy of the program, its settings file
// beside it) and photos/.
class ProgramFolder
{
public:
    QTemporaryDir dir;

    QString app() const { return dir.filePath(QStringLiteral("app")); }
    QString photos() const { return dir.filePath(QStringLiteral("photos")); }
    QString binary() const { return dir.filePath(QStringLiteral("app/sebom_photo_frame")); }
    QString config_path() const { return QDir(app()).filePath(CONFIG_FILE); }
    QByteArray config_bytes() const { return read_file(config_path()); }
    QJsonObject saved() const { return QJsonDocument::fromJson(config_bytes()).object(); }

    // Copies the program into app/ unless it is there already; decoder, if
    // given, stands in for the photo decoder in the copy.
    bool install(const QString &decoder = {})
    {
        if (!dir.isValid() || !QDir(dir.path()).mkpath("app") || !QDir(dir.path()).mkpath("photos"))
            return false;
        if (QFile::exists(binary()))
            return true;
        if (!copy_program(SEBOM_BINARY, app()))
            return false;
        const QString decoder_path = QDir(app()).filePath(QStringLiteral("sebom_photo_decoder"));
        return decoder.isEmpty() || (QFile::remove(decoder_path) && QFile::copy(decoder, decoder_path));
    }

    bool add_photo(const QString &name, const QImage &picture) const
    {
        return QDir(dir.path()).mkpath("photos") && save_picture(picture, QDir(photos()).filePath(name));
    }

    // The copy, and two small photos.
    bool prepare()
    {
        return install() && add_photo("a.png", solid_picture(120, 80, QColor(0, 200, 0)))
               && add_photo("b.jpg", solid_picture(80, 120, QColor(0, 0, 200)));
    }

    void write_settings_as(const QJsonObject &settings) const
    {
        write_file(config_path(), QJsonDocument(settings).toJson());
    }

    // Settings for a quiet start: the photo folder, no help box.
    void write_settings(const QJsonObject &extra = {}) const
    {
        QJsonObject o{{"last_folder", photos()}, {"show_help_on_start", false}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o.insert(it.key(), it.value());
        write_settings_as(o);
    }
};

// How the program is run.
struct Run {
    QString decoder = {};                 // a program to stand in for the photo decoder in the copy
    QString cwd = {};                     // where it starts, which is where the folder dialog opens
    QString binary = {};                  // another executable than the copy (an installed one)
    QStringList arguments = {};
    QProcessEnvironment environment = {}; // the desktop's when empty
    bool forward_output = false;          // into the test's log; else kept for output()
};

// The real program in a folder of its own, its window once shown. It may be
// run again once it has ended: the same copy, the same folder.
class Program : public ProgramFolder
{
public:
    QProcess process;
    QString window; // the main window of the latest run

    // Runs it with the settings file as it is, and waits for its window.
    bool launch(const Desktop &desktop, const Run &run = {})
    {
        if (run.binary.isEmpty() && !install(run.decoder))
            return failed(QStringLiteral("the program could not be copied into ") + app());
        output(); // what an earlier run printed
        process.setProcessEnvironment(run.environment.isEmpty() ? desktop.environment() : run.environment);
        process.setProcessChannelMode(run.forward_output ? QProcess::ForwardedChannels : QProcess::SeparateChannels);
        process.setWorkingDirectory(run.cwd);
        process.start(run.binary.isEmpty() ? binary() : run.binary, run.arguments);
        if (!process.waitForStarted())
            return failed(QStringLiteral("the program did not start: ") + process.errorString());
        window = desktop.wait_for_window(MAIN_WINDOW, process.processId(), WINDOW_WAIT_MS);
        if (window.isEmpty())
            return failed(QStringLiteral("the main window did not appear"));
        return true;
    }

    // Runs it with exactly these settings in its settings file.
    bool start(const Desktop &desktop, const QJsonObject &settings, const Run &run = {})
    {
        if (run.binary.isEmpty() && !install(run.decoder))
            return failed(QStringLiteral("the program could not be copied into ") + app());
        write_settings_as(settings);
        return launch(desktop, run);
    }

    // Whether it ended within ms, normally and with exit code 0.
    bool wait_exit(int ms)
    {
        const bool ended = process.waitForFinished(ms) || process.state() == QProcess::NotRunning;
        const bool well = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!well)
            qWarning("the program %s (exit code %d)", ended ? "ended badly" : "is still running", process.exitCode());
        return well;
    }

    // All it printed on standard output so far, over all its runs.
    QString output()
    {
        if (process.isOpen())
            out += QString::fromUtf8(process.readAllStandardOutput());
        return out;
    }

    // The requests the recording decoder passed on, when it stands in.
    QStringList requests() const
    {
        return QString::fromUtf8(read_file(QDir(app()).filePath(QStringLiteral("sebom_photo_decoder.log"))))
            .split('\n', Qt::SkipEmptyParts);
    }

    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

private:
    bool failed(const QString &why) const
    {
        qWarning("%s", qPrintable(why));
        return false;
    }
    QString out;
};

// The first line from a helper process that begins with start ("ready", as
// one announces that it watches), read as it comes; empty when none came
// within ms or the helper ended first.
inline QByteArray wait_for_line(QProcess &process, const QByteArray &start, int ms)
{
    QElapsedTimer clock;
    clock.start();
    process.waitForStarted(ms);
    for (;;) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(start))
                return line;
        }
        if (clock.elapsed() >= ms || process.state() != QProcess::Running)
            return {};
        process.waitForReadyRead(100);
    }
}

// Opens the program's File menu with the mouse and, once it shows, chooses
// an entry with keys ("Down Return": the first); false when no menu came.
inline bool choose_in_file_menu(const Desktop &desktop, const Program &program, const QString &keys, int ms = 20000)
{
    const qint64 pid = program.process.processId();
    const auto windows = [&] { return desktop.windows(pid, QString()).size(); };
    const qsizetype before = windows();
    desktop.tool("xdotool", {"windowactivate", "--sync", program.window});
    desktop.tool("xdotool", {"mousemove", "--window", program.window, "15", "10", "click", "1"});
    if (!QTest::qWaitFor([&] { return windows() > before; }, ms))
        return false;
    desktop.tool("xdotool", QStringList{"key", "--delay", "100"} + keys.split(' '));
    return true;
}

// The colour in the middle of the program's photo area, from a screenshot.
inline QColor centre_colour(const Desktop &desktop, const Program &program)
{
    const QImage shot = desktop.screenshot(program.window, program.dir.filePath(QStringLiteral("shot.png")));
    return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2 + 10);
}

inline bool near(QColor a, QColor b)
{
    return a.isValid() && std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24
           && std::abs(a.blue() - b.blue()) < 24;
}

// The decoder processes started from the program's copy in folder.
inline QList<qint64> decoder_processes(const QString &folder)
{
    QList<qint64> pids;
    const QString decoder = QDir(folder).filePath(QStringLiteral("sebom_photo_decoder"));
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        if (pid.toLongLong() > 0 && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == decoder)
            pids.append(pid.toLongLong());
    return pids;
}

// Every value one window property is given, as the X server receives it and
// with the server's time. The bench and the arm64 machine's real-window
// check, both in Python, read the same recording and find fades in it with
// tests/tools/fade_shape.py; these tests do it here in C++, as QtTest runs
// them, and take the fade's shape from the same header.
class PropertyRecorder
{
public:
    struct Change {
        qint64 time; // the server's milliseconds
        double value; // the first 32-bit value over 0xffffffff; 1 when deleted
    };

    PropertyRecorder(const Desktop &desktop, const QString &property)
    {
        process.setProcessEnvironment(desktop.environment());
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/record_property.py"), property});
    }
    ~PropertyRecorder()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    bool ready(int ms)
    {
        return QTest::qWaitFor([&] { return read().contains(QLatin1String("ready")); }, ms);
    }
    // The changes made to this window so far.
    QList<Change> changes(quint32 window)
    {
        QList<Change> list;
        for (const QString &line : read().split('\n')) {
            const QStringList parts = line.split(' ');
            if (parts.size() != 3 || parts[1].toUInt(nullptr, 16) != window)
                continue;
            list.append({parts[0].toLongLong(),
                         parts[2] == QLatin1String("deleted") ? 1.0 : parts[2].toDouble() / 0xffffffffu});
        }
        return list;
    }

private:
    QString read()
    {
        text += QString::fromUtf8(process.readAllStandardOutput());
        return text;
    }
    QProcess process;
    QString text;
};

// The opacities the window system gets for one fade from base, with how many
// steps lie between each and the one before: a step that sets the value
// already there sends nothing.
inline QList<std::pair<double, int>> fade_changes(double base)
{
    QList<double> values;
    for (double v : fade_opacities(base))
        values.append(v);
    values.append(base); // the end
    QList<std::pair<double, int>> changes;
    double last = base;
    int steps = 0;
    for (double v : values) {
        ++steps;
        if (std::abs(v - last) < 0.002)
            continue;
        changes.append({v, steps});
        last = v;
        steps = 0;
    }
    changes.first().second = 0;
    return changes;
}

// Where the n-th whole fade starts in the changes, or -1.
inline qsizetype find_fade(const QList<PropertyRecorder::Change> &changes,
                           const QList<std::pair<double, int>> &fade, int n)
{
    for (qsizetype i = 0; i + fade.size() <= changes.size(); ++i) {
        bool match = true;
        for (qsizetype k = 0; k < fade.size() && match; ++k)
            match = std::abs(changes[i + k].value - fade[k].first) < 0.002;
        if (match && n-- == 0)
            return i;
    }
    return -1;
}

// The first value of the fade that starts at at in the changes that came
// sooner after the one before than its steps take: each is sent on its own,
// followed by its rest (the server counts whole milliseconds, so 2 ms of
// each rest are left as slack). Empty when none did.
inline QString fade_step_too_soon(const QList<PropertyRecorder::Change> &changes, qsizetype at,
                                  const QList<std::pair<double, int>> &fade)
{
    for (qsizetype k = 1; k < fade.size(); ++k) {
        const qint64 gap = changes[at + k].time - changes[at + k - 1].time;
        if (gap < (FADE_STEP_REST_MS - 2) * fade[k].second)
            return QStringLiteral("%1 ms between the values %2 and %3").arg(gap).arg(fade[k - 1].first).arg(fade[k].first);
    }
    return {};
}
