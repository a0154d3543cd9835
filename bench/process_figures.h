#pragma once
// What a process holds, read from /proc: the figures the long runs watch for
// growth. Shared by decoder_soak and frame_soak.

#include "process_state.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <span>
#include <cstdio>
#include <sys/types.h>

struct ProcessFigures {
    pid_t pid = -1;
    qint64 pss_kb = -1;
    qint64 private_kb = -1;   // Private_Clean + Private_Dirty: pages no other process maps
    qint64 anonymous_kb = -1; // the heap and other anonymous pages, shared with forks or not
    int descriptors = -1;
    int threads = -1;
    int live_children = -1;
    int unreaped_children = -1; // ended, not yet waited for
};

inline QByteArray proc_text(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number after "key:" in a /proc text of such lines; -1 when absent.
inline qint64 proc_field(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline QList<pid_t> children_of(pid_t pid)
{
    QList<pid_t> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/children"));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &child : file.readAll().simplified().split(' '))
                if (!child.isEmpty())
                    children.append(pid_t(child.toInt()));
    }
    return children;
}

// The figures of pid; its children other than those in except are counted.
inline ProcessFigures figures_of(pid_t pid, const QList<pid_t> &except = {})
{
    ProcessFigures f;
    f.pid = pid;
    const QByteArray rollup = proc_text(pid, "smaps_rollup");
    f.pss_kb = proc_field(rollup, "Pss");
    const qint64 clean = proc_field(rollup, "Private_Clean");
    const qint64 dirty = proc_field(rollup, "Private_Dirty");
    f.private_kb = clean < 0 || dirty < 0 ? -1 : clean + dirty;
    f.anonymous_kb = proc_field(rollup, "Anonymous");
    f.threads = int(proc_field(proc_text(pid, "status"), "Threads"));
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    f.descriptors = fds.exists() ? int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) : -1;
    f.live_children = f.unreaped_children = 0;
    for (pid_t child : children_of(pid)) {
        if (except.contains(child))
            continue;
        if (process_state(child) == "Z")
            ++f.unreaped_children;
        else
            ++f.live_children;
    }
    return f;
}

// One process's measures, by name, for tables and bounds.
struct Measure {
    const char *name;
    qint64 ProcessFigures::*kb; // one of the memory fields, or null
    int ProcessFigures::*count; // one of the counts, or null
};
inline const Measure MEASURES[] = {
    {"pss_kb", &ProcessFigures::pss_kb, nullptr},
    {"private_kb", &ProcessFigures::private_kb, nullptr},
    {"anonymous_kb", &ProcessFigures::anonymous_kb, nullptr},
    {"descriptors", nullptr, &ProcessFigures::descriptors},
    {"threads", nullptr, &ProcessFigures::threads},
    {"live_children", nullptr, &ProcessFigures::live_children},
    {"unreaped_children", nullptr, &ProcessFigures::unreaped_children},
};

inline qint64 value_of(const ProcessFigures &f, const Measure &m)
{
    return m.kb ? f.*(m.kb) : qint64(f.*(m.count));
}

// One line: the process's figures after so many requests or moves (unit).
inline void print_figures(std::FILE *out, const char *program, const char *process, qint64 done, const char *unit,
                          double seconds, const ProcessFigures &f)
{
    std::fprintf(out, "%s: %-14s at %7lld %s %8.1f s pid %d", program, process, static_cast<long long>(done), unit, seconds,
                int(f.pid));
    for (const Measure &m : MEASURES)
        std::fprintf(out, " %s=%lld", m.name, static_cast<long long>(value_of(f, m)));
    std::fprintf(out, "\n");
    std::fflush(out);
}

// How far a measure may grow, in the window's process and in the decoder
// parent, from the figures after the warm-up to any later sample.
struct Bound {
    const char *measure;
    qint64 window;
    qint64 parent;
};

// Each measure that grew past its bound between two samples, one line each:
// "<process> <measure> grew by N <span> (bound B)", span saying from when to when.
inline QStringList growth_past(std::span<const Bound> bounds, const char *window_name,
                               const ProcessFigures &window_then, const ProcessFigures &window_now,
                               const ProcessFigures &parent_then, const ProcessFigures &parent_now, const QString &span)
{
    QStringList past;
    for (const Bound &bound : bounds)
        for (const Measure &m : MEASURES) {
            if (QByteArray(m.name) != bound.measure)
                continue;
            struct Side {
                const char *process;
                const ProcessFigures *then, *now;
                qint64 limit;
            };
            for (const Side &side : {Side{window_name, &window_then, &window_now, bound.window},
                                     Side{"decoder parent", &parent_then, &parent_now, bound.parent}}) {
                const qint64 growth = value_of(*side.now, m) - value_of(*side.then, m);
                if (growth > side.limit)
                    past.append(QStringLiteral("%1 %2 grew by %3 %4 (bound %5)")
                                    .arg(QLatin1String(side.process), QLatin1String(m.name))
                                    .arg(growth)
                                    .arg(span)
                                    .arg(side.limit));
            }
        }
    return past;
}
