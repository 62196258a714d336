// file.hpp - the file services the viewer uses: open for reading, read, position, close.
// A handle reads a file of the system, a stream held in memory (standard input, a pipe)
// or a named block of memory registered with f_mem_add, through the same calls, so a whole
// run can be driven without a disk. Every handle keeps its own position.
#pragma once
#include <cstddef>

#include "../types.hpp"

// The most a stream that cannot be positioned (standard input, a pipe) may hold: it is read
// into memory whole, and no picture within the viewer's limits needs nearly this much.
inline constexpr std::size_t f_stream_max = std::size_t(256) << 20;

// Why the last f_open or f_open_stdin failed, beyond the system's error number.
enum f_why : u8 {
    fw_none,       // it opened
    fw_system,     // the system refused: f_errno() says why (EISDIR for a directory)
    fw_terminal,   // a terminal holds no picture
    fw_device,     // a character device other than a terminal (it could read for ever)
    fw_too_long,   // a stream longer than f_stream_max
    fw_memory,     // no memory to hold the stream (f_asked() bytes were asked for)
    fw_handles,    // every handle is in use
};

// Opens name for reading in binary mode. Returns a handle >= 1, or -1 (f_why_failed says
// why). A pipe or socket is read into memory whole here, within f_stream_max.
int f_open(const char* name);
// Reads the whole of standard input into memory, within f_stream_max, and returns a handle
// on those bytes, or -1 (f_why_failed says why).
int f_open_stdin();
// A second handle on the file of handle h, with a position of its own at the start; -1
// when every handle is in use.
int f_again(int h);
// 0 when name opens for reading as something other than a directory, else the error
// number (EISDIR for a directory); nothing is read and nothing stays open.
int f_probe(const char* name);
f_why f_why_failed();
// The system's error number of the last open, read or positioning that failed (0 when it
// was a test hook or a memory file).
int f_errno();
// The bytes a failed request for memory asked for (fw_memory).
std::size_t f_asked();
// Reads up to n bytes; returns the count delivered (0 at the end of the file) or -1.
int f_read(int h, void* buf, int n);
// Positions at offset from the start; returns 0, or -1 when positioning fails.
int f_seek(int h, long offset);
void f_close(int h);
// The position: the bytes before the next one a read delivers.
long f_tell(int h);

// Makes name open as the given bytes (the memory is not copied and must outlive its use).
void f_mem_add(const char* name, const void* data, std::size_t size);
void f_mem_clear();
// Makes every read of the named file fail with -1 once k reads of it (through any of its
// handles) have been made; for tests.
void f_fail_reads(const char* name, int after_k);
// Closes every handle still open; returns how many were open (0 when every exit path
// closed what it opened).
int f_close_all();
// Puts the file layer back to its start: every handle closed, no memory files, no hooks.
void f_reset();
