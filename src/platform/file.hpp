// file.hpp - the file services the viewer uses: open for reading, read, position, close.
// A handle reads either a file of the system or a named block of memory registered with
// f_mem_add, through the same calls, so a whole run can be driven without a disk.
#pragma once
#include <cstddef>

#include "../types.hpp"

// Opens name for reading in binary mode. Returns a handle >= 1, or -1 when the name does
// not open (also for a directory: EISDIR).
int f_open(const char* name);
// The system's error number of the last open, read or positioning that failed (0 when it
// was a test hook or a memory file).
int f_errno();
// Reads up to n bytes; returns the count delivered (0 at the end of the file) or -1.
int f_read(int h, void* buf, int n);
// Positions at offset from the start; returns 0, or -1 when positioning fails.
int f_seek(int h, long offset);
void f_close(int h);
// The position: the bytes before the next one a read delivers.
long f_tell(int h);

// Reads the whole of standard input into memory; from then on the name "-" opens those
// bytes (reading and positioning as a file). Returns 0, or -1 when a read fails.
int f_stdin_load();

// Makes name open as the given bytes (the memory is not copied and must outlive its use).
void f_mem_add(const char* name, const void* data, std::size_t size);
void f_mem_clear();
// Makes every read of the named file fail with -1 once k reads of it (through any of its
// handles) have been made; for tests.
void f_fail_reads(const char* name, int after_k);
// Closes every handle still open; returns how many were open (0 when every exit path
// closed what it opened).
int f_close_all();
