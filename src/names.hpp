// names.hpp - the file-name fallback: a name that does not open as typed is tried with
// ".jpg" and then ".pic" appended, in upper case unless the name as typed begins with a
// lower-case ASCII letter.
#pragma once

inline constexpr int name_tries = 3;   // as typed, with .jpg, with .pic

// What try k (0 to 2) appends to the name as typed.
inline const char* name_ext(const char* typed, int k) {
    static const char* const ext[2][name_tries] = {{"", ".JPG", ".PIC"}, {"", ".jpg", ".pic"}};
    bool lower = typed[0] >= 'a' && typed[0] <= 'z';
    return ext[lower ? 1 : 0][k];
}
