#include "shell/helper_programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <unistd.h>

namespace {

// The folder of our own program, known before the application object is.
QString program_folder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return QFileInfo(QFile::decodeName(QByteArray(self, n > 0 ? int(n) : 0))).absolutePath();
}

} // namespace

QString helper_program(const QString &name)
{
    const QDir dir(program_folder());
    const QString beside = dir.filePath(name);
    const QString installed = dir.filePath(QStringLiteral("../libexec/sebom-photo-frame/") + name);
    if (!QFileInfo(beside).isExecutable() && QFileInfo(installed).isExecutable())
        return QDir::cleanPath(installed);
    return beside;
}
