#pragma once
// A PNG's rows, inflated on a thread of their own while the caller unfilters
// and shrinks them: inflating is the one part of a PNG that cannot be made
// cheaper, and with a second core free the rest then costs no extra time.
// The rows pass through a small ring, so nothing of the photo's full size is
// ever held. Checks what libspng would: each chunk's CRC, the stream's
// checksum, that the image data holds exactly the rows and nothing more, and
// the chunks after it up to IEND. Only png_reader.cpp includes this.

#include <QtGlobal>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class InflatedRows
{
public:
    // Rows of row_bytes (the filter byte left out) of a PNG read from fd with
    // pread, whose first IDAT chunk starts at idat; pixel_bytes is the
    // filters' step: the bytes of a pixel, 1, 2, 3, 4, 6 or 8.
    InflatedRows(int fd, qint64 idat, int rows, size_t row_bytes, int pixel_bytes);
    ~InflatedRows();

    // Where the PNG read from fd has its first IDAT chunk, walking the
    // chunks' headers from the signature; -1 when there is none to be found.
    static qint64 first_idat(int fd);

    // Starts the thread that inflates; false when it could not be started.
    bool start();
    // The next row, unfiltered, until every row has been handed over;
    // nothing once the data is found damaged or cut short. The row stays
    // valid until the next call.
    const uchar *next();
    // Waits for the inflating thread; true when every row was handed over
    // and the rest of the file, up to IEND, is whole.
    bool finish();

private:
    void inflate_all();
    bool unfilter(uchar *row, const uchar *above) const;

    const int fd;
    const qint64 idat;
    const int rows;
    const size_t row_bytes, stride; // stride: with the filter byte
    const int pixel_bytes;
    const int ring_rows; // rows the ring holds
    std::vector<uchar> ring;
    std::vector<uchar> zero_row; // above the first row
    int handed = 0;              // rows handed over by next()
    bool stopped = false;        // a row's filter was damaged

    // Rows inflated into the ring; INT_MAX once inflating failed.
    std::atomic<int> inflated{0};
    // Rows the caller is done with, whose slots may be filled again; INT_MAX
    // once the caller stops.
    std::atomic<int> freed{0};
    bool whole = false; // set by the inflating thread before it ends
    std::thread inflater;
};
