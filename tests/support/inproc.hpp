// inproc.hpp - one whole run of the viewer inside the calling process, for the tests and
// the fuzz targets: the program state is put back to its start values, named files may be
// served from memory, reads and memory requests may be made to fail, and after the run
// every way out must have given back the board, the file handles and the memory blocks.
// It needs nothing but the viewer's core, so the fuzz targets link it without a test
// framework.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "types.hpp"

struct inproc_file {            // a name that opens as bytes held in memory
    std::string name;
    const u8* data = nullptr;   // not copied: must outlive the run
    std::size_t size = 0;
};

struct inproc_run {
    std::vector<std::string> args;     // the command line, without the program's name
    std::vector<inproc_file> files;    // opened from memory under their names
    std::string fail_name;             // every read of this file fails once fail_after
    int fail_after = -1;               //   reads were made through any of its handles
    int fail_alloc = -1;               // the k-th memory request fails (0 = the first)
    const char* gainit = "null";       // the display driver; null leaves GAINIT as it is
    void (*watch)(bool on) = nullptr;  // called just before and just after moxi_main
};

struct inproc_result {
    int status = 0;       // what moxi_main returned: -2, -1, 1, or 0 for a shown picture
    std::string out;      // every byte written to standard output
    std::string err;      // the line the run wrote on standard error, if any
    std::string leaks;    // what the run failed to give back, one phrase each; empty when
                          // the board, every file handle and every memory block were
};

// The first call points standard input at /dev/null and gives up the process's controlling
// terminal, so that no run waits for a key.
inproc_result run_inproc(const inproc_run& r);
