#pragma once
// The command line, read before the toolkit starts, so that --help and
// --version need no display and a mistake ends with one line and status 2.

#include <QString>
#include <QStringList>

struct CommandLine {
    enum Action { Run, Help, Version, Mistake };
    Action action = Run;
    QString folder; // the one folder argument, as given; empty when none
    QString error;  // for a Mistake: the line to print on standard error
};

inline constexpr int USAGE_EXIT_CODE = 2;

// Reads the arguments after the program's name. The toolkit's own options
// (-platform NAME, -display NAME, -style=NAME, ...) are passed over: the
// toolkit reads them itself. "--" ends the options, for a folder whose name
// starts with a dash.
CommandLine parse_command_line(const QStringList &arguments);

// What --help prints: the synopsis, the options and where the settings live.
QString usage_text();
// What --version prints.
QString version_text();
