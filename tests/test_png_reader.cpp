// The decoder's own PNG reader: every kind of PNG shows as libvips showed
// it, damage is refused in our words, the inflating thread hands over the
// PNG's rows exactly, and every filter is undone to the bytes it was made from.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/loaders/photo_decoder.h"
#include "decoder/image/photo_geometry.h"
#include "decoder/loaders/png_inflater.h"
#include "decoder/loaders/png_unfilter.h"
#include "photo_likeness.h"
#include "support.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>
#include <zlib.h>

class TestPngReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void png_kinds_data();
    void png_kinds();
    void damaged_png_data();
    void damaged_png();
    void inflated_rows_data();
    void inflated_rows();
    void unfiltered_rows_data();
    void unfiltered_rows();

private:
    QTemporaryDir dir;
};

void TestPngReader::initTestCase()
{
    init_photo_decoder("test_png_reader");
    QVERIFY(dir.isValid());
}

using vips::VImage;

static QByteArray big_endian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// libvips's own Lanczos over the whole photo, in 8-bit RGB, to the size our
// render has: what the decoder showed before it read PNGs itself.
static QImage libvips_render(const QString &path, QSize box, bool fill)
{
    VImage image = VImage::new_from_file(QFile::encodeName(path).constData());
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    image = image.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR);
    const QSize photo(image.width(), image.height());
    QSize out = fit_size(photo, box);
    if (fill) {
        const QRect crop = centred_crop(photo, box);
        image = image.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
        out = box;
    }
    image = image.resize(double(out.width()) / image.width(),
                         VImage::option()->set("vscale", double(out.height()) / image.height())->set("kernel", VIPS_KERNEL_LANCZOS3));
    image = image.extract_area(0, 0, std::min(out.width(), image.width()), std::min(out.height(), image.height()))
                .embed(0, 0, out.width(), out.height(), VImage::option()->set("extend", VIPS_EXTEND_COPY));
    size_t size = 0;
    void *pixels = image.write_to_memory(&size);
    QImage rgb(static_cast<uchar *>(pixels), out.width(), out.height(), out.width() * 3, QImage::Format_RGB888, g_free,
               pixels);
    return rgb;
}

// A PNG chunk, its checksum and all.
static QByteArray png_chunk(const QByteArray &kind, const QByteArray &data)
{
    const QByteArray body = kind + data;
    const auto crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return big_endian(quint32(data.size())) + body + big_endian(crc);
}

// photo_like's picture of the given size as a PNG of one kind, written by libvips.
static QByteArray png_of_kind(const QString &kind, QSize size)
{
    const QImage picture = photo_like(size.width(), size.height());
    QByteArray packed;
    for (int y = 0; y < picture.height(); ++y)
        packed.append(reinterpret_cast<const char *>(picture.constScanLine(y)), qsizetype(picture.width()) * 3);
    VImage rgb = VImage::new_from_memory(packed.data(), size_t(packed.size()), size.width(), size.height(), 3,
                                         VIPS_FORMAT_UCHAR)
                     .copy_memory();
    // Alpha that runs from clear to opaque across the photo, where it must leave the colours alone.
    VImage alpha = VImage::xyz(size.width(), size.height()).extract_band(0).linear(255.0 / size.width(), 0).cast(VIPS_FORMAT_UCHAR);
    VImage grey = rgb.colourspace(VIPS_INTERPRETATION_B_W);
    auto options = VImage::option();
    VImage image = rgb;
    if (kind == "RGB with alpha")
        image = rgb.bandjoin(alpha);
    else if (kind == "RGB, 16 bits")
        image = rgb.colourspace(VIPS_INTERPRETATION_RGB16);
    else if (kind == "RGB with alpha, 16 bits")
        image = rgb.colourspace(VIPS_INTERPRETATION_RGB16)
                    .bandjoin(alpha.cast(VIPS_FORMAT_USHORT).linear(257.0, 0).cast(VIPS_FORMAT_USHORT));
    else if (kind == "grey")
        image = grey;
    else if (kind == "grey with alpha")
        image = grey.bandjoin(alpha);
    else if (kind == "grey, 16 bits")
        image = grey.colourspace(VIPS_INTERPRETATION_GREY16);
    else if (kind == "grey, 2 bits")
        image = grey, options = options->set("bitdepth", 2);
    else if (kind == "palette with transparent colours")
        image = rgb.bandjoin(alpha), options = options->set("palette", true);
    else if (kind == "interlaced")
        options = options->set("interlace", true);
    void *data = nullptr;
    size_t length = 0;
    image.write_to_buffer(".png", &data, &length, options);
    QByteArray png(static_cast<const char *>(data), qsizetype(length));
    g_free(data);
    if (kind == "gamma 1.0 and chromaticities") {
        const QByteArray chromaticities = big_endian(31270) + big_endian(32900) + big_endian(64000) + big_endian(33000)
                                          + big_endian(30000) + big_endian(60000) + big_endian(15000) + big_endian(6000);
        png.insert(33, png_chunk("gAMA", big_endian(100000)) + png_chunk("cHRM", chromaticities));
    }
    return png;
}

