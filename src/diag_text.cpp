// diag_text.cpp - the English reason main writes on standard error, made from the
// diagnostic record and the decoder state once a run has failed.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag.hpp"
#include "platform/console.hpp"
#include "platform/errline.hpp"
#include "platform/file.hpp"
#include "state.hpp"

void diag_capture(std::string* sink) { err_capture(sink); }

void diag_say(const std::string& name, const std::string& reason) { err_say(name, reason); }

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char b[512];
    va_list ap_;
    va_start(ap_, f);
    std::vsnprintf(b, sizeof b, f, ap_);
    va_end(ap_);
    return b;
}

const char* segment_name(u16 code) {
    switch (code) {
        case 0xc0: return "SOF0 (frame header)";
        case 0xc4: return "DHT (Huffman tables)";
        case 0xda: return "SOS (scan header)";
        case 0xdb: return "DQT (quantisation tables)";
        case 0xdd: return "DRI (restart interval)";
        case 0xe0: return "APP0";
        case 0xfe: return "COM (comment)";
        default: break;
    }
    static char b[16];
    if (code >= 0xe1 && code <= 0xef) std::snprintf(b, sizeof b, "APP%d", code - 0xe0);
    else std::snprintf(b, sizeof b, "FF%02X", unsigned(code & 0xff));
    return b;
}

std::string frame_name(u8 code) {
    switch (code) {
        case 0xc1: return "an extended sequential JPEG (SOF1, 12-bit samples or more tables)";
        case 0xc2: return "a progressive JPEG (SOF2)";
        case 0xc3: return "a lossless JPEG (SOF3)";
        case 0xc5: case 0xc6: case 0xc7:
            return fmt("a hierarchical JPEG (SOF%d)", code - 0xc0);
        default: return fmt("an arithmetic-coded JPEG (SOF%d)", code - 0xc0);
    }
}

// A marker's short name (the segment names above say what the segment holds).
std::string marker_name(u32 code) {
    if (code >= 0xd0 && code <= 0xd7) return fmt("RST%u", code - 0xd0);
    if (code >= 0xe0 && code <= 0xef) return fmt("APP%u", code - 0xe0);
    if (code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc)
        return fmt("SOF%u", code - 0xc0);
    switch (code) {
        case 0xc4: return "DHT";
        case 0xcc: return "DAC";
        case 0xd8: return "SOI";
        case 0xd9: return "EOI";
        case 0xda: return "SOS";
        case 0xdb: return "DQT";
        case 0xdc: return "DNL";
        case 0xdd: return "DRI";
        case 0xfe: return "COM";
        default: return "a marker of no segment the decoder knows";
    }
}

// What a file that holds no JPEG stream starts with.
std::string not_jpeg(const u8* h, int n) {
    if (n <= 0) return "the file is empty";
    auto starts = [&](const char* s, int k) {
        return n >= k && std::memcmp(h, s, std::size_t(k)) == 0;
    };
    const char* what = nullptr;
    if (starts("\x89PNG\r\n\x1a\n", 8)) what = "a PNG signature";
    else if (starts("GIF87a", 6) || starts("GIF89a", 6)) what = "a GIF signature";
    else if (n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' &&
             (h[2] == ' ' || h[2] == '\n' || h[2] == '\r' || h[2] == '\t' || h[2] == '#')) {
        static const char* const pnm[] = {"a PBM signature", "a PGM signature", "a PPM signature"};
        what = pnm[(h[1] - '1') % 3];
    } else if (starts("BM", 2)) what = "a BMP signature";
    else if (starts("II*\0", 4) || starts("MM\0*", 4)) what = "a TIFF signature";
    else if (starts("RIFF", 4) && n >= 12 && std::memcmp(h + 8, "WEBP", 4) == 0)
        what = "a WebP signature";
    else if (starts("%PDF", 4)) what = "a PDF signature";
    if (what) return std::string("not a JPEG: it starts with ") + what;
    std::string s = "not a JPEG: no start-of-image marker (FF D8); it starts with";
    for (int k = 0; k < n && k < 8; ++k) s += fmt(" %02X", unsigned(h[k]));
    return s;
}

std::string rows_part() {
    const diag_rec& r = diag_r;
    if (!r.rows) return "";
    return fmt(", after %u of %u MCU rows", r.row, r.rows);
}

