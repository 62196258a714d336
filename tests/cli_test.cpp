// cli_test.cpp - the program as a user meets it, run as a process: long file names,
// the picture from standard input, and the one English line on standard error that
// explains every run that ends without its picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pty.hpp"
#include "support.hpp"

namespace {

using proc = t::run_result;

// Runs the program with input on standard input (a pipe, at its end once input is
// written), in the folder cwd when given.
proc spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& input = "", const std::string& cwd = "") {
    return t::run(args, env, &input, cwd);
}

std::string fixtures() {
    std::string f = t::fixture("");
    return f.substr(0, f.size() - 1);
}

const std::vector<std::string> null_env = {"GAINIT=null", "LC_ALL=C"};

std::string png_of(const std::vector<std::string>& args, const std::string& input,
                   const std::string& png, const std::string& cwd = "") {
    proc p = spawn(args, {"GAINIT=png:" + png, "LC_ALL=C"}, input, cwd);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    return t::read_file(png);
}

// Names of every length a path can have open, and are printed whole; one past the
// system's limit is refused with the reason.
TEST(Names, AnyLengthTheSystemOpens) {
    std::string dir = t::temp_dir();
    std::string pic = t::read_file(t::fixture("tiny-16x8.jpg"));
    for (std::size_t len : {std::size_t(124), std::size_t(133), std::size_t(255), std::size_t(1000),
                            std::size_t(PATH_MAX - 1)}) {
        // Folders of up to 200 bytes down to a file that makes the path len bytes long.
        std::string path = dir;
        while (path.size() + 1 + 200 + 1 + 20 < len) {
            path += '/';
            path.append(200, 'd');
            mkdir(path.c_str(), 0755);
        }
        path += '/';
        path.append(len - path.size() - 4, 'n');
        path += ".jpg";
        ASSERT_EQ(path.size(), len);
        t::write_file(path, pic);
        proc p = spawn({path}, null_env);
        EXPECT_EQ(p.status, 0) << len << ": " << p.err;
        EXPECT_EQ(p.err, "") << len;
        EXPECT_NE(p.out.find(path + "\n"), std::string::npos) << len;
    }
    std::string too_long(PATH_MAX + 10, 'x');
    proc p = spawn({too_long}, null_env);
    EXPECT_EQ(p.status, 254);
    EXPECT_NE(p.err.find(": the name is longer than the system allows"), std::string::npos) << p.err;
}

// "-" is standard input when no file of that name opens: the same screen as the file,
// with options, and for a PICT file of bands, which the scan positions in.
TEST(StandardInput, SameScreenAsTheFile) {
    std::string dir = t::temp_dir();
    struct c { const char* fixture; const char* opt; };
    for (c k : {c{"s22-700x500.jpg", nullptr}, c{"s22-700x500.jpg", "/2"},
                c{"two-bands-hdr.pic", nullptr}}) {
        // Relative names: with an option, an argument that begins with / is an option.
        std::vector<std::string> a = {k.fixture}, b = {"-"};
        if (k.opt) { a.push_back(k.opt); b.push_back(k.opt); }
        std::string want = png_of(a, "", dir + "/file.png", fixtures());
        std::string got = png_of(b, t::read_file(t::fixture(k.fixture)), dir + "/stdin.png");
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want) << k.fixture << (k.opt ? k.opt : "");
    }
    // A file named "-" in the folder is the file, not standard input.
    std::string tiny = t::read_file(t::fixture("tiny-16x8.jpg"));
    t::write_file(dir + "/-", tiny);
    std::string want = png_of({t::fixture("tiny-16x8.jpg")}, "", dir + "/a.png");
    EXPECT_EQ(png_of({"-"}, "not a picture", dir + "/b.png", dir), want);
}

