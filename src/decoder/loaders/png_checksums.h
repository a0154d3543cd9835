#pragma once
// A PNG's chunks walked as its bytes are read, each critical chunk's
// checksum checked. libvips's loader reads PNG through libpng on one release
// and libspng on another, and only libpng refuses image data whose checksum
// fails (libspng, as libvips sets it up, shows it): the reads libvips makes
// pass through here, so a PNG is judged the same whichever library reads it.

#include <QtGlobal>
#include <cstddef>

class PngChecksums
{
public:
    // The bytes from the file's start at offset at, as read: only those
    // beyond what was walked already are walked. A read that skips ahead
    // ends the walk (nothing is judged after it).
    void read(qint64 at, const uchar *bytes, size_t length);

    // Whether a critical chunk's checksum failed in what was walked.
    bool failed() const { return broken; }

    // Walks the rest of the chunk the reads stopped in, from the file: a
    // decoder that failed inside a chunk, or had all its pixels before the
    // end of the last one (libspng), may not have read as far as its
    // checksum, which says whether the bytes are what was written.
    void finish_chunk(int fd);

private:
    void walk(const uchar *bytes, size_t length);

    enum class Stage { Signature, Header, Data, Checksum };
    qint64 walked = 0; // bytes from the file's start
    bool stopped = false;
    bool broken = false;
    Stage stage = Stage::Signature;
    uchar held[8] = {}; // the part of a signature, header or checksum read so far
    size_t have = 0;
    quint64 data_left = 0;
    bool critical = false;
    unsigned long crc = 0;
};
