#pragma once
// Every value one window property is given, as the X server receives it and
// with the server's time (tests/tools/record_property.py), and what a fade
// of the window's opacity sends.

#include "slideshow/scaling.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <cmath>
#include <utility>

class PropertyRecorder
{
public:
    struct Change {
        qint64 time; // the server's milliseconds
        double value; // the first 32-bit value over 0xffffffff; 1 when deleted
    };

    PropertyRecorder(const QString &display, const QString &property)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/record_property.py"), property});
    }
    ~PropertyRecorder()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    bool ready(int ms)
    {
        return QTest::qWaitFor([&] { return read().contains(QLatin1String("ready")); }, ms);
    }
    // The changes made to this window so far.
    QList<Change> changes(quint32 window)
    {
        QList<Change> list;
        for (const QString &line : read().split('\n')) {
            const QStringList parts = line.split(' ');
            if (parts.size() != 3 || parts[1].toUInt(nullptr, 16) != window)
                continue;
            list.append({parts[0].toLongLong(),
                         parts[2] == QLatin1String("deleted") ? 1.0 : parts[2].toDouble() / 0xffffffffu});
        }
        return list;
    }

private:
    QString read()
    {
        text += QString::fromUtf8(process.readAllStandardOutput());
        return text;
    }
    QProcess process;
    QString text;
};

// The opacities the window system gets for one fade from base, with how many
// steps of 15 ms lie between each and the one before: a step that sets the
// value already there sends nothing.
inline QList<std::pair<double, int>> fade_changes(double base)
{
    QList<double> values;
    for (double v : fade_opacities(base))
        values.append(v);
    values.append(base); // the end
    QList<std::pair<double, int>> changes;
    double last = base;
    int steps = 0;
    for (double v : values) {
        ++steps;
        if (std::abs(v - last) < 0.002)
            continue;
        changes.append({v, steps});
        last = v;
        steps = 0;
    }
    changes.first().second = 0;
    return changes;
}

// Where the n-th whole fade starts in the changes, or -1.
inline qsizetype find_fade(const QList<PropertyRecorder::Change> &changes,
                           const QList<std::pair<double, int>> &fade, int n)
{
    for (qsizetype i = 0; i + fade.size() <= changes.size(); ++i) {
        bool match = true;
        for (qsizetype k = 0; k < fade.size() && match; ++k)
            match = std::abs(changes[i + k].value - fade[k].first) < 0.002;
        if (match && n-- == 0)
            return i;
    }
    return -1;
}
