#pragma once
// Where the settings file lives. A copy run from its own folder (the build
// folder, a copied folder) keeps it beside itself; an installed copy cannot
// write beside itself and keeps it in the user's configuration folder.

#include <QString>

// The folder that an installed copy has beside its bin folder ("share/" of the
// prefix), and the folder of its settings under the user's configuration folder.
inline const QString DATA_FOLDER = QStringLiteral("sebom-photo-frame");
inline const QString CONFIG_FOLDER = QStringLiteral("sebom-photo-frame");

// Whether the program in this folder is installed: its prefix holds our data
// folder, share/sebom-photo-frame, beside the bin folder. Works for any prefix.
bool installed_layout(const QString &program_folder);

// The user's configuration folder by the XDG rules: $XDG_CONFIG_HOME when it
// is an absolute path, else home/.config.
QString user_config_home(const QString &xdg_config_home, const QString &home);

// The settings file's path: beside the program, or, when installed, in our
// folder under the user's configuration folder.
QString settings_file_path(const QString &program_folder, bool installed, const QString &xdg_config_home,
                           const QString &home);
