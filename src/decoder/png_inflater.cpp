#include "decoder/png_inflater.h"
#include "decoder/photo_reads.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <unistd.h>
#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The ring holds about this much, and never fewer than a few rows: enough
// that neither thread waits on the other for every row.
constexpr size_t RING_BYTES = 1024 * 1024;
constexpr int LEAST_SLOTS = 8;
// Bytes past the last row that unfiltering may read (not use).
constexpr size_t ROOM_PAST = 8;
// Rows are handed over in steps of about this much, so that the caller
// starts on the first rows while the next ones are inflated.
constexpr size_t STEP_BYTES = 64 * 1024;
// A chunk's length may not reach 2^31 (the PNG standard).
constexpr quint32 LONGEST_CHUNK = 0x7fffffff;

// The file from a given offset on, read in large parts with pread.
class FileParts
{
public:
    FileParts(int fd, qint64 at) : fd(fd), at(at) {}

    // Up to the bytes wanted, from the part in hand (reading the next part
    // when none is left); an empty span at the end of the file or on an error.
    std::pair<const uchar *, size_t> some(size_t wanted)
    {
        if (used == held && !read_part())
            return {nullptr, 0};
        const size_t length = std::min(wanted, held - used);
        const uchar *from = buffer.data() + used;
        used += length;
        return {from, length};
    }

    // Exactly length bytes into to; false when the file ends first.
    bool exactly(uchar *to, size_t length)
    {
        while (length > 0) {
            const auto [from, got] = some(length);
            if (got == 0)
                return false;
            std::memcpy(to, from, got);
            to += got;
            length -= got;
        }
        return true;
    }

private:
    bool read_part()
    {
        for (;;) {
            const ssize_t got = read_photo_at(fd, buffer.data(), buffer.size(), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            at += got;
            held = size_t(got);
            used = 0;
            return true;
        }
    }

    static constexpr size_t PART = 256 * 1024;
    const int fd;
    qint64 at;
    std::vector<uchar> buffer = std::vector<uchar>(PART);
    size_t held = 0, used = 0;
};

// A chunk's header: its length and kind.
struct ChunkHead {
    quint32 length = 0;
    char kind[4] = {};
    bool is(const char *name) const { return std::memcmp(kind, name, 4) == 0; }
};

bool read_head(FileParts &file, ChunkHead &head)
{
    uchar bytes[8];
    if (!file.exactly(bytes, 8))
        return false;
    head.length = qFromBigEndian<quint32>(bytes);
    std::memcpy(head.kind, bytes + 4, 4);
    return head.length <= LONGEST_CHUNK;
}

bool crc_matches(FileParts &file, uLong crc)
{
    uchar bytes[4];
    return file.exactly(bytes, 4) && qFromBigEndian<quint32>(bytes) == quint32(crc);
}

// Reads the rest of a chunk whose header has been read, checking its CRC.
bool skip_chunk(FileParts &file, const ChunkHead &head)
{
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(head.kind), 4);
    size_t left = head.length;
    while (left > 0) {
        const auto [from, got] = file.some(left);
        if (got == 0)
            return false;
        crc = crc32(crc, from, uInt(got));
        left -= got;
    }
    return crc_matches(file, crc);
}

// The image data, the IDAT chunks' contents run together, their CRCs checked.
class ImageData
{
public:
    ImageData(FileParts &file, const ChunkHead &first) : file(file), head(first), left(first.length)
    {
        crc = crc32(0, reinterpret_cast<const Bytef *>(head.kind), 4);
    }

    // The next bytes of the data, counted into their chunk's CRC as they are
    // handed out. Nothing at its end, after which after() is the header of
    // the chunk that follows; nothing too when it is damaged or cut short,
    // and then at_end() is false.
    std::pair<const uchar *, size_t> some()
    {
        while (left == 0) {
            if (ended)
                return {nullptr, 0};
            if (!crc_matches(file, crc) || !read_head(file, head)) {
                broken = ended = true;
                return {nullptr, 0};
            }
            if (!head.is("IDAT")) {
                ended = true;
                return {nullptr, 0};
            }
            left = head.length;
            crc = crc32(0, reinterpret_cast<const Bytef *>(head.kind), 4);
        }
        const auto [from, got] = file.some(left);
        if (got == 0) {
            broken = ended = true;
            return {nullptr, 0};
        }
        crc = crc32(crc, from, uInt(got));
        left -= got;
        return {from, got};
    }

    bool at_end() const { return ended && !broken; }
    const ChunkHead &after() const { return head; }

private:
    FileParts &file;
    ChunkHead head;
    size_t left;
    uLong crc;
    bool ended = false, broken = false;
};

