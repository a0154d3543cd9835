#pragma once
// The folder that make_bad_photos.py fills, and what the program should do
// with each thing in it: show it, or refuse it with one clear line.

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

struct BadPhoto {
    const char *what; // the test row's name
    QByteArray name;  // the file system's bytes
    QString printed;  // the name as the program's one line writes it
    QSize size;       // shown: the photo's own size; empty when refused
    QColor left;      // shown: the colour a quarter of the way across
    QColor right;     // shown: the colour three quarters of the way across
    QString error;    // refused: the start of the error text after the path

    bool shown() const { return !size.isEmpty(); }
};

inline const QString NOT_A_PHOTO = QStringLiteral("not a JPEG, PNG, BMP or WebP picture");

inline BadPhoto shown(const char *what, const char *name, QSize size, QColor left, QColor right = QColor())
{
    return {what, name, QString::fromUtf8(name), size, left, right.isValid() ? right : left, QString()};
}

inline BadPhoto refused(const char *what, const char *name, const QString &error)
{
    return {what, name, QString::fromUtf8(name), QSize(), QColor(), QColor(), error};
}

// In the folder's order, which is the order of the names' bytes.
inline QList<BadPhoto> bad_photo_table()
{
    // Root reads a file whatever its mode bits say, so as root the mode-000
    // photo is simply shown; anyone else gets the system's refusal.
    BadPhoto mode_000 = ::geteuid() == 0
        ? shown("mode 000 photo, readable as root", "31-mode-000.jpg", {70, 70}, {200, 120, 40})
        : refused("mode 000 photo, unreadable", "31-mode-000.jpg", QStringLiteral("[Errno 13] Permission denied"));

    BadPhoto latin1 = shown("good JPEG whose name is Latin-1, not UTF-8", "36-latin1-\xe9t\xe9.jpg", {80, 120},
                            {40, 200, 200});
    latin1.printed = QStringLiteral("36-latin1-\uFFFDt\uFFFD.jpg");
    BadPhoto broken_name = refused("text file whose name is broken UTF-8", "37-broken-\xc3\x28.jpg", NOT_A_PHOTO);
    broken_name.printed = QStringLiteral("37-broken-\uFFFD(.jpg");
    BadPhoto line_break = refused("text file with a line break in its name", "38-line\nbreak.jpg", NOT_A_PHOTO);
    line_break.printed = QStringLiteral("38-line\\x0abreak.jpg");

    const QString png_read_error = QStringLiteral("damaged PNG data");
    return {
        shown("good JPEG", "00-good.jpg", {120, 80}, {200, 40, 40}),
        shown("good PNG", "01-good.png", {100, 90}, {40, 200, 40}),
        refused("zero-byte .jpg", "02-empty.jpg", NOT_A_PHOTO),
        refused("JPEG cut at half its length", "03-cut-in-half.jpg", QStringLiteral("JPEG data cut short: the file ends before the photo")),
        refused("PNG with a broken IDAT checksum", "04-bad-crc.png", QStringLiteral("PNG data fails its checksum")),
        refused("PNG whose IDAT data stops short", "05-truncated-idat.png", png_read_error),
        refused("PNG whose header says zero width", "06-zero-width.png", QStringLiteral("damaged or unreadable PNG data")),
        refused("BMP with a bogus info header size", "07-bogus-header.bmp", QStringLiteral("cannot decode BMP: ")),
        refused("400x300 PNG of noise cut in half", "08-noise-cut-in-half.png", png_read_error),
        // Every block after the cut stands four blocks early, as libjpeg reads
        // it; the halves stay where they were, give or take those blocks.
        shown("JPEG whose restart segment ends early, the four markers after it lost", "09-segment-lost.jpg",
              {320, 160}, {230, 120, 30}, {40, 90, 200}),
        shown("good BMP", "10-good.bmp", {110, 70}, {40, 40, 200}),
        refused("text file named .jpg", "11-text.jpg", NOT_A_PHOTO),
        refused("SVG named .jpg", "12-drawing.jpg", NOT_A_PHOTO),
        refused("PDF named .jpg", "13-document.jpg", NOT_A_PHOTO),
        refused("PostScript named .jpg", "14-postscript.jpg", NOT_A_PHOTO),
        refused("GIF named .png", "15-gif.png", NOT_A_PHOTO),
        refused("TIFF named .png", "16-tiff.png", NOT_A_PHOTO),
        refused("PNG header of 100,000 x 100,000 pixels", "17-huge-header.png",
                QStringLiteral("image too large: 100000 x 100000 pixels (limit 250 megapixels)")),
        // A JPEG's size fields stop at 65,535; this is the largest libjpeg takes.
        refused("JPEG header of 65,500 x 65,500 pixels", "18-huge-header.jpg",
                QStringLiteral("image too large: 65500 x 65500 pixels (limit 250 megapixels)")),
        refused("BMP header of 100,000 x 100,000 pixels", "19-huge-header.bmp",
                QStringLiteral("image too large: 100000 x 100000 pixels (limit 250 megapixels)")),
        shown("good WebP", "20-good.webp", {130, 60}, {200, 200, 40}),
        // Solid CMYK red through libvips's press profile: the sRGB red printers give.
        shown("CMYK JPEG", "21-cmyk.jpg", {70, 110}, {236, 33, 40}),
        shown("16-bit RGB PNG, shown by its high bytes", "22-16-bit.png", {80, 50}, {200, 40, 100}),
        shown("grey PNG", "23-grey.png", {60, 100}, {100, 100, 100}),
        // Alpha is dropped, not blended: the transparent half shows its stored colour.
        shown("palette PNG with a transparent colour", "24-palette-transparent.png", {100, 60}, {10, 120, 220},
              {250, 130, 0}),
        shown("half-transparent RGBA WebP", "25-rgba.webp", {90, 50}, {30, 160, 90}),
        shown("animated WebP, first frame", "26-animated.webp", {140, 100}, {20, 180, 20}),
        // Stored 150 x 100, red above blue; upright, the blue half is on the left.
        shown("JPEG with EXIF orientation 6, shown upright", "27-orientation-6.jpg", {100, 150}, {30, 30, 220},
              {220, 30, 30}),
        refused("folder named .png", "30-folder.png", QStringLiteral("[Errno 21] Is a directory")),
        mode_000,
        refused("FIFO named .jpg", "32-fifo.jpg", QStringLiteral("not a regular file")),
        refused("dangling symbolic link", "33-dangling-link.jpg", QStringLiteral("[Errno 2] No such file or directory")),
        refused("symbolic link to itself", "34-link-loop.jpg",
                QStringLiteral("[Errno 40] Too many levels of symbolic links")),
        refused("symbolic link to /dev/zero", "35-device.jpg", QStringLiteral("not a regular file")),
        latin1,
        broken_name,
        line_break,
        shown("1600x1200 JPEG", "40-large.jpg", {1600, 1200}, {250, 250, 250}, {10, 10, 10}),
        shown("JPEG named .bmp", "41-jpeg-named.bmp", {90, 140}, {120, 60, 160}),
        // Any BMP but a plain 24-bit one goes whole through Qt's reader, which
        // holds at most 128 MB: the refusal should say why.
        refused("36-megapixel run-length BMP, beyond Qt's reader", "45-36-megapixel.bmp",
                QStringLiteral("image too large: 7360 x 4912 pixels")),
        // Few pixels, but scaling time grows with the rows: these would hold the window for many seconds.
        refused("31 KB PNG of 5 x 1,000,000 pixels", "46-tall-strip.png",
                QStringLiteral("image too large: 5 x 1000000 pixels")),
        refused("102-byte BMP of 5 x 4,975,107 pixels", "47-tall-strip.bmp",
                QStringLiteral("image too large: 5 x 4975107 pixels")),
        refused("WebP cut short", "50-cut-short.webp", QStringLiteral("webp: unable to parse image")),
    };
}

// Every entry of a folder, as the file system's bytes, in byte order.
inline QList<QByteArray> folder_entries(const QByteArray &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (dirent *entry = ::readdir(dir)) {
            QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes path and everything below it without following links. Qt's own
// removal goes through QString and cannot name a file whose name is not UTF-8.
inline void remove_tree(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        for (const QByteArray &name : folder_entries(path))
            remove_tree(path + '/' + name);
        ::rmdir(path.constData());
    } else {
        ::unlink(path.constData());
    }
}

// Fills folder with the corpus; returns what went wrong, or an empty text.
inline QString make_bad_photo_folder(const QString &folder)
{
    QProcess script;
    script.start(QStringLiteral(BAD_PHOTOS_SCRIPT), {folder});
    if (!script.waitForFinished(60'000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QStringLiteral("make_bad_photos.py failed (it needs python3, python3-pil and cjpeg): ")
               + script.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(script.readAllStandardError());
    return {};
}

inline bool colour_near(QColor actual, QColor expected, int tolerance = 16)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
           && std::abs(actual.green() - expected.green()) <= tolerance
           && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

inline QString colour_text(QColor c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
