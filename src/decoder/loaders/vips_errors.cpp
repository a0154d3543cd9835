// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/loaders/vips_errors.h"

#include <algorithm>
#include <iterator>

namespace {

// libjpeg's warnings after which it decodes the rest of the photo: it skipped
// stray bytes, resynchronised at the next restart marker, or filled in a block
// it could not read, as every viewer does. With fail_on=error libvips's JPEG
// loader goes on after them too, but writes each into its error buffer, where
// real failures go. libjpeg's "Premature end of JPEG file" stays out on
// purpose: a photo still being copied, or a download cut short, would show
// grey where its end is missing, and shows whole once it is there. libvips
// already ends the read of our file there with an error, "Premature end of
// input file"; leaving the warning out keeps it a failure either way.
constexpr QLatin1String RECOVERED_JPEG_WARNINGS[] = {
    QLatin1String("VipsJpeg: Corrupt JPEG data: "), // stray bytes, a bad code or restart marker, a bad ICC marker
    QLatin1String("VipsJpeg: Invalid SOS parameters for sequential JPEG"),
    QLatin1String("VipsJpeg: Inconsistent progression sequence for component "),
    QLatin1String("VipsJpeg: Unknown Adobe color transform code "),
    QLatin1String("VipsJpeg: Warning: unknown JFIF revision number "),
};

// The failures whose words change with the library's version (libvips 8.14
// reads PNG through libpng, 8.16 through libspng; their JPEG loaders word a
// file cut short each their own way), in ours: the same on every release,
// whichever reader met them. A line that contains the library's words is
// said in ours; any other stays the library's.
struct OwnWords {
    QLatin1String library;
    QLatin1String ours;
};
constexpr OwnWords OWN_WORDS[] = {
    // libjpeg's own, through libvips 8.14 or our reader of JPEGs
    {QLatin1String("Premature end of input file"), QLatin1String("JPEG data cut short: the file ends before the photo")},
    // libvips 8.16's JPEG loader
    {QLatin1String("premature end of JPEG image"), QLatin1String("JPEG data cut short: the file ends before the photo")},
    {QLatin1String("libpng read error"), QLatin1String("damaged PNG data")},
    {QLatin1String("libspng read error"), QLatin1String("damaged PNG data")},
    // libspng's refusal of a header libpng's route leaves without words
    {QLatin1String("invalid image width"), QLatin1String("damaged or unreadable PNG data")},
    {QLatin1String("invalid image height"), QLatin1String("damaged or unreadable PNG data")},
};

} // namespace

QString in_own_words(const QString &line)
{
    for (const OwnWords &words : OWN_WORDS)
        if (line.contains(words.library, Qt::CaseInsensitive))
            return words.ours;
    return line;
}

QStringList lines_of(const char *text)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n')))
        if (QString trimmed = line.trimmed(); !trimmed.isEmpty())
            lines.append(trimmed);
    return lines;
}

// The lines of libvips's error text that tell of a failure: all but the
// warnings a decoder read past.
QStringList failures_in(const QStringList &lines)
{
    QStringList failures;
    for (const QString &line : lines) {
        if (std::none_of(std::begin(RECOVERED_JPEG_WARNINGS), std::end(RECOVERED_JPEG_WARNINGS),
                         [&](QLatin1String warning) { return line.startsWith(warning); }))
            failures.append(line);
    }
    return failures;
}

QString vips_error_text(const char *what, const QByteArray &format)
{
    const QStringList lines = lines_of(what);
    const QStringList failures = failures_in(lines);
    vips_error_clear();
    // The failure, not the warnings read past before it. Only warnings are
    // left when libvips stopped libjpeg after a hundred of them: its failure's
    // text is the last one's.
    QStringList said;
    for (const QString &line : failures.isEmpty() ? lines : failures)
        if (const QString words = in_own_words(line); !said.contains(words))
            said.append(words);
    const QString text = said.join(QLatin1String("; "));
    // Some decoders only warn before giving up; still say what was wrong.
    return text.isEmpty() ? QStringLiteral("damaged or unreadable %1 data").arg(QString::fromLatin1(format.toUpper()))
                          : text;
}
