// diag_stream.cpp - the English reasons for a JPEG stream that cannot be shown: its marker
// segments, its header fields, its size, its entropy-coded data and where the file ends.
// Each check records its own kind where it is made; these turn a kind into words.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag.hpp"
#include "diag_text.hpp"
#include "platform/file.hpp"
#include "state.hpp"

namespace {

// Gives the name used in messages for the segment with marker code `code`. The listed codes return
// string literals; other codes are written into one static buffer, so such a result holds only
// until the next call that formats a name and must be used or copied first.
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
    // 0xE1 to 0xEF become APP1 to APP15, so 0xED gives APP13. Anything else prints as the raw
    // marker: the mask keeps the low byte, so 0xC2 gives FFC2.
    if (code >= 0xe1 && code <= 0xef) std::snprintf(b, sizeof b, "APP%d", code - 0xe0);
    else std::snprintf(b, sizeof b, "FF%02X", unsigned(code & 0xff));
    return b;
}

// Expects a code that diag_seg has stored in the record's frame field, never 0xC4, 0xC8 or 0xCC.
// The default case therefore receives 0xC9 to 0xCB and 0xCD to 0xCF; 0xCA, for example, is
// reported as SOF10.
std::string frame_name(u8 code) {
    switch (code) {
        case 0xc1: return "an extended sequential JPEG (SOF1, 12-bit samples or more tables)";
        case 0xc2: return "a progressive JPEG (SOF2)";
        case 0xc3: return "a lossless JPEG (SOF3)";
        case 0xc5: case 0xc6: case 0xc7:
            return diag_fmt("a hierarchical JPEG (SOF%d)", code - 0xc0);
        default: return diag_fmt("an arithmetic-coded JPEG (SOF%d)", code - 0xc0);
    }
}

// A marker's short name (the segment names above say what the segment holds).
std::string marker_name(u32 code) {
    if (code >= 0xd0 && code <= 0xd7) return diag_fmt("RST%u", code - 0xd0);
    if (code >= 0xe0 && code <= 0xef) return diag_fmt("APP%u", code - 0xe0);
    // DHT, JPG and DAC lie inside the SOF number range but are not frame headers. Without the
    // three exclusions 0xC4 would be reported as SOF4; with them it reaches the switch and is
    // named DHT.
    if (code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc)
        return diag_fmt("SOF%u", code - 0xc0);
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
    // This test comes before any look at h, so an empty file never has its bytes examined.
    if (n <= 0) return "the file is empty";
    // The length test comes first, so a file shorter than the signature is not compared past its
    // bytes. memcmp is needed because the TIFF signatures contain zero bytes, at which a string
    // compare would stop.
    auto starts = [&](const char* s, int k) {
        return n >= k && std::memcmp(h, s, std::size_t(k)) == 0;
    };
    const char* what = nullptr;
    if (starts("\x89PNG\r\n\x1a\n", 8)) what = "a PNG signature";
    else if (starts("GIF87a", 6) || starts("GIF89a", 6)) what = "a GIF signature";
    else if (n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' &&
             (h[2] == ' ' || h[2] == '\n' || h[2] == '\r' || h[2] == '\t' || h[2] == '#')) {
        // The digits 1 to 3 and 4 to 6 name the same three kinds in the same order, so the
        // remainder by 3 picks the name: for P5, 4 % 3 = 1 gives PGM.
        static const char* const pnm[] = {"a PBM signature", "a PGM signature", "a PPM signature"};
        what = pnm[(h[1] - '1') % 3];
    } else if (starts("BM", 2)) what = "a BMP signature";
    else if (starts("II*\0", 4) || starts("MM\0*", 4)) what = "a TIFF signature";
    else if (starts("RIFF", 4) && n >= 12 && std::memcmp(h + 8, "WEBP", 4) == 0)
        what = "a WebP signature";
    else if (starts("%PDF", 4)) what = "a PDF signature";
    if (what) return std::string("not a JPEG: it starts with ") + what;
    // No known signature matched, so the message shows up to eight of the leading bytes in hex
    // instead of guessing at the format.
    std::string s = "not a JPEG: no start-of-image marker (FF D8); it starts with";
    for (int k = 0; k < n && k < 8; ++k) s += diag_fmt(" %02X", unsigned(h[k]));
    return s;
}

// A tail for the messages about entropy-coded data, telling how far decoding came. It is empty
// while rows is 0, as it is after diag_seg has seen a new start of image, so counts from an
// earlier band do not leak into the message.
std::string rows_part() {
    const diag_rec& r = diag_r;
    if (!r.rows) return "";
    return diag_fmt(", after %u of %u MCU rows", r.row, r.rows);
}

