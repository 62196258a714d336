// driver.hpp - the parts of the viewer's run that its files share: the command line
// (cmdline.cpp), opening the picture and the PICT scan (open.cpp), and the run itself
// with its one way out (run.cpp).
#pragma once
#include <string>

#include "types.hpp"

// What the command line asks for. Parsing sets mode, memsize and fnamei.
enum class ask : u8 {
    run,       // a file name (possibly empty) and options: go on
    usage,     // no argument, or a lone /?: the usage text
    params,    // a parameter error: the reason is recorded
};
enum class help_kind : u8 { none, usage, version };
struct cmdline {
    ask what = ask::run;
    bool too_long = false;              // the name is longer than the system's path length
    const char* bad = nullptr;          // the option refused (params)
    help_kind help = help_kind::none;   // a lone -h, --help or --version; what it asks for
                                        // when it does not open as a file (usage: also no
                                        // argument at all)
};
cmdline parse_args(int argc, char** argv);

// The banner's two lines, the usage text (the system's own), and the English usage and
// version for standard error.
void banner_lines();
void usage();
std::string usage_english();
std::string version_english();

// How opening the picture went.
enum class opened : u8 { ok, failed, no_memory };
// Opens fnamei with the name fallback, or standard input for "-" when no file of that name
// opens; sets handle and fname. The reason of a failure is recorded.
opened open_picture(bool too_long, bool* from_stdin);
// True when the name opened ends in ".pic" (in any case) and is longer than five characters.
bool names_pict(const char* name);
// The first n bytes of the open file (read beside the decoder); the count read.
int file_head(u8* head, int n);
