#pragma once
// libvips's error text, read for what failed: the warnings a decoder read
// past are left out, as they fail nothing.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lines of a libvips error text, trimmed, without empty ones.
QStringList lines_of(const char *text);

// The lines of libvips's error text that tell of a failure: all but the
// warnings a decoder read past.
QStringList failures_in(const QStringList &lines);

// A library's line in our words where its words change with its version;
// any other line as it stands.
QString in_own_words(const QString &line);

// What the user's line shows for libvips's error text what, met while
// decoding a photo of the given format; clears libvips's error buffer.
QString vips_error_text(const char *what, const QByteArray &format);