std::string open_failed() {
    const diag_rec& r = diag_r;
    bool lower = fnamei[0] >= 'a' && fnamei[0] <= 'z';
    const char* ext[3] = {"", lower ? ".jpg" : ".JPG", lower ? ".pic" : ".PIC"};
    std::string which = r.b ? fmt("%s%s: ", fnamei, ext[r.b % 3]) : "";
    switch (r.a) {
        case 0:
            if (!fnamei[0]) return "no file name given";
            return fmt("no such file (tried %s, %s%s, %s%s)", fnamei, fnamei, ext[1], fnamei,
                       ext[2]);
        case EISDIR: return which + "is a directory";
        case ENAMETOOLONG:
            return which + fmt("the name is longer than the system allows (%zu bytes)",
                               std::strlen(fname));
        default: return which + std::strerror(int(r.a));
    }
}

// The reasons found while reading the marker segments and the entropy-coded data.
std::string stream_reason(s16 val, int band, const u8* head, int head_n) {
    const diag_rec& r = diag_r;
    u32 idx = r.at - r.seg_at;   // the failing byte's place in its segment (code byte 0)
    if (val == -2 && r.frame && !sof0_flg)
        return frame_name(r.frame) + ": only baseline JPEG is shown";
    if (val == -4) {
        u16 h = ma == -1 ? ysize : u16(tysize);
        if (memsize == 0 && xsize > 1280)
            return fmt("the picture is %u x %u: wider than 1280, the limit of /M", xsize, ysize);
        if (ma != -1 && h > 3840)
            return fmt("the PICT picture is %u lines tall in all: taller than 3840", h);
        if (ma != -1 && xsize <= 4096)
            return fmt("a band of %u x %u: taller than 3840 lines", xsize, ysize);
        return fmt("the picture is %u x %u: larger than 4096 x 3840", xsize, ysize);
    }
    if (val == -1) return fmt("a read of the file failed at byte %ld: %s", f_tell(handle),
                              std::strerror(f_errno() ? f_errno() : EIO));
    switch (r.kind) {
        case d_soi_no_marker:
            return fmt("the start-of-image marker is followed by byte 0x%02X, not by a marker",
                       r.a);
        case d_no_marker:
            return fmt("byte 0x%02X at byte %u where a marker should follow the %s segment", r.a,
                       r.at, segment_name(r.seg == seg_next ? r.prev : r.seg));
        case d_length:
            return fmt("the %s segment at byte %u gives length %u, less than its own 2 bytes",
                       segment_name(r.seg), r.seg_at - 1, r.a);
        case d_dqt_table:
            if (r.a >> 4) return fmt("a %u-bit quantisation table (DQT byte 0x%02X): only 8-bit "
                                     "tables", (r.a >> 4) == 1 ? 16u : 8u * (r.a >> 4), r.a);
            return fmt("quantisation table %u (tables 0 to 3 exist)", r.a);
        case d_dqt_past:
            return fmt("a DQT table runs past the end of its segment (at byte %u)", r.at);
        case d_dht_class:
            return fmt("Huffman table class and number 0x%02X (DC or AC, tables 0 to 3)", r.a);
        case d_dht_past:
            return fmt("a DHT table runs past the end of its segment (at byte %u)", r.at);
        case d_dht_counts:
            return fmt("%s Huffman table of %u codes (at most %u)", r.b == 16 ? "a DC" : "an AC",
                       r.a, r.b);
        case d_dht_dc_value:
            return fmt("a DC Huffman table gives a difference of %u bits (at most 16)", r.a);
        case d_height_0: return "the frame header gives a height of 0";
        case d_components:
            if (r.a == 4) return "4 components (CMYK or YCCK): only greyscale and YCbCr";
            return fmt("%u components: only 1 (greyscale) or 3 (YCbCr)", r.a);
        case d_sampling:
            return fmt("luminance sampled %ux%u: 1x1, 2x1, 2x2 and 4x1 are accepted", r.a >> 4,
                       r.a & 15);
        case d_qsel:
            return fmt("component %u uses quantisation table %u (tables 0 to 3 exist)", r.a, r.b);
        case d_byte:
            if (r.seg == 0xc0) {
                if (idx == 3) return fmt("%u-bit samples: only 8-bit", r.b);
                if (idx == 9 || idx == 12 || idx == 15)
                    return fmt("component %u has id %u: the ids must be 1, 2, 3", (idx - 6) / 3,
                               r.b);
                if (idx == 13 || idx == 16)
                    return fmt("component %u is sampled %ux%u: chroma must be 1x1", (idx - 7) / 3,
                               r.b >> 4, r.b & 15);
            }
            if (r.seg == 0xda) {
                u32 n = comp == 3 ? 3 : 1, end = 3 + 2 * n;
                if (idx == 3)
                    return fmt("the scan has %u components, the frame %u: one interleaved scan of "
                               "all is needed", r.b, unsigned(comp));
                if (idx <= end && idx % 2 == 0)
                    return fmt("scan component %u has id %u: must be %u", idx / 2 - 1, r.b, r.a);
                if (idx <= end)
                    return fmt("scan component %u uses Huffman tables 0x%02X: set 0 for luminance, "
                               "set 1 for chroma", idx / 2 - 1, r.b);
                static const char* const f[] = {"a spectral selection start of %u",
                                                "a spectral selection end of %u",
                                                "successive approximation 0x%02X"};
                if (idx - end <= 3)
                    return "not a sequential scan: " + fmt(f[idx - end - 1], r.b);
            }
            return fmt("byte 0x%02X at byte %u of the %s segment, where 0x%02X is required", r.b,
                       r.at, segment_name(r.seg), r.a);
        case d_marker_in_data:
            return fmt("a marker FF%02X (%s) inside the entropy-coded data at byte %u", r.a,
                       marker_name(r.a).c_str(), r.at - 1) + rows_part();
        case d_rst_missing: {
            // Where the data of the interval ended: before the bytes the window read ahead.
            u32 due = r.at - (r.a >> 8 ? 1 : 0) - r.b / 8;
            if (r.a >> 8)
                return fmt("a restart marker is due at byte %u, but FF%02X (%s) is there", due,
                           r.a & 0xff, marker_name(r.a & 0xff).c_str()) + rows_part();
            return fmt("a restart marker is due at byte %u, but the entropy-coded data goes on",
                       due) + rows_part();
        }
        default: break;
    }
    if (val == 0) {
        if (r.seg == seg_front) {
            if (band > 0) return "the file ends before the next band's JPEG stream";
            if (ma != -1) return "a PICT file without a JPEG stream";
            return not_jpeg(head, head_n);
        }
        if (r.seg == seg_soi) return "the file ends right after the start-of-image marker";
        if (r.seg == seg_next && r.prev == 0xda) return "the file ends right after the scan header";
        if (r.seg == seg_next)
            return fmt("the file ends after the %s segment, where a marker should follow",
                       segment_name(r.prev));
        if (r.seg == seg_data)
            return "the file ends inside the entropy-coded data" + rows_part();
        return fmt("the %s segment at byte %u runs past the end of the file (%ld bytes)",
                   segment_name(r.seg), r.seg_at - 1, f_tell(handle));
    }
    if (val == -2 && r.seg == seg_data) {
        if (!dht_flg) return "no DHT segment (Huffman tables) before the scan";
        if (!dqt_flg) return "no DQT segment (quantisation tables) before the scan";
        if (!sof0_flg) return "no SOF0 frame header before the scan";
    }
    if (val == -3) return "the entropy-coded data cannot be decoded" + rows_part();
    return "the JPEG stream is malformed";
}

}  // namespace