#ifdef __SSE2__
// Filters 1, 3 and 4 (Sub, Average, Paeth) undone for pixels of 3 or 4
// bytes, a pixel at a time with its bytes side by side in 16-bit lanes: the
// pixels of a row depend on each other in turn, so the bytes of one are what
// can be done together. Reads a byte past a 3-byte pixel, which the rows
// leave room for.
template <int FILTER, int BPP>
void unfilter_sse2(uchar *__restrict x, const uchar *__restrict above, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const uchar *from) {
        int bytes;
        std::memcpy(&bytes, from, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    };
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto pick = [](__m128i when, __m128i then, __m128i otherwise) {
        return _mm_or_si128(_mm_and_si128(when, then), _mm_andnot_si128(when, otherwise));
    };
    const __m128i low_bytes = _mm_set1_epi16(0xff);
    __m128i a = zero, c = zero; // the pixel to the left, unfiltered, and the one above it
    for (size_t i = 0; i + BPP <= n; i += BPP) {
        __m128i predicted;
        if constexpr (FILTER == 1) {
            predicted = a;
        } else if constexpr (FILTER == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, load(above + i)), 1);
        } else {
            const __m128i b = load(above + i);
            const __m128i to_a = _mm_sub_epi16(b, c), to_b = _mm_sub_epi16(a, c); // p - a, p - b
            const __m128i pa = abs16(to_a), pb = abs16(to_b), pc = abs16(_mm_add_epi16(to_a, to_b));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            predicted = pick(_mm_cmpeq_epi16(smallest, pa), a, pick(_mm_cmpeq_epi16(smallest, pb), b, c));
            c = b;
        }
        // The low bytes wrap as PNG's sums do.
        a = _mm_and_si128(_mm_add_epi16(load(x + i), predicted), low_bytes);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
        std::memcpy(x + i, &bytes, BPP);
    }
}
#endif

