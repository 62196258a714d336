// console_test.cpp - what start-up costs and what the console writes: the character set
// chosen from the locale and the kind of standard output (a pseudo-terminal made here, or
// a pipe), the system's texts converted when compiled, the few writes that carry the text
// and their order with standard error, and a first clear of the screen that touches none
// of its pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "msg.hpp"
#include "platform/console.hpp"
#include "pty.hpp"
#include "support.hpp"

extern char** environ;

namespace {

// The system's converter, as an independent reference for the texts converted when the
// program was compiled.
std::string cp932_to_utf8(const std::string& s) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1)) return "(no converter)";
    std::string out(s.size() * 4, '\0');
    char* in = const_cast<char*>(s.data());
    char* o = out.data();
    std::size_t il = s.size(), ol = out.size();
    std::size_t r = iconv(cd, &in, &il, &o, &ol);
    iconv_close(cd);
    if (r == std::size_t(-1)) return "(not converted)";
    out.resize(out.size() - ol);
    return out;
}

// Environment changes for a run: a value, or null to remove the variable.
using env_map = std::map<std::string, const char*>;

// Starts the program in a session of its own (with ctty as its controlling terminal, else
// none) with standard output on out_fd and standard error on err_fd, GAINIT=null unless
// env says, and the locale variables only as env gives them.
pid_t launch(const std::vector<std::string>& args, const env_map& env, int out_fd, int err_fd,
             int ctty = -1) {
    std::vector<std::string> argv = t::program();
    argv.insert(argv.end(), args.begin(), args.end());
    t::pty::options o;
    o.env = {"-LC_ALL", "-LC_CTYPE", "-LANG", "-GAINIT"};
    if (!env.count("GAINIT")) o.env.push_back("GAINIT=null");
    for (const auto& [k, v] : env) o.env.push_back(v ? k + "=" + v : "-" + k);
    o.out_fd = out_fd;
    o.err_fd = err_fd;
    o.ctty = ctty;
    o.cwd = MOXI_FIXTURES;
    return t::pty::start_without_terminal(argv, o);
}

int reap(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct output {
    int status = -1;
    std::string out;
};

// Standard output a pseudo-terminal that passes bytes unchanged (no \n to \r\n), standard
// error a pipe.
output on_pty(const std::vector<std::string>& args, const env_map& env) {
    output r;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
    struct termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    int err[2];
    if (pipe(err) != 0) return r;
    pid_t pid = launch(args, env, slave, err[1]);
    close(slave);
    close(err[1]);
    close(err[0]);
    char buf[4096];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;   // a generous bound: the run takes milliseconds
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;                    // EIO: the program has closed the terminal
        r.out.append(buf, std::size_t(n));
    }
    close(master);
    r.status = reap(pid);
    return r;
}

// Standard output and standard error the same packet socket: every write(2) arrives as
// one record, in the order the program made them.
struct records {
    int status = -1;
    std::vector<std::string> writes;
};
records on_socket(const std::vector<std::string>& args, const env_map& env) {
    records r;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return r;
    pid_t pid = launch(args, env, sv[1], sv[1]);
    close(sv[1]);
    std::vector<char> buf(1 << 17);
    ssize_t n;
    while ((n = recv(sv[0], buf.data(), buf.size(), 0)) > 0)
        r.writes.emplace_back(buf.data(), std::size_t(n));
    close(sv[0]);
    r.status = reap(pid);
    return r;
}

output on_pipe(const std::vector<std::string>& args, const env_map& env) {
    records k = on_socket(args, env);
    output r;
    r.status = k.status;
    for (const auto& w : k.writes)
        if (w.rfind("moxi: ", 0) != 0) r.out += w;
    return r;
}

// A copy of tiny-16x8.jpg with a comment after SOI, under a Shift-JIS name (画像.jpg) in a
// folder of the test's own: neither is ever converted.
const std::string comment = "\x82\xa0 caf\xc3\xa9 \x1b[2J";
std::string sjis_name_file() {
    std::string jpg = t::read_file(t::fixture("tiny-16x8.jpg"));
    std::string com = "\xff\xfe";
    com += char((comment.size() + 3) >> 8);
    com += char((comment.size() + 3) & 0xff);
    com += comment + '\0';
    std::string path = t::temp_dir() + "/\x89\xe6\x91\x9c.jpg";
    t::write_file(path, jpg.substr(0, 2) + com + jpg.substr(2));
    return path;
}

// What a run on that file prints, as Shift-JIS text of the system with the outside bytes
// (name, comment) as they are; on a terminal control characters are shown as '?'.
std::string expected(const std::string& path, bool utf8, bool tty) {
    auto text = [utf8](const std::string& s) { return utf8 ? cp932_to_utf8(s) : s; };
    auto raw = [tty](std::string s) {
        if (tty)
            for (char& c : s)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        return s;
    };
    return t::banner + text(m_fname) + raw(path) + "\n" + "Comment = " + raw(comment) + "\n" +
           text(m_imgsize) + "16" + text(m_times) + "8\n";
}

