#include "decoder/loaders/jpeg_reader.h"
#include "decoder/loaders/vips_errors.h"
#include "decoder/loaders/photo_reads.h"

#include "contract/system_error.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr size_t READ_SIZE = 64 * 1024;

// libjpeg's state for one read. It leaves by longjmp on an error: nothing
// here has a destructor, and the pixels are freed by hand.
struct Reading {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    std::jmp_buf failed;
    char message[JMSG_LENGTH_MAX];
    int fd;
    off_t offset;
    bool created;          // jpeg_create_decompress has run
    unsigned char *pixels; // malloc'd once the size is known
    JDIMENSION width, height;
    int bands;
    JOCTET buffer[READ_SIZE];
};

Reading *reading_of(j_common_ptr info)
{
    return reinterpret_cast<Reading *>(reinterpret_cast<char *>(info) - offsetof(Reading, info));
}

[[noreturn]] void fail_read(j_common_ptr info)
{
    Reading *reading = reading_of(info);
    (*info->err->format_message)(info, reading->message);
    std::longjmp(reading->failed, 1);
}

// Warnings are read past, and said nowhere: the photo is shown as decoded.
void keep_quiet(j_common_ptr) {}

void start_source(j_decompress_ptr) {}

boolean fill_source(j_decompress_ptr info)
{
    Reading *reading = reading_of(reinterpret_cast<j_common_ptr>(info));
    // Counted as progress for the window, as every read of a photo is.
    const ssize_t got = read_photo_at(reading->fd, reading->buffer, READ_SIZE, reading->offset);
    if (got < 0) {
        std::snprintf(reading->message, sizeof reading->message, "%s", qPrintable(errno_text(errno)));
        std::longjmp(reading->failed, 1);
    }
    // libjpeg would end the photo in grey; a file that ends before its last
    // block is one still being written, and fails.
    if (got == 0)
        ERREXIT(info, JERR_INPUT_EOF);
    reading->offset += got;
    reading->source.next_input_byte = reading->buffer;
    reading->source.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skip_source(j_decompress_ptr info, long count)
{
    jpeg_source_mgr &source = reading_of(reinterpret_cast<j_common_ptr>(info))->source;
    while (count > long(source.bytes_in_buffer)) {
        count -= long(source.bytes_in_buffer);
        fill_source(info);
    }
    if (count > 0) {
        source.next_input_byte += count;
        source.bytes_in_buffer -= size_t(count);
    }
}

void end_source(j_decompress_ptr) {}

// The decode itself, between setjmp and the end, into reading's pixels;
// none when the JPEG is one left to libvips.
void decode(Reading &reading, int shrink)
{
    jpeg_decompress_struct &info = reading.info;
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        return;
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = unsigned(shrink);
    jpeg_start_decompress(&info);
    reading.width = info.output_width;
    reading.height = info.output_height;
    reading.bands = info.output_components;
    const size_t row_size = size_t(reading.width) * size_t(reading.bands);
    reading.pixels = static_cast<unsigned char *>(std::malloc(row_size * reading.height));
    if (!reading.pixels)
        ERREXIT1(&info, JERR_OUT_OF_MEMORY, 0);
    while (info.output_scanline < reading.height) {
        JSAMPROW row = reading.pixels + size_t(info.output_scanline) * row_size;
        jpeg_read_scanlines(&info, &row, 1);
    }
}

// Creates libjpeg's decompressor and decodes, between setjmp and the end;
// false when libjpeg left by longjmp. Nothing of this function's own is
// read after the jump (a local kept in a register would be undefined
// there): all it changes is in reading, which lives in memory.
bool decoded(Reading *reading, int shrink)
{
    if (setjmp(reading->failed) != 0)
        return false;
    jpeg_create_decompress(&reading->info);
    reading->created = true;
    reading->info.src = &reading->source;
    decode(*reading, shrink);
    return true;
}

} // namespace

Result<vips::VImage> read_jpeg_through_warnings(int fd, int shrink)
{
    auto *reading = static_cast<Reading *>(std::calloc(1, sizeof(Reading)));
    if (!reading)
        throw std::bad_alloc();
    reading->fd = fd;
    reading->info.err = jpeg_std_error(&reading->errors);
    reading->errors.error_exit = fail_read;
    reading->errors.output_message = keep_quiet;
    reading->source.init_source = start_source;
    reading->source.fill_input_buffer = fill_source;
    reading->source.skip_input_data = skip_source;
    reading->source.resync_to_restart = jpeg_resync_to_restart;
    reading->source.term_source = end_source;

    Failure failure; // an empty text for a CMYK JPEG
    if (!decoded(reading, shrink)) {
        std::free(reading->pixels);
        reading->pixels = nullptr;
        // In the words libvips's loader's failures are given, so that a
        // file cut short reads the same whichever reader met its end.
        failure.text = in_own_words(QStringLiteral("VipsJpeg: ") + QString::fromLocal8Bit(reading->message));
    }
    if (reading->created)
        jpeg_destroy_decompress(&reading->info);
    std::optional<vips::VImage> image;
    if (reading->pixels) {
        // libvips frees a stolen buffer with free().
        const size_t size = size_t(reading->width) * reading->height * size_t(reading->bands);
        image = vips::VImage::new_from_memory_steal(reading->pixels, size, int(reading->width),
                                                          int(reading->height), reading->bands, VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", reading->bands == 1
                                                                                   ? VIPS_INTERPRETATION_B_W
                                                                                   : VIPS_INTERPRETATION_sRGB));
    }
    std::free(reading);
    if (image)
        return *image;
    return failure;
}