// The picture's size over a limit: what is over, with the limit it is over.
std::string size_reason() {
    const diag_rec& r = diag_r;
    bool pict = ma != -1;
    // The narrower limit is dealt with first and alone: a picture over 1280 wide under /M is
    // reported for its width even if it is also too tall. This also keeps the 4096 wording below
    // from being used for that limit.
    if (r.b == 1280 && (r.a & size_wide))
        return diag_fmt("the picture is %u x %u: wider than 1280, the limit of /M", xsize, ysize);
    const char* wide = "wider than 4096 pixels";
    // The total height belongs to the whole PICT picture while xsize and ysize describe one band,
    // so this case has a sentence of its own and mentions the width of the bands only as an
    // addition.
    if (pict && (r.a & size_tall)) {
        std::string s = diag_fmt("the PICT picture is %u rows tall in all: taller than 3840 rows",
                                 unsigned(u16(tysize)));
        if (r.a & size_wide) s += diag_fmt(", and its bands are %u pixels wide: %s", xsize, wide);
        return s;
    }
    // From here on the sentence is about a single size, xsize by ysize: a band for a PICT picture,
    // the whole picture otherwise. With both size_wide and size_tall set (a = 3) the text reads
    // "wider than 4096 pixels and taller than 3840 rows".
    bool tall = (r.a & size_band_tall) || (!pict && (r.a & size_tall));
    std::string over = r.a & size_wide ? wide : "";
    if (tall) over += over.empty() ? "taller than 3840 rows" : " and taller than 3840 rows";
    return diag_fmt(pict ? "a band of %u x %u: " : "the picture is %u x %u: ", xsize, ysize) + over;
}

// The marker segments and their tables; empty when the record holds no such kind.
std::string segment_reason() {
    const diag_rec& r = diag_r;
    switch (r.kind) {
        case d_soi_no_marker:
            return diag_fmt("the start-of-image marker is followed by byte 0x%02X, not by a marker",
                            r.a);
        case d_no_marker:
            // Once a segment is finished, diag_seg(seg_next) has moved its code to prev. After a
            // DQT segment seg is 0x101 and prev is 0xDB, so prev must supply the name.
            return diag_fmt("byte 0x%02X at byte %u where a marker should follow the %s segment",
                            r.a, r.at, segment_name(r.seg == seg_next ? r.prev : r.seg));
        case d_length:
            // seg_at is the offset of the marker code, the second byte of the marker. One less is
            // the offset of its FF, so a seg_at of 21 is reported as byte 20.
            return diag_fmt("the %s segment at byte %u gives length %u, less than its own 2 bytes",
                            segment_name(r.seg), r.seg_at - 1, r.a);
        case d_dqt_table:
            // The high nibble is the precision and the low one the table number. For 0x11 the
            // nibble 1 gives a 16-bit table; for 0x05 the precision is 0, so the whole byte is the
            // number and table 5 is reported.
            if (r.a >> 4)
                return diag_fmt("a %u-bit quantisation table (DQT byte 0x%02X): only 8-bit tables",
                                (r.a >> 4) == 1 ? 16u : 8u * (r.a >> 4), r.a);
            return diag_fmt("quantisation table %u (tables 0 to 3 exist)", r.a);
        case d_dqt_past:
            return diag_fmt("a DQT table runs past the end of its segment (at byte %u)", r.at);
        case d_dht_class:
            return diag_fmt("Huffman table class and number 0x%02X (DC or AC, tables 0 to 3)", r.a);
        case d_dht_past:
            return diag_fmt("a DHT table runs past the end of its segment (at byte %u)", r.at);
        case d_dht_counts:
            // The record does not say which class the table had; the size of its store, in b,
            // does: 16 means DC and any other size AC.
            return diag_fmt("%s Huffman table of %u codes (at most %u)",
                            r.b == 16 ? "a DC" : "an AC", r.a, r.b);
        case d_dht_dc_value:
            return diag_fmt("a DC Huffman table gives a difference of %u bits (at most 16)", r.a);
        default: return "";
    }
}

// The fields of the frame and scan headers; empty when the record holds no such kind.
std::string header_reason() {
    // For the kinds recorded through diag_field, b is the value found and a the one required, so
    // the messages print b as the offending value. The kinds for component count, luminance
    // sampling and table number carry what was found in a instead.
    const diag_rec& r = diag_r;
    switch (r.kind) {
        case d_height_0: return "the frame header gives a height of 0";
        case d_components:
            if (r.a == 4) return "4 components (CMYK or YCCK): only greyscale and YCbCr";
            return diag_fmt("%u components: only 1 (greyscale) or 3 (YCbCr)", r.a);
        case d_sampling:
            // A sampling byte holds the horizontal factor in its high nibble and the vertical one
            // in its low nibble, so 0x41 prints as 4x1.
            return diag_fmt("luminance sampled %ux%u: 1x1, 2x1, 2x2 and 4x1 are accepted",
                            r.a >> 4, r.a & 15);
        case d_qsel:
            return diag_fmt("component %u uses quantisation table %u (tables 0 to 3 exist)", r.a,
                            r.b);
        case d_precision: return diag_fmt("%u-bit samples: only 8-bit", r.b);
        case d_comp_id:
            return diag_fmt("component %u has id %u: the ids must be 1, 2, 3", r.part, r.b);
        case d_chroma:
            return diag_fmt("component %u is sampled %ux%u: chroma must be 1x1", r.part, r.b >> 4,
                            r.b & 15);
        case d_scan_count:
            return diag_fmt("the scan has %u components, the frame %u: one interleaved scan of "
                            "all is needed", r.b, r.a);
        case d_scan_id:
            return diag_fmt("scan component %u has id %u: must be %u", r.part, r.b, r.a);
        case d_scan_tables:
            return diag_fmt("scan component %u uses Huffman tables 0x%02X: set 0 for luminance, "
                            "set 1 for chroma", r.part, r.b);
        case d_scan_ss: return diag_fmt("not a sequential scan: a spectral selection start of %u", r.b);
        case d_scan_se: return diag_fmt("not a sequential scan: a spectral selection end of %u", r.b);
        case d_scan_approx:
            return diag_fmt("not a sequential scan: successive approximation 0x%02X", r.b);
        default: return "";
    }
}

