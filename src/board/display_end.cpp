// display_end.cpp - marks the end of the display drivers' code (see display_code_start in
// window.cpp): the next 64 KiB boundary, so that the code linked after them (the rest of
// the program, which every run uses) does not share a 64 KiB block with them.
__attribute__((aligned(65536), used)) void display_code_end() {}
