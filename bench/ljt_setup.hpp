// ljt_setup.hpp - what both benchmark programs ask of libjpeg-turbo: errors that return to
// the caller by longjmp, and the output the viewer makes (RGB565, the integer inverse DCT,
// no dithering, chroma replicated rather than smoothed).
#pragma once
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct ljt_error {
    jpeg_error_mgr mgr;
    std::jmp_buf jb;
};

inline void ljt_error_exit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<ljt_error*>(c->err)->jb, 1);
}

// Points cinfo's errors at err (the caller sets err.jb with setjmp before the first call).
inline void ljt_errors(jpeg_decompress_struct& cinfo, ljt_error& err) {
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ljt_error_exit;
}

// After jpeg_read_header: the viewer's output.
inline void ljt_rgb565_output(jpeg_decompress_struct& cinfo) {
    cinfo.out_color_space = JCS_RGB565;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.dither_mode = JDITHER_NONE;
    cinfo.do_fancy_upsampling = FALSE;
}