// Every kind of PNG shows what libvips showed of it, whether the decoder's
// own reader shrank its rows as they came or libvips read it: an odd size,
// so that the shrink's blocks end mid-pixel, in fit and in fill.
void TestPngReader::png_kinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<double>("least_db");
    QTest::addColumn<QSize>("box");
    const struct {
        const char *kind;
        double least_db;
    } kinds[] = {{"RGB", 40}, {"RGB with alpha", 40}, {"RGB, 16 bits", 40}, {"RGB with alpha, 16 bits", 40},
                 {"grey", 40}, {"grey with alpha", 40}, {"grey, 16 bits", 40},
                 // Four levels of grey make hard steps everywhere, where a box
                 // average before the Lanczos pass differs most from Lanczos
                 // alone; levels widened wrongly would give under 10 dB.
                 {"grey, 2 bits", 33},
                 {"palette with transparent colours", 40}, {"interlaced", 40}, {"gamma 1.0 and chromaticities", 40}};
    for (const auto &k : kinds) {
        QTest::addRow("%s, fit", k.kind) << QString::fromLatin1(k.kind) << false << k.least_db << QSize(120, 90);
        QTest::addRow("%s, fill", k.kind) << QString::fromLatin1(k.kind) << true << k.least_db << QSize(120, 90);
    }
    // Less than twice the box: no box average, the Lanczos pass alone.
    for (const char *kind : {"RGB", "RGB with alpha", "RGB, 16 bits", "RGB with alpha, 16 bits", "grey, 2 bits"}) {
        QTest::addRow("%s, fit, unshrunk", kind) << QString::fromLatin1(kind) << false << 50.0 << QSize(700, 500);
        QTest::addRow("%s, fill, unshrunk", kind) << QString::fromLatin1(kind) << true << 50.0 << QSize(700, 500);
    }
}

void TestPngReader::png_kinds()
{
    QFETCH(QString, kind);
    QFETCH(bool, fill);
    QFETCH(double, least_db);
    QFETCH(QSize, box);
    const QString path = dir.filePath(QStringLiteral("kind-%1.png").arg(kind));
    if (!QFile::exists(path))
        write_file(path, png_of_kind(kind, {997, 601}));
    RenderedPhoto ours = render_photo(QFile::encodeName(path), box, fill ? ScaleMode::Fill : ScaleMode::Fit);
    QCOMPARE(ours.error, QString());
    const QImage reference = libvips_render(path, box, fill);
    QCOMPARE(ours.image.size(), reference.size());
    const double db = psnr(ours.image, reference);
    qInfo("%s: %.1f dB", qPrintable(kind), db);
    QVERIFY2(db >= least_db, qPrintable(QStringLiteral("%1 dB against libvips's Lanczos over the whole photo").arg(db)));
}

// How rebuilt_png changes a PNG's image data.
struct Rebuild {
    int chunk = 0;             // split into IDAT chunks of this many bytes (0: one chunk)
    bool empty_between = false; // with an empty IDAT chunk after each
    bool every_filter = false; // rows filtered in turn with each of PNG's five filters
    int last_filter = -1;      // the last row's filter byte
    int rows_short = 0;        // rows left out of the stream
    QByteArray after_stream{}; // bytes after the stream, inside the image data
    bool bad_idat_crc = false; // the first IDAT chunk's CRC wrong
    bool bad_end_crc = false;  // a chunk after the image data with a wrong CRC
};
Q_DECLARE_METATYPE(Rebuild)

