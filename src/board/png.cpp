// png.cpp - the PNG display driver: when the board's use ends, the screen as it then is
// goes to a file as 8-bit RGB, each channel widened by bit replication so that the file
// holds the RGB565 screen exactly.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "../diag.hpp"
#include "drivers.hpp"
#include "rgb565.hpp"

namespace {
std::string path;   // where the snapshot goes

int png_open(const char* arg) {
    if (!arg || !*arg) return diag(-1, d_no_driver, bw_png_name);
    path = arg;
    return 0;
}

bool write_png(std::FILE* f) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    static u8 row[scr_w * 3];
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    // The snapshot is written once at the end of a run, and must cost little beside the
    // decoding: the SUB filter leaves small differences along smooth rows, which Huffman
    // coding alone (no search for repeats) packs nearly as well as full compression, in a
    // fraction of the time. The pixels are the same whatever the compression.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, scr_w, scr_h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < scr_h; ++y) {
        for (int x = 0; x < scr_w; ++x) rgb565_rgb8(screen[y * scr_w + x], &row[3 * x]);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void png_close() {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && write_png(f);
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "moxi: cannot write %s\n", path.c_str());
}
}  // namespace

const board_driver png_driver = {"png", png_open, nullptr, nullptr, png_close, nullptr};
