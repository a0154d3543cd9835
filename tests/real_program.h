#pragma once
// The real program as a person runs it: its own copy of the executable (it
// keeps its settings beside itself), a photo folder, and a window on the
// virtual X server named by SEBOM_TEST_DISPLAY, driven with xdotool.

#include "shell/settings.h"
#include "support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <sys/stat.h>

// Whether a FUSE folder is mounted at mount over source: a file system of its
// own, not the empty folder beneath it (which lists no files either), listing
// what its source holds.
inline bool share_mounted(const QString &mount, const QString &source)
{
    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    };
    struct stat share {}, parent {};
    return ::stat(QFile::encodeName(mount).constData(), &share) == 0
           && ::stat(QFile::encodeName(QFileInfo(mount).path()).constData(), &parent) == 0
           && share.st_dev != parent.st_dev && entries(mount) == entries(source);
}

// Every key the program writes, with the JSON type it writes it as.
inline const QList<std::pair<QString, QJsonValue::Type>> SAVED_KEYS = {
    {"last_folder", QJsonValue::String},   {"geometry", QJsonValue::String},   {"delay", QJsonValue::Double},
    {"topmost", QJsonValue::Bool},         {"alpha_mode", QJsonValue::Bool},   {"borderless", QJsonValue::Bool},
    {"clock_visible", QJsonValue::Bool},   {"fit_mode", QJsonValue::String},   {"show_help_on_start", QJsonValue::Bool},
};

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

// The virtual desktop and the tools that look at it and type into it.
class Desktop
{
public:
    QString display = qEnvironmentVariable("SEBOM_TEST_DISPLAY");

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    QString tool(const QString &name, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(name, args);
        p.waitForFinished(15000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The first visible window of this process whose title matches.
    QString wait_for_window(const QString &title, qint64 pid, int ms = 10000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const QString ids = tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(pid),
                                                 "--name", title});
            if (!ids.isEmpty())
                return ids.split('\n').first();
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
            const QString ids = tool("xdotool", {"search", "--onlyvisible", "--name", title});
            for (const QString &id : ids.split('\n', Qt::SkipEmptyParts))
                if (transient_for(id) == owner.toULongLong())
                    return id;
            QTest::qWait(50);
        }
        return {};
    }

    // The window that window is transient for; 0 when none.
    quint64 transient_for(const QString &window) const
    {
        const QString text = tool("xprop", {"-id", window, "WM_TRANSIENT_FOR"});
        const qsizetype at = text.indexOf(QLatin1String("# "));
        return at < 0 ? 0 : text.mid(at + 2).trimmed().toULongLong(nullptr, 16);
    }

    // The process that shows window, as it tells the window system.
    qint64 window_pid(const QString &window) const
    {
        const QString text = tool("xprop", {"-id", window, "_NET_WM_PID"});
        const qsizetype at = text.indexOf(QLatin1String("= "));
        return at < 0 ? 0 : text.mid(at + 2).trimmed().toLongLong();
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
};

inline const QString MAIN_WINDOW = QStringLiteral("^세봄 포토 프레임");
inline const QString FOLDER_DIALOG = QStringLiteral("^액자에 사용할 사진 폴더를 선택하세요$");
inline const QString HELP_BOX = QStringLiteral("^단축키 도움말$");

// A temporary folder holding app/ (a copy of the program, its settings file
// beside it) and photos/ (two small photos).
class ProgramFolder
{
public:
    QTemporaryDir dir;

    QString app() const { return dir.filePath(QStringLiteral("app")); }
    QString photos() const { return dir.filePath(QStringLiteral("photos")); }
    QString binary() const { return dir.filePath(QStringLiteral("app/sebom_photo_frame")); }
    QString config_path() const { return QDir(app()).filePath(CONFIG_FILE); }
    QByteArray config_bytes() const { return read_file(config_path()); }

    bool prepare()
    {
        return dir.isValid() && QDir(dir.path()).mkdir("app") && QDir(dir.path()).mkdir("photos")
               && copy_program(SEBOM_BINARY, app())
               && save_picture(solid_picture(120, 80, QColor(0, 200, 0)), QDir(photos()).filePath("a.png"))
               && save_picture(solid_picture(80, 120, QColor(0, 0, 200)), QDir(photos()).filePath("b.jpg"));
    }

    // Settings for a quiet start: the photo folder, no help box.
    void write_settings(const QJsonObject &extra = {}) const
    {
        QJsonObject o{{"last_folder", photos()}, {"show_help_on_start", false}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o.insert(it.key(), it.value());
        write_file(config_path(), QJsonDocument(o).toJson());
    }
};
