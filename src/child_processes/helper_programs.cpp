/*
 * Locates a helper's executable and starts it with posix_spawn, which carries out the descriptor,
 * signal and session setup in the child before the program runs. The caller gets the pid and has
 * to wait for the process itself.
 */
#include "child_processes/helper_programs.h"
#include "contract/system_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace {

// The folder of our own program, known before the application object is.
QString program_folder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the name is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return QFileInfo(QFile::decodeName(QByteArray(self, n > 0 ? int(n) : 0))).absolutePath();
}

} // namespace

QString helper_program(const QString &name)
{
    const QDir dir(program_folder());
    const QString beside = dir.filePath(name);
    const QString installed = dir.filePath(QStringLiteral("../libexec/sebom-photo-frame/") + name);
    // The copy beside us wins. From /usr/bin the other is /usr/libexec/sebom-photo-frame/ plus the
    // name; if neither is executable, the path beside us is returned and the launch reports the
    // failure.
    if (!QFileInfo(beside).isExecutable() && QFileInfo(installed).isExecutable())
        return QDir::cleanPath(installed);
    return beside;
}

Result<pid_t> launch_helper(const HelperLaunch &launch)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, launch.input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (launch.output >= 0)
        posix_spawn_file_actions_adddup2(&actions, launch.output, 1);
    // Must stay the last action: they run in order, and the descriptors copied to 0 and 1 above
    // are closed here under their old numbers.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so it has to be reset explicitly.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                              | (launch.own_session ? POSIX_SPAWN_SETSID : 0));
    QList<QByteArray> arguments{launch.program};
    arguments += launch.arguments;
    QList<char *> argv;
    // argv holds pointers into arguments, which must therefore stay alive and unchanged until the
    // spawn returns; envp depends on environment likewise.
    for (QByteArray &argument : arguments)
        argv.append(argument.data());
    argv.append(nullptr);
    QList<QByteArray> environment = launch.environment.value_or(QList<QByteArray>{});
    QList<char *> envp;
    for (QByteArray &entry : environment)
        envp.append(entry.data());
    envp.append(nullptr);
    pid_t pid = -1;
    // The error is the return value, not errno. An environment that is set but empty starts the
    // helper with no variables; only an unset one passes ours on.
    const int error = ::posix_spawn(&pid, launch.program.constData(), &actions, &attributes, argv.data(),
                                    launch.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return Failure{errno_text(error, QString::fromLocal8Bit(launch.program))};
    return pid;
}
