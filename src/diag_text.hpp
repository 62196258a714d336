// diag_text.hpp - what the two files of English reasons share: printf-style formatting
// into a string, and the reasons of a stream that cannot be shown.
#pragma once
#include <string>

#include "types.hpp"

std::string diag_fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// The reason for the failure val of band `band` (0: the first) found in the stream, with
// the start of the file (head_n bytes of head) for telling what a file that is no JPEG is.
std::string stream_reason(s16 val, int band, const u8* head, int head_n);