// The PNG with its image data inflated, changed and written again.
static QByteArray rebuilt_png(const QByteArray &png, const Rebuild &how)
{
    QByteArray before, data, after;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray kind = png.mid(at + 4, 4);
        if (kind == "IDAT")
            data += png.mid(at + 8, length);
        else if (kind != "IEND")
            (data.isEmpty() ? before : after) += png.mid(at, length + 12);
        at += length + 12;
    }
    const int width = int(qFromBigEndian<quint32>(png.constData() + 16));
    const int height = int(qFromBigEndian<quint32>(png.constData() + 20));
    const int depth = png[24], kind = png[25];
    const int samples = kind == 2 ? 3 : kind == 6 ? 4 : kind == 4 ? 2 : 1;
    const qsizetype stride = 1 + qsizetype(width) * samples * depth / 8;
    QByteArray raw(stride * height, '\0');
    uLongf raw_length = uLongf(raw.size());
    if (uncompress(reinterpret_cast<Bytef *>(raw.data()), &raw_length, reinterpret_cast<const Bytef *>(data.constData()),
                   uLong(data.size())) != Z_OK || qsizetype(raw_length) != raw.size())
        qFatal("could not inflate the test PNG");
    if (how.every_filter) {
        // Row y gets filter y % 5, worked out from the pixels of libvips's
        // unfiltered rows.
        const QByteArray plain = raw;
        const int step = std::max(1, samples * depth / 8);
        for (int y = 0; y < height; ++y) {
            const auto *row = reinterpret_cast<const uchar *>(plain.constData() + y * stride + 1);
            const auto *above = y > 0 ? row - stride : nullptr;
            if (plain[y * stride] != 0)
                qFatal("libvips filtered a row of the test PNG");
            raw[y * stride] = char(y % 5);
            for (qsizetype i = 0; i < stride - 1; ++i) {
                const int a = i >= step ? row[i - step] : 0, b = above ? above[i] : 0;
                const int c = above && i >= step ? above[i - step] : 0;
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                const int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
                raw[y * stride + 1 + i] = char(row[i] - predicted[y % 5]);
            }
        }
    }
    if (how.last_filter >= 0)
        raw[raw.size() - stride] = char(how.last_filter);
    raw.chop(stride * how.rows_short);
    QByteArray packed(qsizetype(compressBound(uLong(raw.size()))), '\0');
    uLongf packed_length = uLongf(packed.size());
    compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_length, reinterpret_cast<const Bytef *>(raw.constData()),
              uLong(raw.size()), 6);
    packed.resize(qsizetype(packed_length));
    packed += how.after_stream;
    QByteArray out = png.left(8) + before;
    const qsizetype part = how.chunk > 0 ? how.chunk : packed.size();
    for (qsizetype at = 0; at < packed.size(); at += part) {
        QByteArray chunk = png_chunk("IDAT", packed.mid(at, part));
        if (how.bad_idat_crc && at == 0)
            chunk[chunk.size() - 1] = char(chunk[chunk.size() - 1] ^ 1);
        out += chunk;
        if (how.empty_between)
            out += png_chunk("IDAT", {});
    }
    QByteArray text = png_chunk("tEXt", QByteArray("Comment\0after the pixels", 25));
    if (how.bad_end_crc)
        text[text.size() - 1] = char(text[text.size() - 1] ^ 1);
    return out + after + text + png_chunk("IEND", {});
}

// A PNG damaged where the reader has shrunk most of its rows already is
// refused all the same, in our own words whichever library libvips reads PNG
// with, and shows nothing: image data whose checksum fails too, though libspng
// would show it; one that only lacks its end chunk shows.
void TestPngReader::damaged_png_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::newRow("cut inside its last rows") << "cut" << "damaged PNG data";
    QTest::newRow("a byte of its last rows changed, failing its checksum") << "changed"
                                                                          << "PNG data fails its checksum";
    QTest::newRow("a filter PNG does not have, its checksums right") << "filter" << "damaged PNG data";
    QTest::newRow("no end chunk") << "no end" << "";
}

