#pragma once
// A process's state as the kernel gives it, from /proc. For the tests and for
// the bench's long runs (bench/process_figures.h) alike.

#include <QByteArray>
#include <QFile>
#include <QString>

// R, S, D (waiting in the kernel), T (stopped), Z (ended, not yet waited
// for), ...; empty when it has gone.
inline QByteArray process_state(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The name in brackets may hold anything, brackets and spaces too: the
    // state is the field after its last closing bracket.
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() ? QByteArray() : stat.mid(close + 2, 1);
}
