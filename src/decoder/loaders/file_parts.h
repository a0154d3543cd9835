#pragma once
// A photo file read ahead in large parts, from a given offset on, with pread
// (the descriptor keeps its position): libspng and the PNG inflater ask for a
// few kilobytes at a time, and a system call for each would add thousands of
// them. Every byte comes through read_photo_at, and so is counted.

#include <QtGlobal>
#include <utility>
#include <vector>

class FileParts
{
public:
    FileParts(int fd, qint64 at) : fd(fd), at(at) {}

    // Up to the bytes wanted, from the part in hand (reading the next part
    // when none is left); an empty span at the end of the file or on an error.
    std::pair<const uchar *, size_t> some(size_t wanted);

    // Exactly length bytes into to; false when the file ends first, or a
    // read fails (then failed() says so).
    bool exactly(void *to, size_t length);

    // Whether the last part could not be read for an error, not the file's end.
    bool failed() const { return error; }

private:
    bool read_part();

    static constexpr size_t PART = 256 * 1024;
    const int fd;
    qint64 at; // of the next byte read from the file
    std::vector<uchar> buffer = std::vector<uchar>(PART);
    size_t held = 0, used = 0;
    bool error = false;
};
