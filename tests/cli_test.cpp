// cli_test.cpp - the program as a user meets it, run as a process: long file names,
// the picture from standard input, and the one English line on standard error that
// explains every run that ends without its picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msg.hpp"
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
    const std::string tried = "moxi: " + dir + "/none: no such file (tried " + dir + "/none, " +
                              dir + "/none.JPG, " + dir + "/none.PIC)\n";
    const std::string hint = "; GAINIT=png:FILE writes the picture to FILE instead\n";
    const std::vector<diag_case> cases = {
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

namespace {

// Quotes a word for bash.
std::string q(const std::string& w) {
    std::string s = "'";
    for (char c : w) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

// Runs the program under bash in the folder dir, in a session of its own (no controlling
// terminal): `setup` comes first in the subshell that then becomes the program (a ulimit,
// a redirection, a pipe's writer), `args` are the program's arguments as bash words. The
// status is as bash reports it: 128 + N when signal N ended the program, which a run that
// has not ended after a generous two minutes is sent (SIGKILL: 137).
proc under_bash(const std::string& dir, const std::string& setup, const std::string& args,
                const std::string& gainit = "null") {
    std::string prog;
    for (const std::string& w : t::program()) prog += q(w) + " ";
    std::string script = "cd " + q(dir) + " || exit 99; export GAINIT=" + q(gainit) +
                         " LC_ALL=C; (" + setup + "\nexec timeout -s KILL 120 " + prog + args +
                         ") >out.txt 2>err.txt; echo $? >status.txt";
    EXPECT_EQ(t::sh({"setsid", "-w", "bash", "-c", script}), 0) << script;
    proc p;
    p.out = t::read_file(dir + "/out.txt");
    p.err = t::read_file(dir + "/err.txt");
    p.status = std::atoi(t::read_file(dir + "/status.txt").c_str());
    return p;
}

// A lone -h, --help or --version that opens as no file, and no argument at all: the
// console says what it always said, and standard error carries the English usage, which
// names every option, every GAINIT value the program knows, the key and the manual; or
// the version the banner shows.
TEST(Usage, EnglishOnStandardError) {
    std::string dir = t::temp_dir();
    // The GAINIT values, from the line that lists them for an unknown value.
    proc v = spawn({t::fixture("tiny-16x8.jpg")}, {"GAINIT=vga", "LC_ALL=C"});
    std::string values = v.err.substr(v.err.find("the values are: ") + 16);
    values.pop_back();
    std::vector<std::string> want = {"usage: moxi FILE", "moxi -", "/1", "/2", "/3", "/4", "/5",
                                     "/M", "key", "man moxi", "GAINIT"};
    for (std::size_t k = 0; k < values.size();) {
        std::size_t e = values.find(", ", k);
        std::string w = values.substr(k, e == std::string::npos ? e : e - k);
        want.push_back(w == "window:SCALE" ? "window:N" : w);
        k = e == std::string::npos ? values.size() : e + 2;
    }
    EXPECT_GE(want.size(), 20u) << values;
    proc none = spawn({}, null_env, "", dir);
    for (const char* a : {"-h", "--help"}) {
        proc p = spawn({a}, null_env, "", dir);
        EXPECT_EQ(p.status, 254) << a;
        EXPECT_EQ(p.err, none.err) << a;
        EXPECT_NE(p.out, none.out) << a;   // "cannot open", not the usage text
    }
    EXPECT_EQ(none.status, 254);
    for (const std::string& w : want) EXPECT_NE(none.err.find(w), std::string::npos) << w;
    EXPECT_EQ(none.err.back(), '\n');
    // The version is the banner's.
    proc ver = spawn({"--version"}, null_env, "", dir);
    std::size_t at = ver.out.find("Ver");
    ASSERT_NE(at, std::string::npos);
    std::string num = ver.out.substr(at + 3, ver.out.find(' ', at) - at - 3);
    EXPECT_EQ(ver.err.substr(0, 5 + num.size() + 1), "moxi " + num + "\n") << ver.err;
    EXPECT_EQ(ver.status, 254);
    // A file of that name is shown, and nothing is said.
    t::write_file(dir + "/--help", t::read_file(t::fixture("tiny-16x8.jpg")));
    proc shown = spawn({"--help"}, null_env, "", dir);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
}

// With an option present, an argument that begins with / is the file name when it opens as
// a file, as typed or with the name fallback; otherwise it is the option it always was, and
// one that names a path says that it is no file.
TEST(CommandLine, AbsolutePathsBesideOptions) {
    std::string dir = t::temp_dir();
    std::string pic = t::read_file(t::fixture("s22-700x500.jpg"));
    t::write_file(dir + "/x.jpg", pic);
    t::write_file(dir + "/y.JPG", pic);   // "/..." is not lower case: .JPG is tried
    mkdir((dir + "/sub").c_str(), 0755);
    std::string want = png_of({"x.jpg", "/2"}, "", dir + "/want.png", dir);
    ASSERT_FALSE(want.empty());
    for (const std::vector<std::string>& a :
         {std::vector<std::string>{dir + "/x.jpg", "/2"}, {"/2", dir + "/x.jpg"},
          {dir + "/y", "-2"}, {"/4", dir + "/x.jpg", "/2x"}}) {
        EXPECT_EQ(png_of(a, "", dir + "/got.png"), want) << a[0] << " " << a[1];
    }
    const std::string opts = ", and not an option: the options are /1 to /5 and /M (moxi /? "
                             "explains them)\n";
    struct c { std::vector<std::string> args; std::string err; };
    for (const c& k : {c{{dir + "/none.jpg", "/2"}, "moxi: " + dir + "/none.jpg: no such file" + opts},
                       c{{"x.jpg", dir + "/sub"}, "moxi: " + dir + "/sub: is a directory" + opts},
                       c{{"x.jpg", "/x"}, "moxi: /x: unknown option: the options are /1 to /5 "
                                          "and /M (moxi /? explains them)\n"}}) {
        proc p = spawn(k.args, null_env, "", dir);
        EXPECT_EQ(p.status, 254) << k.args[0];
        EXPECT_EQ(p.err, k.err);
    }
}

// A file that cannot be positioned (a pipe by name, bash's <(...)) is read into memory as
// standard input is, and shows what the file shows, PICT bands included.
TEST(Streams, UnseekableFilesShowAsTheFile) {
    std::string dir = t::temp_dir();
    for (const char* f : {"s22-700x500.jpg", "two-bands-hdr.pic"}) {
        std::string file = t::fixture(f);
        std::string want = png_of({file}, "", dir + "/want.png");
        ASSERT_FALSE(want.empty());
        struct c { std::string setup, args; };
        for (const c& k : {c{"", "<(cat " + q(file) + ")"},
                           c{"rm -f p.jpg; mkfifo p.jpg; cat " + q(file) + " >p.jpg &", "p"}}) {
            proc p = under_bash(dir, k.setup, k.args, "png:" + dir + "/got.png");
            EXPECT_EQ(p.status, 0) << f << " " << k.args << ": " << p.err;
            EXPECT_EQ(p.err, "") << f << " " << k.args;
            EXPECT_TRUE(t::read_file(dir + "/got.png") == want) << f << " " << k.args;
        }
    }
}

// What is read into memory is bounded: a stream longer than any picture within the limits
// can need ends with its reason, and a device that could be read for ever is not read.
TEST(Streams, EndlessInputsAndDevices) {
    std::string dir = t::temp_dir();
    const std::string bound = " holds more than 256 MiB, more than a picture within the limits "
                              "can need\n";
    struct c { std::string setup, args, err; };
    // Within 1 GiB, so that a build without the bound cannot take the machine's memory
    // (but for AddressSanitizer, whose shadow memory alone is far more address space).
#if defined(__SANITIZE_ADDRESS__)
    const std::string cap = "";
#else
    const std::string cap = "ulimit -v 1048576; ";
#endif
    const c cases[] = {
        {cap + "exec </dev/zero", "-", "moxi: -: standard input" + bound},
        {cap + "rm -f z; mkfifo z; cat /dev/zero >z 2>/dev/null &", "z", "moxi: z: the stream" + bound},
        {"", "/dev/zero", "moxi: /dev/zero: is a character device, not a file: it is not read\n"},
        {"", "/dev/null", "moxi: /dev/null: is a character device, not a file: it is not read\n"},
    };
    for (const c& k : cases) {
        proc p = under_bash(dir, k.setup, k.args);
        EXPECT_EQ(p.status, 254) << k.args;
        EXPECT_EQ(p.out, t::banner + t::lines({m_open1})) << k.args;
        EXPECT_EQ(p.err, k.err) << k.args;
    }
}

// Under an address-space limit every run ends with a status of its own, never by a signal:
// a picture shown, or the memory message with its reason. The limits start where the
// system's loader can still start a program; at the lowest, standard input (held whole in
// memory, 3.4 MB here) runs short where the same file by name is shown. (The sanitizers reserve far
// more address space than these limits, so their build does not run this.)
TEST(Memory, AddressSpaceLimits) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#elif defined(MOXI_EMULATOR)
    GTEST_SKIP() << "the emulator that runs the viewer needs more address space itself";
#else
    std::string dir = t::temp_dir();
    std::string ppm = dir + "/big.ppm", jpg = dir + "/big.jpg";
    ASSERT_EQ(t::sh({"/usr/bin/convert", "-seed", "3", "-size", "2400x1800", "plasma:fractal",
                     "-attenuate", "0.5", "+noise", "Gaussian", ppm}), 0);
    ASSERT_EQ(t::sh({"cjpeg", "-quality", "98", ppm}, jpg), 0);
    int short_runs = 0;
    for (int mib : {8, 10, 12, 16, 24, 32}) {
        std::string lim = "ulimit -v " + std::to_string(mib * 1024) + "; ";
        struct c { std::string setup, args; };
        for (const c& k : {c{lim, "big.jpg"}, c{lim + "exec <big.jpg", "-"},
                           c{lim + "rm -f p; mkfifo p; cat big.jpg >p &", "p"}}) {
            proc p = under_bash(dir, k.setup, k.args);
            std::string what = std::to_string(mib) + " MiB, " + k.args;
            ASSERT_TRUE(p.status == 0 || p.status == 1) << what << ": " << p.status << " " << p.err;
            if (p.status == 0) {
                EXPECT_EQ(p.err, "") << what;
                continue;
            }
            ++short_runs;
            EXPECT_GE(p.out.size(), std::strlen(m_nomem)) << what;
            EXPECT_EQ(p.out.substr(p.out.size() - std::strlen(m_nomem)), m_nomem) << what;
            EXPECT_NE(p.err.find(": not enough memory"), std::string::npos) << what << ": " << p.err;
            if (mib == 10) { EXPECT_NE(k.args, "big.jpg") << "the file by name is shown at 10 MiB"; }
        }
    }
    EXPECT_GT(short_runs, 0) << "no limit was low enough to run short";
#endif
}

}  // namespace
