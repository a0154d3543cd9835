#include "shell/settings_location.h"
#include "shell/settings.h"

#include <QDir>
#include <QFileInfo>

bool installed_layout(const QString &program_folder)
{
    return QFileInfo(QDir(program_folder).filePath(QStringLiteral("../share/") + DATA_FOLDER)).isDir();
}

QString user_config_home(const QString &xdg_config_home, const QString &home)
{
    // A relative value is invalid by the XDG rules: it would put the settings
    // wherever the program happened to be started.
    if (!xdg_config_home.isEmpty() && QDir::isAbsolutePath(xdg_config_home))
        return QDir::cleanPath(xdg_config_home);
    return QDir::cleanPath(QDir(home).filePath(QStringLiteral(".config")));
}

QString settings_file_path(const QString &program_folder, bool installed, const QString &xdg_config_home,
                           const QString &home)
{
    if (!installed)
        return QDir(program_folder).filePath(CONFIG_FILE);
    return QDir(user_config_home(xdg_config_home, home)).filePath(CONFIG_FOLDER + QLatin1Char('/') + CONFIG_FILE);
}
