/*
 * Follows a PNG's layout through bytes that come in pieces of any size: the stage, the held bytes
 * and the running CRC carry over from one piece to the next. read drops what was walked before and
 * gives the rest to walk, while finish_chunk fetches from the file what the last chunk still
 * lacks. Once broken is set, walking ends and the verdict stands.
 */
#include "decoder/loaders/png_checksums.h"
#include "decoder/loaders/photo_reads.h"

#include <algorithm>
#include <zlib.h>

namespace {

constexpr size_t SIGNATURE = 8, HEADER = 8, CHECKSUM = 4;

quint32 big_endian(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

} // namespace

void PngChecksums::read(qint64 at, const uchar *bytes, size_t length)
{
    if (stopped || at + qint64(length) <= walked)
        return;
    if (at > walked) {
        stopped = true;
        return;
    }
    // With walked at 100, a read of 50 bytes at 80 skips 20, walks 30 and leaves walked at 130.
    const size_t known = size_t(walked - at);
    walk(bytes + known, length - known);
    walked = at + qint64(length);
}

void PngChecksums::finish_chunk(int fd)
{
    uchar part[READ_PART];
    while (!stopped && !broken && (stage == Stage::Data || stage == Stage::Checksum)) {
        // Only as far as the end of this chunk's checksum.
        const quint64 left = stage == Stage::Data ? data_left + CHECKSUM : CHECKSUM - have;
        // With 40000 data bytes left, 40004 are wanted, read as 32768 and then 7236.
        const ssize_t got = read_photo_at(fd, part, size_t(std::min<quint64>(left, sizeof part)), walked);
        if (got <= 0)
            return;
        walk(part, size_t(got));
        walked += qint64(got);
    }
}

void PngChecksums::walk(const uchar *bytes, size_t length)
{
    while (length > 0 && !broken) {
        // Fills held with the part of a fixed-size field in these bytes.
        const auto fill = [&](size_t size) {
            // A header cut after 3 bytes leaves have at 3, and the next piece gives the other 5.
            const size_t take = std::min(size - have, length);
            std::copy(bytes, bytes + take, held + have);
            have += take;
            bytes += take;
            length -= take;
            return have == size;
        };
        switch (stage) {
        case Stage::Signature:
            if (fill(SIGNATURE)) {
                have = 0;
                stage = Stage::Header;
            }
            break;
        case Stage::Header:
            if (fill(HEADER)) {
                have = 0;
                data_left = big_endian(held);
                // A chunk whose kind starts in upper case is critical.
                critical = (held[4] & 0x20) == 0;
                // The CRC covers the kind and the data but not the length.
                crc = crc32(0, held + 4, 4);
                stage = Stage::Data;
            }
            break;
        case Stage::Data: {
            // An empty chunk takes nothing here and goes straight on to its checksum.
            const size_t take = size_t(std::min<quint64>(data_left, length));
            crc = crc32(crc, bytes, uInt(take));
            bytes += take;
            length -= take;
            data_left -= take;
            if (data_left == 0)
                stage = Stage::Checksum;
            break;
        }
        case Stage::Checksum:
            if (fill(CHECKSUM)) {
                have = 0;
                broken = critical && big_endian(held) != quint32(crc);
                stage = Stage::Header;
            }
            break;
        }
    }
}
