#pragma once
// Where the folder dialog opens: the first of the folders it was given that
// is a folder, else the user's home. Looking is the dialog's business: a
// folder may be on a share gone away, and holds whoever looks into it.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

inline QString dialog_start_folder(const QStringList &folders)
{
    for (const QString &folder : folders)
        if (QFileInfo(folder).isDir())
            return folder;
    return QDir::homePath();
}
