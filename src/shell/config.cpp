#include "shell/photo_frame.h"
#include "shell/output_lines.h"
#include "contract/descriptor_writing.h"
#include "contract/result.h"
#include "contract/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

QJsonObject SebomPhotoFrame::load_config()
{
    QFile file(config_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    // A settings file is a few hundred bytes; anything huge is not ours.
    return parse_settings_map(file.read(1 << 20));
}

namespace {

// Writes through a temporary file beside the target and renames it over the
// old one only when complete, so a failed or interrupted save leaves the old
// file whole. Written by hand rather than with QSaveFile: its temporary file
// is named after no process, so one a killed save left could never be told
// from another copy's save in progress; Qt 6.4's QSaveFile takes a write that
// the file-size limit cuts short as whole, and would put the cut file in
// place; and the line names the system's own reason, which Qt does not keep.
//
// The new file takes the old one's permissions, and its owner and group where
// this process may give them (a file made private by its owner stays
// private); a first save gets the usual ones for a new file. The temporary
// file is private until then, so no one may read it in between.
Status write_atomically(const QString &path, const QByteArray &bytes)
{
    QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".tmp-" + QByteArray::number(::getpid());
    struct stat old {};
    const bool replacing = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, replacing ? 0600 : 0666);
    if (fd < 0)
        return Failure{errno_text(errno, path)};
    int code = 0;
    if (replacing) {
        // Giving a file away is for root alone: failing the owner, the group
        // alone; failing both, the file stays ours and keeps only the mode.
        // Neither failure fails the save.
        const bool owned_as_made = old.st_uid == ::geteuid() && old.st_gid == ::getegid();
        if (!owned_as_made && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            std::ignore = ::fchown(fd, uid_t(-1), old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            code = errno;
    }
    if (const Status written = code == 0 ? write_all(fd, bytes) : succeeded(); failed(written))
        code = failed(written)->code;
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && ::rename(temp.constData(), target.constData()) != 0)
        code = errno;
    if (code != 0) {
        ::unlink(temp.constData());
        return Failure{errno_text(code, path)};
    }
    return succeeded();
}

// The file a save must replace: the settings path itself, or, when that is a
// symbolic link (as dotfile managers make), the file the link leads to, so
// that the link stays a link. Relative links count from their own folder.
// A failure names the settings path as the user gave it.
Result<QString> link_target(const QString &path)
{
    QString current = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray name = QFile::encodeName(current);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current; // a missing file is written where the chain ends
        QByteArray target(size_t(info.st_size) + 256, '\0');
        const ssize_t n = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size())
            return Failure{errno_text(n < 0 ? errno : ENAMETOOLONG, path)};
        target.truncate(n);
        current = QDir(QFileInfo(current).path()).filePath(QFile::decodeName(target));
    }
    return Failure{errno_text(ELOOP, path)};
}

// The settings folder, with any missing parents; new ones are private to the
// user, as the user's configuration folder should be. A failure names the
// settings file the folder is for.
Status make_folder(const QString &folder, const QString &settings_path)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0)
        return succeeded();
    const QString parent = QFileInfo(folder).path();
    if (parent != folder) {
        Status made = make_folder(parent, settings_path);
        if (failed(made))
            return made;
    }
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return Failure{errno_text(errno, settings_path)};
    return succeeded();
}

// A save killed half-way leaves its temporary file behind. Remove those of
// processes that are gone; another copy of the program may be mid-save.
void clear_stale_temporaries(const QString &path)
{
    QFileInfo target(path);
    const QString prefix = target.fileName() + QStringLiteral(".tmp-");
    const QStringList names = target.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.mid(prefix.size()).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || pid > std::numeric_limits<pid_t>::max())
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QFile::remove(target.dir().filePath(name));
    }
}

} // namespace

// The live state as the settings file stores it, and back, row by row of
// the settings' key table.
StoredSettings SebomPhotoFrame::stored_settings() const
{
    StoredSettings s;
    for_each_setting([&](const auto &key) { key.live.to_stored(*this, s.*key.stored); });
    return s;
}

void SebomPhotoFrame::take_stored_settings(const StoredSettings &s)
{
    for_each_setting([&](const auto &key) { key.live.from_stored(*this, s.*key.stored); });
}

void SebomPhotoFrame::save_config()
{
    const StoredSettings s = stored_settings();
    const Result<QString> found = link_target(config_path);
    const QString *target = value_of(found);
    Status saved = target ? succeeded() : Status(*failed(found));
    if (target && make_config_folder)
        saved = make_folder(QFileInfo(*target).path(), config_path);
    if (!failed(saved))
        saved = write_atomically(*target, format_settings(s));
    if (const Failure *failure = failed(saved)) {
        print_line(QStringLiteral("설정 저장 실패: ") + failure->text);
        return;
    }
    clear_stale_temporaries(*target);
}
