#include "shell/command_line.h"
#include "shell/display_platform.h"
#include "shell/output_lines.h"
#include "shell/photo_frame.h"
#include "shell/settings_location.h"
#include "shell/start_marks.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

// $HOME, or the account's home folder when the variable is unset or empty.
static QString home_folder()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        if (const passwd *account = ::getpwuid(::getuid()); account && account->pw_dir)
            home = QFile::decodeName(account->pw_dir);
    return home;
}

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine command = parse_command_line(arguments);
    switch (command.action) {
    case CommandLine::Help:
        print_to(stdout, usage_text());
        return 0;
    case CommandLine::Version:
        print_to(stdout, version_text());
        return 0;
    case CommandLine::Mistake:
        print_to(stderr, command.error + QLatin1Char('\n'));
        return USAGE_EXIT_CODE;
    case CommandLine::Run:
        break;
    }
    mark_start("main");
    // The decoder loads its image library while the window is being built.
    start_photo_decoder_early();
    mark_start("decoder parent started");

    const QString platform = preferred_platform({qEnvironmentVariable("QT_QPA_PLATFORM"),
                                                 qEnvironmentVariable("WAYLAND_DISPLAY"),
                                                 qEnvironmentVariable("XDG_SESSION_TYPE"),
                                                 qEnvironmentVariable("DISPLAY")});
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.toUtf8());

    // A settings save that runs into a file-size limit must fail like any other
    // write, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    mark_start("application made");
    // Ties the window to the menu entry and its icon (the Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(SEBOM_APP_ID));
    const QString program_folder = app_dir();
    const bool installed = installed_layout(program_folder);
    const QString settings = settings_file_path(program_folder, installed, qEnvironmentVariable("XDG_CONFIG_HOME"),
                                                home_folder());
    StartOptions options;
    if (!command.folder.isEmpty())
        options.folder = QDir::cleanPath(QDir::current().absoluteFilePath(command.folder));
    options.make_config_folder = installed;
    QMainWindow root;
    SebomPhotoFrame frame(&root, settings, options);
    if (frame.closing) // the first folder choice was cancelled, or a close came during start-up
        return 0;
    return app.exec();
}
