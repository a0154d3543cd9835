#pragma once
// Where the programs that only the frame starts lie, and how they are
// started: beside it in a build or an unpacked copy, in
// ../libexec/sebom-photo-frame/ once installed.

#include "contract/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

QString helper_program(const QString &name);

// How a helper is started. Only the descriptors named here reach it: the
// rest of ours stay ours. Its signal mask is empty, and SIGPIPE and SIGCHLD
// are at their defaults, whatever the window set for itself.
struct HelperLaunch {
    QByteArray program;
    QList<QByteArray> arguments;    // after the program's name
    int input = -1;                 // becomes its standard input; -1 for /dev/null
    int output = -1;                // becomes its standard output; -1 for ours
    bool own_session = false;       // no controlling terminal to push keys into
    std::optional<QList<QByteArray>> environment; // "NAME=value" entries; ours when none
};

// The helper's process id, or why it could not be started, naming the program.
Result<pid_t> launch_helper(const HelperLaunch &launch);