TEST(Console, CharacterSetByLocaleAndOutput) {
    std::string file = sjis_name_file();
    struct row {
        const char *lc_all, *lc_ctype, *lang;
        bool tty_utf8, pipe_utf8;
    };
    const row rows[] = {
        // No character set named: UTF-8 on a terminal, the Shift-JIS bytes elsewhere.
        {nullptr, nullptr, nullptr, true, false},
        {"", "", "", true, false},
        {"C", nullptr, nullptr, true, false},
        {"POSIX", nullptr, nullptr, true, false},
        {"C", nullptr, "C.UTF-8", true, false},             // LC_ALL decides
        {"", "POSIX", "C.UTF-8", true, false},              // an empty one does not
        // A UTF-8 locale, installed or not: UTF-8 everywhere.
        {"C.UTF-8", nullptr, nullptr, true, true},
        {nullptr, nullptr, "xx_YY.utf8@euro", true, true},
        {nullptr, "C.UTF-8", "ja_JP.SJIS", true, true},
        // A Shift-JIS locale, or another one: the bytes as they are, on a terminal too.
        {nullptr, nullptr, "ja_JP.SJIS", false, false},
        {"ja_JP.SJIS", nullptr, "C.UTF-8", false, false},
        {nullptr, "ja_JP.SJIS", "C.UTF-8", false, false},
        {nullptr, nullptr, "en_US.ISO-8859-1", false, false},
        {nullptr, nullptr, "xx_YY", false, false},           // no such locale, no set named
    };
    for (const row& c : rows) {
        env_map env = {{"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}};
        std::string what = std::string("LC_ALL=") + (c.lc_all ? c.lc_all : "(unset)") +
                           " LC_CTYPE=" + (c.lc_ctype ? c.lc_ctype : "(unset)") +
                           " LANG=" + (c.lang ? c.lang : "(unset)");
        output tty = on_pty({file}, env);
        EXPECT_EQ(tty.status, 0) << what;
        EXPECT_EQ(tty.out, expected(file, c.tty_utf8, true)) << "terminal, " << what;
        output pipe = on_pipe({file}, env);
        EXPECT_EQ(pipe.status, 0) << what;
        EXPECT_EQ(pipe.out, expected(file, c.pipe_utf8, false)) << "pipe, " << what;
    }
}

TEST(Console, TextsConvertedWhenCompiled) {
    // Each text's UTF-8 form is what the system's converter makes of its bytes.
    for (const msg_form& m : msg_forms)
        EXPECT_EQ(std::string(m.utf8, m.utf8_n), cp932_to_utf8(m.sjis)) << m.sjis;

    // Written to a console that reads UTF-8, every text goes out converted without the
    // converter; a text that is not one of them is converted by it, to the same bytes.
    auto child = [](bool copies) {
        int p[2];
        if (pipe(p) != 0) return std::make_pair(std::string("(no pipe)"), -1);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            dup2(p[1], 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            con_capture(nullptr);
            con_init();
            for (const msg_form& m : msg_forms) {
                std::string copy = m.sjis;
                con_line(copies ? copy.c_str() : m.sjis);
            }
            con_flush();
            _exit(con_converter_loaded() ? 1 : 0);
        }
        close(p[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        close(p[0]);
        return std::make_pair(out, reap(pid));
    };
    std::string want;
    for (const msg_form& m : msg_forms) want += cp932_to_utf8(m.sjis) + "\n";
    auto [texts, loaded] = child(false);
    EXPECT_EQ(texts, want);
    EXPECT_EQ(loaded, 0) << "the converter was loaded for the system's own texts";
    auto [copies, loaded_for_copies] = child(true);
    EXPECT_EQ(copies, want);
    EXPECT_EQ(loaded_for_copies, 1);
}

TEST(Console, FewWritesInOrderWithStandardError) {
    // Through a pipe the console text of a run goes out in one write, and before each line
    // on standard error the text printed before it; nothing is written twice or lost.
    std::string file = sjis_name_file();
    const std::string bad = t::temp_dir() + "/bad.jpg";
    t::write_file(bad, t::read_file(t::fixture("s22-100x50.jpg")).substr(0, 700));
    const std::string usage =
        t::banner + m_usage_head +
        t::lines({m_usage1, m_usage2, m_usage3, m_usage4, m_usage5, m_usagem});
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> writes;   // "moxi: " stands for one line on standard error,
                                           // "usage: " for the English usage there
        int status;
    };
    const row rows[] = {
        {{file}, {expected(file, false, false)}, 0},
        {{"/?"}, {usage}, 254},
        {{}, {usage, "usage: "}, 254},
        {{"x.jpg", "/9"}, {t::banner + t::lines({m_param}), "moxi: "}, 254},
        {{"no-such-file"}, {t::banner + t::lines({m_open1}), "moxi: "}, 254},
        {{bad}, {t::banner + m_fname + bad + "\n" + m_imgsize + "100" + m_times + "50\n" +
                 m_read + "2\n", "moxi: "}, 1},
    };
    for (const row& c : rows) {
        std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
        records r = on_socket(c.args, {{"LC_ALL", "C"}});
        EXPECT_EQ(r.status, c.status) << what;
        ASSERT_EQ(r.writes.size(), c.writes.size()) << what << ": " << ::testing::PrintToString(r.writes);
        for (std::size_t k = 0; k < c.writes.size(); ++k) {
            if (c.writes[k] == "moxi: " || c.writes[k] == "usage: ") {
                EXPECT_EQ(r.writes[k].rfind(c.writes[k], 0), 0u) << what << ": write " << k;
                EXPECT_EQ(r.writes[k].back(), '\n') << what << ": write " << k;
            } else {
                EXPECT_EQ(r.writes[k], c.writes[k]) << what << ": write " << k;
            }
        }
    }
}

TEST(Console, CollectedTextWrittenOnAFatalSignal) {
    // Standard output a pipe, the picture on the terminal: SIGTERM while the terminal driver
    // waits for the answers to its questions, before the display takes the terminal. The
    // text collected until then still reaches the pipe.
    int master, slave, out[2];
    struct winsize ws = {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = launch({"s22-100x50.jpg"}, {{"GAINIT", "term"}, {"TERM", "xterm-256color"},
                                            {"LC_ALL", "C"}}, out[1], slave, slave);
    close(slave);
    close(out[1]);
    std::string tty;
    char buf[4096];
    while (tty.find("\x1b[c") == std::string::npos) {   // the last question; never answered
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        tty.append(buf, std::size_t(n));
    }
    EXPECT_NE(tty.find("\x1b[c"), std::string::npos) << "no questions to the terminal";
    kill(pid, SIGTERM);
    std::string text;
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    EXPECT_EQ(text, t::banner + m_fname + "s22-100x50.jpg\n");
}

// A first clear of a screen nothing has written takes none of its pages; later clears
// leave every pixel zero. Run in a process of its own, started here, whose screen no other
// test has touched.
TEST(Screen, FirstClearTouchesNoPage) {
    if (!std::getenv("MOXI_FRESH_SCREEN")) {
        // Huge pages would give the screen a page when a neighbour is written.
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        std::vector<std::string> argv = t::program();   // the emulator's words, if any
        argv.back() = self;
        argv.push_back("--gtest_filter=Screen.FirstClearTouchesNoPage");
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("MOXI_FRESH_SCREEN", "1", 1);
            dup2(null, 1);
            execv(a[0], a.data());
            _exit(127);
        }
        close(null);
        EXPECT_EQ(reap(pid), 0) << "run " << self << " " << argv.back()
                                << " with MOXI_FRESH_SCREEN=1 to see why";
        return;
    }
    long page = sysconf(_SC_PAGESIZE);
    auto resident = [page] {
        auto lo = reinterpret_cast<std::uintptr_t>(&screen[0]);
        auto hi = reinterpret_cast<std::uintptr_t>(&screen[scr_w * scr_h]);
        lo = (lo + std::uintptr_t(page) - 1) / std::uintptr_t(page) * std::uintptr_t(page);
        hi = hi / std::uintptr_t(page) * std::uintptr_t(page);
        std::vector<unsigned char> v((hi - lo) / std::uintptr_t(page));
        if (mincore(reinterpret_cast<void*>(lo), hi - lo, v.data()) != 0) return -1;
        int n = 0;
        for (unsigned char c : v) n += c & 1;
        return n;
    };
    setenv("GAINIT", "null", 1);
    ASSERT_EQ(GAinit(ga_find), 0);
    GAinit(ga_640x480);
    GAclrScreen();
    EXPECT_EQ(resident(), 0);
    // Written, then cleared: exact, wherever the pixels were.
    const u16 px[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int k = 0; k < 3; ++k) {
        GArestoreImage(300, 200, 303, 201, 1, px);
        GArestoreImage(636, 478, 639, 479, 1, px);
        EXPECT_EQ(screen[200 * scr_w + 301], 2);
        GAclrScreen();
        for (int i = 0; i < scr_w * scr_h; ++i) ASSERT_EQ(screen[i], 0) << i;
    }
    GAterm(0);
}

}  // namespace
