#pragma once
// Small fixtures shared by the tests: photos made on the spot, a settings
// file beside them, and a capture of what the program prints.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

// A photo-like picture: smooth gradients with some detail, so that scaling
// errors show and JPEG has something real to encode.
inline QImage test_picture(int w, int h, QColor tint = Qt::red)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar *row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uchar((tint.red() * x / std::max(1, w - 1) + (x * y) % 7) & 0xff);
            row[3 * x + 1] = uchar((255 * y / std::max(1, h - 1)) & 0xff);
            row[3 * x + 2] = uchar((tint.blue() + x + y) & 0xff);
        }
    }
    return img;
}

inline QImage solid_picture(int w, int h, QColor colour)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(colour);
    return img;
}

// Writes an image in the format of the path's ending (jpg, png, bmp; webp via cwebp).
inline bool save_picture(const QImage &img, const QString &path)
{
    if (path.endsWith(QLatin1String(".webp"), Qt::CaseInsensitive)) {
        QString png = path + QStringLiteral(".src.png");
        if (!img.save(png, "PNG"))
            return false;
        QString cmd = QStringLiteral("cwebp -quiet -q 95 '%1' -o '%2'").arg(png, path);
        bool ok = std::system(cmd.toLocal8Bit().constData()) == 0;
        QFile::remove(png);
        return ok;
    }
    QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray format = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? "JPEG"
                        : suffix == QLatin1String("bmp")                                   ? "BMP"
                                                                                            : "PNG";
    return img.save(path, format.constData(), format == "JPEG" ? 95 : -1);
}

#ifdef SEBOM_DECODER
// The program and its decoder process, copied into a folder of their own as
// an unpacked copy would lie (the program keeps its settings beside itself).
inline bool copy_program(const QString &binary, const QString &folder)
{
    // The folder dialog's program is built beside the decoder.
    const QString dialog = QFileInfo(QStringLiteral(SEBOM_DECODER)).dir().filePath(QStringLiteral("sebom_folder_dialog"));
    return QFile::copy(binary, QDir(folder).filePath(QStringLiteral("sebom_photo_frame")))
           && QFile::copy(QStringLiteral(SEBOM_DECODER), QDir(folder).filePath(QStringLiteral("sebom_photo_decoder")))
           && QFile::copy(dialog, QDir(folder).filePath(QStringLiteral("sebom_folder_dialog")));
}
#endif

inline void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

inline QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Captures what is written to standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file.open();
        saved = ::dup(1);
        ::dup2(file.handle(), 1);
    }
    ~StdoutCapture() { release(); }
    QString text()
    {
        release();
        QFile f(file.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    QStringList lines() { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    void release()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};
