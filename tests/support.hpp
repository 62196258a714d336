// support.hpp - helpers shared by the tests: running the program, reading its PNG screen,
// decoding a file with djpeg as an independent reference, and building JPEG streams.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace t {

struct run_result {
    int status = -1;          // exit status as the shell sees it (0..255), -1 on a signal
    std::string out;          // standard output, byte for byte
    std::string err;          // standard error, byte for byte
};

// Runs the program with args; env entries "NAME=value" are added to (or replace in) the
// environment, which has LC_ALL=C unless env names LC_ALL; stdin is /dev/null unless input
// is given; both output streams are collected; the program runs in a session of its own,
// without a controlling terminal.
run_result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string* input = nullptr, const std::string& cwd = "");

// The command that starts the program: its path, after the emulator's words in a cross
// build.
std::vector<std::string> program();

// Runs a command, returns its exit status; stdout goes to out_file when given.
int sh(const std::vector<std::string>& argv, const std::string& out_file = "");

struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;   // 3 bytes a pixel
    const uint8_t* at(int x, int y) const { return &rgb[3 * (size_t(y) * w + x)]; }
};
bool read_png(const std::string& path, image* img);
bool read_pnm(const std::string& path, image* img);   // P5 or P6
// Decodes path with djpeg (islow DCT, chroma replicated) into img.
bool djpeg(const std::string& path, image* img);

// A fresh temporary folder (moxi-test-* in $TMPDIR or /tmp), removed when the test that
// made it passes and kept, with its name on standard error, when it fails.
std::string temp_dir();
std::string fixture(const std::string& name);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// Shift-JIS text of the system as the program prints it.
std::string lines(std::initializer_list<std::string> l);   // each followed by "\n"
extern const std::string banner;                           // banner and notice lines

// Builders for JPEG streams, byte by byte.
using bytes = std::vector<uint8_t>;
bytes soi();
bytes eoi();
bytes seg(uint8_t code, const bytes& payload);   // FF code, length, payload
bytes app0_jfif();
bytes dqt(uint8_t id, uint8_t value);            // a table of one value
bytes dht_builtin();                              // the four Annex K tables
// A frame header: comps 1 or 3, sampling byte of component 1.
bytes sof0(uint16_t w, uint16_t h, uint8_t comps = 3, uint8_t samp = 0x22);
bytes sos(uint8_t comps = 3);
bytes cat(std::initializer_list<bytes> parts);
std::string str(const bytes& b);

}  // namespace t
