#include "decoder/loaders/png_inflater.h"
#include "decoder/loaders/file_parts.h"
#include "decoder/loaders/png_unfilter.h"
#include "decoder/loaders/photo_reads.h"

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

namespace {

// The ring holds about this much, and never fewer than a few rows: enough
// that neither thread waits on the other for every row.
constexpr size_t RING_BYTES = 1024 * 1024;
constexpr int LEAST_SLOTS = 8;
// Rows are handed over in steps of about this much, so that the caller
// starts on the first rows while the next ones are inflated.
constexpr size_t STEP_BYTES = 64 * 1024;
// A chunk's length may not reach 2^31 (the PNG standard).
constexpr quint32 LONGEST_CHUNK = 0x7fffffff;

// A chunk's header: its length and kind.
struct ChunkHead {
    quint32 length = 0;
    char kind[4] = {};
    bool is(const char *name) const { return std::memcmp(kind, name, 4) == 0; }
};

// The header stored in bytes; false when its length is beyond the standard's.
bool parse_head(const uchar (&bytes)[8], ChunkHead &head)
{
    head.length = qFromBigEndian<quint32>(bytes);
    std::memcpy(head.kind, bytes + 4, 4);
    return head.length <= LONGEST_CHUNK;
}

bool read_head(FileParts &file, ChunkHead &head)
{
    uchar bytes[8];
    return file.exactly(bytes, 8) && parse_head(bytes, head);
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

} // namespace

InflatedRows::InflatedRows(int fd, qint64 idat, int rows, size_t row_bytes, int pixel_bytes)
    : fd(fd), idat(idat), rows(rows), row_bytes(row_bytes), stride(row_bytes + 1), pixel_bytes(std::max(1, pixel_bytes)),
      ring_rows(std::clamp(int(RING_BYTES / stride), LEAST_SLOTS, std::max(LEAST_SLOTS, rows))),
      ring(size_t(ring_rows) * stride + UNFILTER_ROOM_PAST), zero_row(row_bytes + UNFILTER_ROOM_PAST)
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
        uchar bytes[8];
        ChunkHead head;
        if (read_photo_at(fd, bytes, sizeof bytes, at) != ssize_t(sizeof bytes))
            return -1;
        const bool standard = parse_head(bytes, head);
        if (head.is("IDAT"))
            return at;
        if (!standard)
            return -1;
        at += 12 + qint64(head.length);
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
