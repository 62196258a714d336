// msg_utf8.hpp - Shift-JIS (code page 932) text converted to UTF-8 while the program is
// compiled, for the system's own texts: a console that reads UTF-8 gets them without
// loading a converter at run time. Only the characters those texts use are known; a text
// with any other character does not compile (add the character to cp932_pairs).
#pragma once
#include <cstddef>

#include "types.hpp"

// A double-byte character of code page 932 (lead byte << 8 | trail byte) and its code point.
struct cp932_pair {
    u16 sjis;
    u32 ucs;
};

// The double-byte characters of the system's texts, in code order; the comments show them.
// A test compares every text converted here with the system's converter.
inline constexpr cp932_pair cp932_pairs[] = {
    {0x8142, 0x3002}, {0x817e, 0x00d7}, {0x82a0, 0x3042}, {0x82a2, 0x3044}, {0x82a6, 0x3048}, {0x82aa, 0x304c},  // 。 × あ い え が
    {0x82b1, 0x3053}, {0x82b5, 0x3057}, {0x82b7, 0x3059}, {0x82b9, 0x305b}, {0x82c1, 0x3063}, {0x82c4, 0x3066},  // こ し す せ っ て
    {0x82c5, 0x3067}, {0x82c8, 0x306a}, {0x82c9, 0x306b}, {0x82cc, 0x306e}, {0x82cd, 0x306f}, {0x82dc, 0x307e},  // で な に の は ま
    {0x82dd, 0x307f}, {0x82df, 0x3081}, {0x82e8, 0x308a}, {0x82f0, 0x3092}, {0x82f1, 0x3093}, {0x89e6, 0x753b},  // み め り を ん 画
    {0x8a4a, 0x958b}, {0x8c60, 0x5f62}, {0x8c76, 0x8a08}, {0x8ceb, 0x8aa4}, {0x8cfc, 0x5411}, {0x8d73, 0x884c},  // 開 形 計 誤 向 行
    {0x8d87, 0x5408}, {0x8d9e, 0x8fbc}, {0x8eae, 0x5f0f}, {0x8f63, 0x7e26}, {0x8f6b, 0x7e2e}, {0x8f6f, 0x51fa},  // 合 込 式 縦 縮 出
    {0x8fac, 0x5c0f}, {0x8fc8, 0x7701}, {0x8fed, 0x5e38}, {0x919c, 0x50cf}, {0x91ab, 0x8db3}, {0x9293, 0x99d0},  // 小 省 常 像 足 駐
    {0x9357, 0x5c55}, {0x93c7, 0x8aad}, {0x95fb, 0x65b9}, {0x96bc, 0x540d}, {0x9788, 0x6765},                     // 展 読 方 名 来
};

// Not defined, and not constexpr: reaching it stops the compilation at the text that has a
// character missing from cp932_pairs (or a byte that is no character).
void character_not_in_cp932_pairs();

// A text in UTF-8: every Shift-JIS byte becomes at most three.
template <std::size_t N>
struct utf8_text {
    char s[3 * N] = {};
    u32 n = 0;   // bytes, without the closing 0
};

consteval u32 cp932_ucs(u16 c) {
    for (const cp932_pair& p : cp932_pairs)
        if (p.sjis == c) return p.ucs;
    character_not_in_cp932_pairs();
    return 0;
}

// Converts the text sj (closed by its 0): ASCII stays, 0xA1..0xDF are the half-width
// katakana U+FF61..U+FF9F, a lead byte 0x81..0x9F or 0xE0..0xFC and its trail byte are one
// character of cp932_pairs.
template <std::size_t N>
consteval utf8_text<N> cp932_to_utf8(const char (&sj)[N]) {
    utf8_text<N> t;
    auto put = [&t](u32 c) {
        if (c < 0x80) {
            t.s[t.n++] = char(c);
        } else if (c < 0x800) {
            t.s[t.n++] = char(0xc0 | c >> 6);
            t.s[t.n++] = char(0x80 | (c & 0x3f));
        } else {
            t.s[t.n++] = char(0xe0 | c >> 12);
            t.s[t.n++] = char(0x80 | (c >> 6 & 0x3f));
            t.s[t.n++] = char(0x80 | (c & 0x3f));
        }
    };
    for (std::size_t i = 0; i + 1 < N; ++i) {
        u8 b = u8(sj[i]);
        if (b < 0x80) {
            put(b);
        } else if (b >= 0xa1 && b <= 0xdf) {
            put(0xff61u + (b - 0xa1u));
        } else if (((b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc)) && i + 2 < N) {
            put(cp932_ucs(u16(b << 8 | u8(sj[i + 1]))));
            ++i;
        } else {
            character_not_in_cp932_pairs();
        }
    }
    return t;
}

// The UTF-8 form of the text S, one copy in the program.
template <const auto& S>
inline constexpr auto utf8_of = cp932_to_utf8(S);

// A text of the system in both forms.
struct msg_form {
    const char* sjis;
    const char* utf8;
    u32 utf8_n;
};
