#pragma once
// A folder served through FUSE by tests/tools/stuck_folder.py, for the tests
// of the real program and the decoder's soak alike: reading a file named
// "*stuck*" or listing a folder so named never returns, as on a share that
// stopped answering; with the options --rate and --batch, files and folders
// named "*slow*" come slowly, as over a slow link. Needs /dev/fuse and
// python3-fusepy.

#include "support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <utility>

#ifndef SEBOM_SOURCE_DIR
#error "SEBOM_SOURCE_DIR names the source tree, where the FUSE server lives"
#endif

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

class FuseShare
{
public:
    QTemporaryDir dir;
    QProcess daemon;

    // options: stuck_folder.py's own, before its folders.
    explicit FuseShare(QStringList options = {}) : options(std::move(options)) {}

    QString source() const { return dir.filePath(QStringLiteral("source")); }
    QString mount() const { return dir.filePath(QStringLiteral("share")); }
    qint64 pid() const { return daemon.state() == QProcess::NotRunning ? -1 : daemon.processId(); }

    // Makes the source folder, for files to go into before start.
    bool prepare() { return QDir(dir.path()).mkpath(QStringLiteral("source")) && QDir(dir.path()).mkpath(QStringLiteral("share")); }

    // Writes the photos into the source and mounts it, again after a stop;
    // empty when mounted, else why not. Waits for the mount itself, not for
    // the server to start, and not on an event loop: the soak has none.
    QString start(const QMap<QString, QImage> &photos = {})
    {
        if (!prepare())
            return QStringLiteral("cannot make the share's folders in ") + dir.path();
        for (auto it = photos.begin(); it != photos.end(); ++it)
            if (!save_picture(it.value(), QDir(source()).filePath(it.key())))
                return QStringLiteral("cannot write ") + it.key();
        held.clear();
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/stuck_folder.py")} + options
                         + QStringList{source(), mount()});
        const QDeadlineTimer deadline(20000);
        while (!share_mounted(mount(), source())) {
            if (daemon.state() == QProcess::NotRunning)
                return QStringLiteral("the FUSE server ended before its folder came up (needs /dev/fuse and python3-fusepy)");
            if (deadline.hasExpired()) {
                stop();
                return QStringLiteral("the FUSE folder did not come up");
            }
            daemon.waitForFinished(50);
        }
        return {};
    }

    // How many listings of the folder named so the server has received and
    // holds: whoever asked for one waits for it even past SIGKILL.
    int listings_held(const QString &name)
    {
        held += QString::fromUtf8(daemon.readAllStandardOutput());
        return int(held.count(QStringLiteral("listing held: /%1\n").arg(name)));
    }

    // The share answers again: ending the server ends the reads still stuck in it.
    void stop()
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(3000);
        }
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mount()});
    }

    ~FuseShare() { stop(); }

private:
    QStringList options;
    QString held; // what the server has said of the listings it holds
};
