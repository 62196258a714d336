// png.cpp - the PNG display driver: when the board's use ends, the screen as it then is
// goes to a file as 8-bit RGB, each channel widened by bit replication so that the file
// holds the RGB565 screen exactly.
#include <png.h>

#include <cstdio>
#include <string>

#include "../diag.hpp"
#include "drivers.hpp"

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
    // The snapshot is written once at the end of a run: fast compression with one simple
    // filter keeps it from costing as much as the decoding (the pixels are the same).
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, scr_w, scr_h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < scr_h; ++y) {
        for (int x = 0; x < scr_w; ++x) {
            u16 p = screen[y * scr_w + x];
            unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            row[3 * x] = u8(r << 3 | r >> 2);
            row[3 * x + 1] = u8(g << 2 | g >> 4);
            row[3 * x + 2] = u8(b << 3 | b >> 2);
        }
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