void TestPngReader::damaged_png()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    QByteArray png = png_of_kind(QStringLiteral("RGB"), {301, 203});
    const qsizetype end = png.lastIndexOf("IEND") - 4;
    if (damage == "filter")
        png = rebuilt_png(png, {.last_filter = 5});
    else if (damage == "cut")
        png.truncate(end - 200);
    else if (damage == "changed")
        png[end - 200] = char(png[end - 200] ^ 0x55);
    else
        png.truncate(end);
    const QString path = dir.filePath(QStringLiteral("damaged-%1.png").arg(damage));
    write_file(path, png);
    RenderedPhoto out = render_photo(QFile::encodeName(path), {120, 90}, ScaleMode::Fit);
    QCOMPARE(out.error, error);
    QCOMPARE(out.image.isNull(), !error.isEmpty());
}

// The rows the inflating thread hands over are the PNG's pixels exactly,
// however its image data is cut into chunks and wherever the ring wraps;
// any damage libspng would refuse stops them, or fails the end.
void TestPngReader::inflated_rows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Rebuild>("how");
    QTest::addColumn<bool>("all_rows");
    QTest::addColumn<bool>("whole");
    QTest::newRow("one chunk") << "RGB with alpha" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("16 bits, chunks of 1000 bytes with empty ones between")
        << "RGB, 16 bits" << Rebuild{.chunk = 1000, .empty_between = true, .every_filter = true} << true << true;
    QTest::newRow("RGB with alpha, 16 bits") << "RGB with alpha, 16 bits" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("grey with alpha, chunks of 7 bytes")
        << "grey with alpha" << Rebuild{.chunk = 7, .every_filter = true} << true << true;
    QTest::newRow("grey") << "grey" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("RGB") << "RGB" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("a filter PNG does not have") << "RGB" << Rebuild{.last_filter = 5} << false << false;
    QTest::newRow("a row short") << "RGB" << Rebuild{.rows_short = 1} << false << false;
    QTest::newRow("the first image data chunk's CRC wrong") << "RGB" << Rebuild{.chunk = 5000, .bad_idat_crc = true} << false << false;
    QTest::newRow("bytes after the stream") << "RGB" << Rebuild{.after_stream = "more"} << true << false;
    QTest::newRow("a chunk after the pixels with its CRC wrong") << "RGB" << Rebuild{.bad_end_crc = true} << true << false;
}

void TestPngReader::inflated_rows()
{
    QFETCH(QString, kind);
    QFETCH(Rebuild, how);
    QFETCH(bool, all_rows);
    QFETCH(bool, whole);
    const QByteArray written = png_of_kind(kind, {997, 601});
    const QString reference_path = dir.filePath(QStringLiteral("inflated-%1.png").arg(kind));
    write_file(reference_path, written);
    const QString path = dir.filePath(QStringLiteral("inflated-%1.png").arg(QTest::currentDataTag()));
    write_file(path, rebuilt_png(written, how));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    const int width = int(qFromBigEndian<quint32>(png.constData() + 16));
    const int height = int(qFromBigEndian<quint32>(png.constData() + 20));
    const int pixel_bytes = (png[25] == 2 ? 3 : png[25] == 6 ? 4 : png[25] == 4 ? 2 : 1) * png[24] / 8;
    const size_t row_bytes = size_t(width) * size_t(pixel_bytes);
    // The pixels as libspng (inside libvips) hands them over, for a whole file.
    QByteArray expected;
    if (all_rows) {
        VImage image = VImage::new_from_file(QFile::encodeName(reference_path).constData());
        size_t length = 0;
        void *pixels = image.write_to_memory(&length);
        expected = QByteArray(static_cast<const char *>(pixels), qsizetype(length));
        g_free(pixels);
        if (png[24] == 16)
            for (qsizetype i = 0; i + 1 < expected.size(); i += 2)
                std::swap(expected[i], expected[i + 1]);
        QCOMPARE(size_t(expected.size()), row_bytes * size_t(height));
    }
    InflatedRows rows(file.handle(), png.indexOf("IDAT") - 4, height, row_bytes, pixel_bytes);
    QVERIFY(rows.start());
    int handed = 0;
    while (const uchar *row = rows.next()) {
        if (all_rows && std::memcmp(row, expected.constData() + size_t(handed) * row_bytes, row_bytes) != 0)
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(handed)));
        ++handed;
    }
    QCOMPARE(handed == height, all_rows);
    QCOMPARE(rows.finish(), whole);
}