// Undoes a row's filter in place against the row above, for pixels of BPP
// bytes (the compiler then keeps each byte's neighbours in registers); false
// for a filter PNG does not have.
template <int BPP>
bool unfilter_row(int filter, uchar *__restrict x, const uchar *__restrict above, size_t n)
{
    const size_t first = std::min(size_t(BPP), n);
#ifdef __SSE2__
    if constexpr (BPP == 3 || BPP == 4) {
        switch (filter) {
        case 1: unfilter_sse2<1, BPP>(x, above, n); return true;
        case 3: unfilter_sse2<3, BPP>(x, above, n); return true;
        case 4: unfilter_sse2<4, BPP>(x, above, n); return true;
        }
    }
#endif
    switch (filter) {
    case 0:
        break;
    case 1:
        for (size_t i = BPP; i < n; ++i)
            x[i] = uchar(x[i] + x[i - BPP]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            x[i] = uchar(x[i] + above[i]);
        break;
    case 3:
        for (size_t i = 0; i < first; ++i)
            x[i] = uchar(x[i] + (above[i] >> 1));
        for (size_t i = BPP; i < n; ++i)
            x[i] = uchar(x[i] + ((x[i - BPP] + above[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < first; ++i)
            x[i] = uchar(x[i] + above[i]);
        {
            // Each byte's left and upper-left neighbours are carried in
            // registers from the pixel before, rather than read back.
            int left[BPP], upper_left[BPP];
            for (int k = 0; k < BPP && size_t(k) < n; ++k)
                left[k] = x[k], upper_left[k] = above[k];
            for (size_t i = BPP; i + BPP <= n; i += BPP) {
#pragma GCC unroll 8
                for (int k = 0; k < BPP; ++k) {
                    const int a = left[k], b = above[i + k], c = upper_left[k];
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    left[k] = uchar(x[i + k] + predicted);
                    x[i + k] = uchar(left[k]);
                    upper_left[k] = b;
                }
            }
        }
        break;
    default:
        return false;
    }
    return true;
}

} // namespace

InflatedRows::InflatedRows(int fd, qint64 idat, int rows, size_t row_bytes, int pixel_bytes)
    : fd(fd), idat(idat), rows(rows), row_bytes(row_bytes), stride(row_bytes + 1), pixel_bytes(std::max(1, pixel_bytes)),
      ring_rows(std::clamp(int(RING_BYTES / stride), LEAST_SLOTS, std::max(LEAST_SLOTS, rows))),
      ring(size_t(ring_rows) * stride + ROOM_PAST), zero_row(row_bytes + ROOM_PAST)
{
}

InflatedRows::~InflatedRows()
{
    finish();
}

qint64 InflatedRows::first_idat(int fd)
{
    qint64 at = 8;
    for (int chunks = 0; chunks < 100000; ++chunks) {
        uchar head[8];
        if (read_photo_at(fd, head, sizeof head, at) != ssize_t(sizeof head))
            return -1;
        if (std::memcmp(head + 4, "IDAT", 4) == 0)
            return at;
        at += 12 + qint64(qFromBigEndian<quint32>(head));
    }
    return -1;
}

bool InflatedRows::start()
{
    try {
        inflater = std::thread([this] {
            try {
                inflate_all();
            } catch (const std::bad_alloc &) {
                // Out of memory for zlib's or the file's buffer: the photo
                // fails as a damaged one does.
                inflated.store(INT_MAX, std::memory_order_release);
                inflated.notify_one();
            }
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

const uchar *InflatedRows::next()
{
    if (stopped || handed >= rows)
        return nullptr;
    int ready = inflated.load(std::memory_order_acquire);
    while (ready <= handed) {
        inflated.wait(ready, std::memory_order_acquire);
        ready = inflated.load(std::memory_order_acquire);
    }
    if (ready == INT_MAX)
        return nullptr;
    uchar *row = ring.data() + size_t(handed % ring_rows) * stride;
    const uchar *above = handed == 0 ? zero_row.data() : ring.data() + size_t((handed - 1) % ring_rows) * stride + 1;
    if (!unfilter(row, above)) {
        freed.store(INT_MAX, std::memory_order_release);
        freed.notify_one();
        stopped = true;
        return nullptr;
    }
    // The row above is no longer needed: its slot may be filled again.
    if (handed > 0) {
        freed.store(handed, std::memory_order_release);
        freed.notify_one();
    }
    ++handed;
    return row + 1;
}

bool InflatedRows::finish()
{
    if (!inflater.joinable())
        return false;
    const bool all_rows = !stopped && handed == rows;
    freed.store(INT_MAX, std::memory_order_release);
    freed.notify_one();
    inflater.join();
    return all_rows && whole;
}

// Undoes the row's filter in place, against the row above; false for a
// filter PNG does not have.
bool InflatedRows::unfilter(uchar *row, const uchar *above) const
{
    const int filter = row[0];
    uchar *x = row + 1;
    switch (pixel_bytes) {
    case 1: return unfilter_row<1>(filter, x, above, row_bytes);
    case 2: return unfilter_row<2>(filter, x, above, row_bytes);
    case 3: return unfilter_row<3>(filter, x, above, row_bytes);
    case 4: return unfilter_row<4>(filter, x, above, row_bytes);
    case 6: return unfilter_row<6>(filter, x, above, row_bytes);
    case 8: return unfilter_row<8>(filter, x, above, row_bytes);
    }
    return false;
}

// Runs on the inflating thread: fills the ring's slots as the caller frees
// them, then reads the chunks after the image data.
void InflatedRows::inflate_all()
{
    FileParts file(fd, idat);
    ChunkHead first;
    z_stream stream{};
    if (!read_head(file, first) || !first.is("IDAT") || inflateInit(&stream) != Z_OK) {
        inflated.store(INT_MAX, std::memory_order_release);
        inflated.notify_one();
        return;
    }
    ImageData data(file, first);
    // zlib holds the part of the file it was last given until it has taken
    // all of it; only then is the next part read.
    const auto feed = [&] {
        if (stream.avail_in > 0)
            return true;
        const auto [from, got] = data.some();
        stream.next_in = const_cast<Bytef *>(from);
        stream.avail_in = uInt(got);
        return got > 0;
    };
    int done = 0;       // whole rows inflated
    size_t partial = 0; // bytes of the row after them
    int status = Z_OK;
    while (done < rows && status == Z_OK) {
        const int room = freed.load(std::memory_order_acquire);
        if (room == INT_MAX)
            break; // the caller stopped
        // Whole slots free, from the one being filled up to the ring's end.
        const int until = std::min({room + ring_rows, rows, done + (ring_rows - done % ring_rows),
                                    done + std::max(1, int(STEP_BYTES / stride))});
        if (until <= done) {
            freed.wait(room, std::memory_order_acquire);
            continue;
        }
        if (!feed()) {
            status = Z_DATA_ERROR; // the data ended, or is damaged, before the last row
            break;
        }
        const size_t space = size_t(until - done) * stride - partial;
        stream.next_out = ring.data() + size_t(done % ring_rows) * stride + partial;
        stream.avail_out = uInt(space);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR)
            status = Z_OK; // no progress this time; more input or room comes
        partial += space - stream.avail_out;
        const int now = int(partial / stride);
        partial %= stride;
        if (now > 0) {
            done += now;
            inflated.store(done, std::memory_order_release);
            inflated.notify_one();
        }
    }
    bool ok = false;
    if (done == rows) {
        // Nothing more may follow the last row in the stream, which must end
        // with its checksum, nor in the image data after it.
        uchar spare[64];
        while (status == Z_OK && feed()) {
            stream.next_out = spare;
            stream.avail_out = sizeof spare;
            status = inflate(&stream, Z_NO_FLUSH);
            if (stream.avail_out != sizeof spare)
                status = Z_DATA_ERROR;
        }
        if (status == Z_STREAM_END && stream.avail_in == 0 && !feed() && data.at_end()) {
            // Then each chunk up to IEND, checked as it is read.
            ChunkHead head = data.after();
            ok = true;
            while (ok && !head.is("IEND"))
                ok = !head.is("IDAT") && skip_chunk(file, head) && read_head(file, head);
            ok = ok && skip_chunk(file, head);
        }
    } else {
        inflated.store(INT_MAX, std::memory_order_release);
        inflated.notify_one();
    }
    inflateEnd(&stream);
    whole = ok;
}