// The entropy-coded data; empty when the record holds no such kind.
std::string data_reason() {
    const diag_rec& r = diag_r;
    // The record's position is that of the last byte taken, here the marker code, so one less
    // points at the FF before it.
    if (r.kind == d_marker_in_data)
        return diag_fmt("a marker FF%02X (%s) inside the entropy-coded data at byte %u", r.a,
                        marker_name(r.a).c_str(), r.at - 1) + rows_part();
    if (r.kind != d_rst_missing) return "";
    // Where the data of the interval ended: before the bytes the window read ahead.
    u32 due = r.at - (r.a >> 8 ? 1 : 0) - r.b / 8;
    // A nonzero high byte in a means that a marker (0xFF00 + code) was found, and due then steps
    // back over its FF too. With at = 1000, b = 20 and a = 0xFFD9, due is 1000 - 1 - 2 = 997; with
    // a plain data byte in a it is 998.
    if (r.a >> 8)
        return diag_fmt("a restart marker is due at byte %u, but FF%02X (%s) is there", due,
                        r.a & 0xff, marker_name(r.a & 0xff).c_str()) + rows_part();
    return diag_fmt("a restart marker is due at byte %u, but the entropy-coded data goes on", due) +
           rows_part();
}

// The end of the file where more was needed (result 0), by where the parser was.
std::string end_reason(int band, const u8* head, int head_n) {
    const diag_rec& r = diag_r;
    // No start of image was found. A later band is tested first, since the file has then already
    // yielded a stream; only a first band outside a PICT file is judged by its leading bytes.
    if (r.seg == seg_front) {
        if (band > 0) return "the file ends before the next band's JPEG stream";
        if (ma != -1) return "a PICT file without a JPEG stream";
        return not_jpeg(head, head_n);
    }
    if (r.seg == seg_soi) return "the file ends right after the start-of-image marker";
    // Must come before the general seg_next case, which would say that a marker should follow:
    // after the scan header it is entropy-coded data that is due.
    if (r.seg == seg_next && r.prev == 0xda) return "the file ends right after the scan header";
    if (r.seg == seg_next)
        return diag_fmt("the file ends after the %s segment, where a marker should follow",
                        segment_name(r.prev));
    if (r.seg == seg_data) return "the file ends inside the entropy-coded data" + rows_part();
    // What remains is a segment cut short. The read position has reached the end of the file here,
    // so it serves as the file's length.
    return diag_fmt("the %s segment at byte %u runs past the end of the file (%ld bytes)",
                    segment_name(r.seg), r.seg_at - 1, f_tell(handle));
}

}  // namespace

std::string stream_reason(s16 val, int band, const u8* head, int head_n) {
    const diag_rec& r = diag_r;
    // Comes before the recorded kind: when a frame header of another type was seen and no SOF0,
    // that type explains the failure better than whatever check happened to fail later.
    if (val == -2 && r.frame && !sof0_flg)
        return frame_name(r.frame) + ": only baseline JPEG is shown";
    if (r.kind == d_size) return size_reason();
    // A failed read outranks the stream's own kinds. If no errno was kept, EIO stands in, because
    // the text for 0 would speak of success.
    if (val == -1)
        return diag_fmt("a read of the file failed at byte %ld: %s", f_tell(handle),
                        std::strerror(f_errno() ? f_errno() : EIO));
    // The three functions cover separate kinds, and each returns an empty string for a kind not
    // its own, so at most one of them answers.
    std::string s = segment_reason();
    if (s.empty()) s = header_reason();
    if (s.empty()) s = data_reason();
    if (!s.empty()) return s;
    if (val == 0) return end_reason(band, head, head_n);
    // The scan was entered but refused without a recorded kind, so the flags tell what was absent.
    // Only the first one missing is named, in this order.
    if (val == -2 && r.seg == seg_data) {
        if (!dht_flg) return "no DHT segment (Huffman tables) before the scan";
        if (!dqt_flg) return "no DQT segment (quantisation tables) before the scan";
        if (!sof0_flg) return "no SOF0 frame header before the scan";
    }
    if (val == -3) return "the entropy-coded data cannot be decoded" + rows_part();
    return "the JPEG stream is malformed";
}
