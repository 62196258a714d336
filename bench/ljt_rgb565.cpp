// ljt_rgb565.cpp - the memory reference: libjpeg-turbo decodes every JPEG stream of a file
// (a JPEG file, or each band of a PICT file in turn) to RGB565 into one strip buffer of an
// MCU row, as the viewer does, and keeps nothing else. Its peak resident set is what a
// streaming decoder built on a well-kept library needs for the same file.
//   ljt_rgb565 FILE      prints "W x H" per stream on standard output
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "ljt_setup.hpp"

namespace {


// Moves f to the next start-of-image marker (FF D8 FF) at or after its position; false at
// the end of the file.
bool find_soi(std::FILE* f) {
    int a = -1, b = -1, c;
    while ((c = std::getc(f)) != EOF) {
        if (a == 0xFF && b == 0xD8 && c == 0xFF) return std::fseek(f, -3, SEEK_CUR) == 0;
        a = b;
        b = c;
    }
    return false;
}

// Decodes the stream at f's position; leaves f just after it. False on a decoding error.
bool decode_one(std::FILE* f, std::vector<unsigned char>& strip) {
    jpeg_decompress_struct cinfo;
    ljt_error err;
    ljt_errors(cinfo, err);
    if (setjmp(err.jb)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    ljt_rgb565_output(cinfo);
    jpeg_start_decompress(&cinfo);
    // One MCU row of output at a time: the largest vertical sampling times 8 rows.
    JDIMENSION rows = JDIMENSION(cinfo.max_v_samp_factor) * DCTSIZE;
    std::size_t stride = std::size_t(cinfo.output_width) * 2;
    strip.resize(stride * rows);
    std::vector<JSAMPROW> rp(rows);
    for (JDIMENSION i = 0; i < rows; ++i) rp[i] = strip.data() + i * stride;
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rp.data(), rows);
    jpeg_finish_decompress(&cinfo);
    // The source reads ahead: put the file back to just after the stream.
    long back = long(cinfo.src->bytes_in_buffer);
    std::printf("%u x %u\n", cinfo.output_width, cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return std::fseek(f, -back, SEEK_CUR) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ljt_rgb565 FILE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "ljt_rgb565: cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<unsigned char> strip;
    int n = 0;
    while (find_soi(f)) {
        if (!decode_one(f, strip)) {
            std::fprintf(stderr, "ljt_rgb565: %s: stream %d does not decode\n", argv[1], n + 1);
            return 1;
        }
        ++n;
    }
    std::fclose(f);
    return n ? 0 : 1;
}