// Every filter undone in plain C++ gives the bytes the filter was made from,
// for every size of pixel, and so does the way the decoder takes for it
// (tests/test_png_unfilter.cpp checks the vector code wherever it runs).
void TestPngReader::unfiltered_rows_data()
{
    QTest::addColumn<int>("pixel_bytes");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("pixels");
    const char *names[] = {"None", "Sub", "Up", "Average", "Paeth"};
    for (int bytes : {1, 2, 3, 4, 6, 8})
        for (int filter = 0; filter < 5; ++filter)
            for (int pixels : {1, 2, 37})
                QTest::addRow("%d-byte pixels, %s, %d pixels", bytes, names[filter], pixels) << bytes << filter << pixels;
}

enum class UnfilterCode { Plain, AsRun };

template <int BPP>
static bool unfilter_with(UnfilterCode code, int filter, uchar *row, const uchar *above, size_t n)
{
    return code == UnfilterCode::Plain ? unfilter_plain<BPP>(filter, row, above, n)
                                       : unfilter_row<BPP>(filter, row, above, n);
}

static bool unfiltered(UnfilterCode code, int pixel_bytes, int filter, uchar *row, const uchar *above, size_t n)
{
    switch (pixel_bytes) {
    case 1: return unfilter_with<1>(code, filter, row, above, n);
    case 2: return unfilter_with<2>(code, filter, row, above, n);
    case 3: return unfilter_with<3>(code, filter, row, above, n);
    case 4: return unfilter_with<4>(code, filter, row, above, n);
    case 6: return unfilter_with<6>(code, filter, row, above, n);
    case 8: return unfilter_with<8>(code, filter, row, above, n);
    }
    return false;
}

void TestPngReader::unfiltered_rows()
{
    QFETCH(int, pixel_bytes);
    QFETCH(int, filter);
    QFETCH(int, pixels);
    const size_t n = size_t(pixels) * size_t(pixel_bytes), step = size_t(pixel_bytes);
    // Bytes that reach every branch of the predictors, Paeth's ties among
    // them: random ones, then runs of equal ones.
    std::vector<uchar> wanted(n), above(n + UNFILTER_ROOM_PAST);
    quint32 seed = quint32(pixel_bytes * 131 + filter * 17 + pixels);
    const auto next_byte = [&] {
        seed = seed * 1664525u + 1013904223u;
        return uchar(seed >> 24);
    };
    for (size_t i = 0; i < n; ++i) {
        wanted[i] = i < n / 2 ? next_byte() : uchar(200);
        above[i] = i < n / 2 ? next_byte() : uchar(i % 3 ? 200 : 0);
    }
    // The row filtered as a PNG writer would.
    std::vector<uchar> filtered(n + UNFILTER_ROOM_PAST);
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= step ? wanted[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
        filtered[i] = uchar(wanted[i] - predicted[filter]);
    }
    for (UnfilterCode code : {UnfilterCode::Plain, UnfilterCode::AsRun}) {
        std::vector<uchar> row = filtered;
        QVERIFY(unfiltered(code, pixel_bytes, filter, row.data(), above.data(), n));
        QVERIFY2(std::equal(wanted.begin(), wanted.end(), row.begin()),
                 code == UnfilterCode::Plain ? "plain C++" : "as this machine runs it");
    }
    // A filter PNG does not have is refused.
    std::vector<uchar> row = filtered;
    QVERIFY(!unfiltered(UnfilterCode::Plain, pixel_bytes, 5, row.data(), above.data(), n));
}

QTEST_GUILESS_MAIN(TestPngReader)
#include "test_png_reader.moc"