std::string diag_reason(s16 val, int band, const u8* head, int head_n) {
    const diag_rec& r = diag_r;
    switch (r.kind) {
        case d_open: return open_failed();
        case d_stdin_tty:
            return "standard input is a terminal: give a file name, or pipe a picture into moxi -";
        case d_stdin_read: return fmt("standard input cannot be read: %s", std::strerror(int(r.a)));
        case d_nomem: return fmt("not enough memory (%u bytes asked for)", r.a);
        case d_pict_read:
            if (r.a == 6) return fmt("the file does not open a second time: %s",
                                     std::strerror(int(r.b)));
            return fmt(r.a % 2 ? "cannot position the file at byte %u: %s"
                               : "a read of the file failed at byte %u: %s",
                       r.at, std::strerror(int(r.b ? r.b : EIO)));
        case d_first_read: return fmt("the file cannot be read: %s", std::strerror(int(r.a)));
        case d_params:
            if (r.a == 1) return "too many arguments: a file name and at most two options";
            return "unknown option: the options are /1 to /5 and /M (moxi /? explains them)";
        // The board words its own reason (board_failure), which main writes.
        case d_no_driver: return "no display driver";
        default: break;
    }
    std::string s = stream_reason(val, band, head, head_n);
    if (band > 0) s += fmt(" (band %d)", band + 1);
    return s;
}