// With the picture on standard input, the key still comes from the terminal: the run
// waits for it (standard input is at its end by then) and ends when it is typed.
TEST(StandardInput, KeyFromTheTerminal) {
    int fd = open(t::fixture("tiny-16x8.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    t::pty::options o;
    o.in_fd = fd;
    o.out_fd = null;
    o.env = {"GAINIT=null", "LC_ALL=C"};
    std::vector<std::string> cmd = t::program();
    cmd.push_back("-");
    t::pty::child c;
    ASSERT_TRUE(c.start(cmd, o));
    close(fd);
    close(null);
    // The hint on the terminal says the key wait has begun.
    std::string seen;
    double end = t::pty::now_s() + 20;
    while (seen.find("press a key") == std::string::npos && !c.ended() && t::pty::now_s() < end)
        c.read_some(seen, 100);
    EXPECT_NE(seen.find("press a key"), std::string::npos) << seen;
    // And the run sleeps in it, the terminal raw, until the key comes.
    while (!(c.in_poll() && c.raw()) && !c.ended() && t::pty::now_s() < end) c.read_some(seen, 10);
    EXPECT_FALSE(c.ended()) << "the run ended without its key: " << t::pty::describe(c.status);
    c.type("x");
    ASSERT_TRUE(c.wait_end(seen, 20)) << "the key did not end the run";
    EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << t::pty::describe(c.status);
}

struct diag_case {
    std::vector<std::string> args;
    std::vector<std::string> env;   // added to GAINIT=null, LC_ALL=C
    std::string input;
    int status;
    std::string err;                // the whole of standard error
};

// Every way a run ends without its picture, outside the decoder: one line each.
TEST(Diagnostics, CommandLineFilesAndDisplay) {
    std::string dir = t::temp_dir();
    std::string pic = "tiny-16x8.jpg";   // in the fixtures' folder, where the runs are made
    const std::string usage = "moxi: usage: moxi FILE [/1 to /5] [/M], or moxi - to read the "
                              "picture from standard input; moxi /? lists the options\n";
    const std::string tried = "moxi: " + dir + "/none: no such file (tried " + dir + "/none, " +
                              dir + "/none.JPG, " + dir + "/none.PIC)\n";
    const std::string hint = "; GAINIT=png:FILE writes the picture to FILE instead\n";
    const std::vector<diag_case> cases = {
        {{}, {}, "", 254, usage},
        {{"-h"}, {}, "", 254, usage},
        {{"--help"}, {}, "", 254, usage},
        {{"--version"}, {}, "", 254, usage},
        {{"/?"}, {}, "", 254, ""},   // asked for: the usage text, nothing to explain
        {{dir + "/none"}, {}, "", 254, tried},
        {{dir}, {}, "", 254, "moxi: " + dir + ": is a directory\n"},
        {{"/2", "/4"}, {}, "", 254, "moxi: no file name given\n"},
        {{pic, "/x"}, {}, "", 254,
         "moxi: /x: unknown option: the options are /1 to /5 and /M (moxi /? explains them)\n"},
        {{pic, "/2", "/M", "/4"}, {}, "", 254,
         "moxi: too many arguments: a file name and at most two options\n"},
        {{"-"}, {}, "", 1, "moxi: -: the file is empty\n"},
        {{"-"}, {}, "\x89PNG\r\n\x1a\n....", 1, "moxi: -: not a JPEG: it starts with a PNG signature\n"},
        {{"-"}, {}, "GIF89a....", 1, "moxi: -: not a JPEG: it starts with a GIF signature\n"},
        {{"-"}, {}, "P6\n16 8\n255\n", 1, "moxi: -: not a JPEG: it starts with a PPM signature\n"},
        {{"-"}, {}, "hello", 1,
         "moxi: -: not a JPEG: no start-of-image marker (FF D8); it starts with 68 65 6C 6C 6F\n"},
        {{pic}, {"GAINIT=none"}, "", 254, "moxi: " + pic + ": no display driver: GAINIT=none\n"},
        {{pic}, {"GAINIT=png"}, "", 254,
         "moxi: " + pic + ": GAINIT=png needs a file name: GAINIT=png:FILE\n"},
        {{pic}, {"GAINIT=vga"}, "", 254,
         "moxi: " + pic + ": GAINIT=vga names no display driver; the values are: window, "
         "window:SCALE, term, term:kitty, term:sixel, term:blocks, term:256, png:FILE, save:FILE, null, none\n"},
        {{pic}, {"GAINIT=window:0"}, "", 254,
         "moxi: " + pic + ": GAINIT=window:0: the scale must be 1 to 16\n"},
        {{pic}, {"GAINIT=", "DISPLAY=", "WAYLAND_DISPLAY="}, "", 254,
         "moxi: " + pic + ": no display driver: DISPLAY is not set, WAYLAND_DISPLAY is not set, "
         "no terminal" + hint},
        {{pic}, {"GAINIT=window", "DISPLAY=", "WAYLAND_DISPLAY="}, "", 254,
         "moxi: " + pic + ": no display driver: window: DISPLAY is not set, WAYLAND_DISPLAY is "
         "not set" + hint},
        {{pic}, {"GAINIT=term"}, "", 254, "moxi: " + pic + ": no display driver: term: no terminal" + hint},
    };
    for (const diag_case& c : cases) {
        std::vector<std::string> env;
        for (const std::string& e : null_env) {
            bool over = false;
            for (const std::string& x : c.env)
                if (x.compare(0, x.find('='), e, 0, e.find('=')) == 0) over = true;
            if (!over) env.push_back(e);
        }
        env.insert(env.end(), c.env.begin(), c.env.end());
        proc p = spawn(c.args, env, c.input, fixtures());
        std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
        if (!c.env.empty()) what += " with " + c.env[0];
        EXPECT_EQ(p.status, c.status) << what;
        EXPECT_EQ(p.err, c.err) << what;
    }
    // A shown picture says nothing on standard error.
    proc p = spawn({pic}, null_env, "", fixtures());
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
}

}  // namespace
