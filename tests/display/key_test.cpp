// key_test.cpp - the final key and the console text, in a real pseudo-terminal
// (pty_run.hpp): the key comes whole from the controlling terminal and never from standard
// input, there is none without a terminal, the wait says so and costs no wake-ups, and the
// console text's character set follows the locale.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/term_input.hpp"
#include "pty_run.hpp"

namespace {
using namespace pty_run;

// A standard input with lines still to come, as `... | while read f; do moxi "$f"; done`
// gives the viewer: the write end stays open, so it never ends.
struct lines_pipe {
    int r = -1, w = -1;
    static constexpr const char* text = "b.jpg\nc.jpg\n";
    lines_pipe() {
        int p[2];
        if (pipe(p) != 0) return;
        r = p[0];
        w = p[1];
        ssize_t n = write(w, text, std::strlen(text));
        (void)n;
    }
    int left() const {
        int n = -1;
        ioctl(r, FIONREAD, &n);
        return n;
    }
    ~lines_pipe() {
        close(r);
        close(w);
    }
};

struct key_case {
    const char* gainit;
    std::vector<std::string> pieces;   // typed 10 ms apart
    const char* what;
    bool piped = true;                 // standard input a pipe with lines, else the terminal
};

TEST(Key, TakenWholeFromTheTerminalNotStandardInput) {
    const std::string png = tmpdir + "/key.png";
    const key_case cases[] = {
        {"null", {"\x1b[A"}, "Up, standard input the terminal", false},
        {nullptr, {"\x1b[15~"}, "F5, PNG driver, standard input the terminal", false},
        {"null", {"q"}, "a letter"},
        {"null", {"\x1b[A"}, "Up (CSI)"},
        {"null", {"\x1bOP"}, "F1 (SS3)"},
        {"null", {"\x1b", "[1;5A"}, "Ctrl-Up split after ESC"},
        {"null", {"\x1b[1", "5~"}, "F5 split inside"},
        {"null", {"\x1b"}, "Escape alone"},
        {"null", {"\xc3\xa9"}, "a UTF-8 letter"},
        {nullptr, {"\x1b[15~"}, "F5 with the PNG driver"},
        {"term:blocks", {"\x1b[B"}, "Down with the terminal driver"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        lines_pipe in;
        term_run t;
        if (c.piped) t.in_fd = in.r;
        std::string gainit = c.gainit ? c.gainit : "png:" + png;
        t.start(gainit, sample);
        bool term = gainit.rfind("term", 0) == 0;
        // The key wait: asleep in poll, the picture shown, the run not over.
        bool waits = t.wait_for_key_wait(20, term ? "\x1b[?1049h" : "480");
        EXPECT_TRUE(waits) << "no key wait; status " << t.status;
        if (!waits) continue;
        EXPECT_TRUE(t.raw_now()) << "the terminal is read raw, without echo";
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i) usleep(10000);
            t.write_str(c.pieces[i]);
        }
        t.reap(5);
        EXPECT_TRUE(WIFEXITED(t.status) && WEXITSTATUS(t.status) == 0) << "status " << t.status;
        EXPECT_EQ(t.unread(), 0) << "the rest of the key is left for the shell";
        EXPECT_TRUE(t.modes_restored());
        EXPECT_EQ(in.left(), int(std::strlen(lines_pipe::text))) << "standard input was read";
    }
}

TEST(Key, NoTerminalNoKeyAndStandardInputLeftAlone) {
    for (const char* gainit : {"null", "png"}) {
        SCOPED_TRACE(gainit);
        lines_pipe in;
        std::string png = std::string("png:") + tmpdir + "/nokey.png";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();   // no controlling terminal
            dup2(in.r, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("GAINIT", std::string(gainit) == "png" ? png.c_str() : gainit, 1);
            execl(moxi.c_str(), "moxi", sample.c_str(), (char*)nullptr);
            _exit(127);
        }
        int st = -1;
        double end = now_s() + 10;
        while (now_s() < end && waitpid(pid, &st, WNOHANG) == 0) usleep(10000);
        if (st == -1) { kill(pid, SIGKILL); waitpid(pid, nullptr, 0); }
        ASSERT_TRUE(WIFEXITED(st)) << "still waiting without a terminal";
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(in.left(), int(std::strlen(lines_pipe::text)));
    }
}

TEST(Key, HintOnStandardErrorOnlyWhenItIsATerminal) {
    const std::string hint = "moxi: press a key\r\n";   // the terminal adds the CR
    {
        term_run t;
        t.start("null", sample);
        ASSERT_TRUE(t.wait_for_key_wait(20, "480"));
        EXPECT_NE(t.out.find(hint), std::string::npos) << t.out;
        t.write_str("q");
        t.reap(5);
    }
    {
        std::string err = tmpdir + "/hint.err";
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        term_run t;
        t.err_fd = fd;
        t.start("null", sample);
        close(fd);
        ASSERT_TRUE(t.wait_for_key_wait(20, "480"));
        t.write_str("q");
        t.reap(5);
        EXPECT_EQ(t.out.find("press a key"), std::string::npos);
        struct stat s;
        ASSERT_EQ(stat(err.c_str(), &s), 0);
        EXPECT_EQ(s.st_size, 0) << "a hint in a file";
    }
}

TEST(Key, WaitingCostsNoWakeUps) {
    // A wait that polls shows as context switches; asleep until an event there are none.
    for (const char* gainit : {"null", "term:blocks", "term:kitty"}) {
        SCOPED_TRACE(gainit);
        term_run t;
        bool term = std::string(gainit).rfind("term", 0) == 0;
        t.start(gainit, sample, 80, 24, 800, 480);
        ASSERT_TRUE(t.wait_for_key_wait(20, term ? "\x1b[?1049h" : "480"));
        long s0 = t.switches();
        usleep(1000000);
        long s1 = t.switches();
        ASSERT_GE(s0, 0);
        EXPECT_LE(s1 - s0, 10) << "wake-ups in one second of waiting";
        t.write_str("q");
        t.reap(5);
        EXPECT_TRUE(WIFEXITED(t.status));
    }
}

TEST(Key, UnitsTellKeysFromAnswers) {
    struct row {
        std::string unit;    // the first unit of the input...
        std::string rest;    // ...and what follows it
        bool complete;       // nothing more comes
        bool more;           // more bytes are needed to tell
        bool answer, da;
    };
    const row rows[] = {
        {"q", "x", false, false, false, false},
        {"\x1b[A", "q", false, false, false, false},                  // Up, then a letter
        {"\x1b[15~", "", false, false, false, false},                 // F5
        {"\x1b[1;5A", "", false, false, false, false},                // Ctrl-Up
        {"\x1bOP", "q", false, false, false, false},                  // F1 (SS3)
        {"\x1bx", "", false, false, false, false},                    // Alt-x
        {"\x1b", "", false, true, false, false},                      // ESC: wait and see
        {"\x1b", "", true, false, false, false},                      // the Escape key
        {"\x1b[1", "", false, true, false, false},
        {"\x1bO", "", false, true, false, false},
        {"\x1b[?62;4;22c", "q", false, false, true, true},            // device attributes
        {"\x1b[?62;4", "", false, true, false, false},                // ... cut short
        {"\x1b[6;20;10t", "", false, false, true, false},             // cell size
        {"\x1b[?2;0;1000;1000S", "q", false, false, true, false},     // largest sixel image
        {"\x1b[?2;0;10", "", false, true, false, false},              // ... cut short
        {"\x1bP1$r48:2::1:2:3m\x1b\\", "q", false, false, true, false},  // DECRQSS
        {"\x1b_Gi=31;OK\x1b\\", "", false, false, true, false},       // kitty
        {"\x1b_Gi=31;O", "", false, true, false, false},
        {"\x1b]11;rgb:0/0/0\x07", "", false, false, true, false},     // OSC ended by BEL
        {"\x1bP", "", true, false, false, false},                     // Alt-P
    };
    for (const row& r : rows) {
        std::string in = r.unit + r.rest;
        bool answer = !r.answer, da = !r.da;
        std::size_t n = key_unit(in.data(), in.size(), r.complete, &answer, &da);
        SCOPED_TRACE(r.unit.substr(1));
        EXPECT_EQ(n, r.more ? 0 : r.unit.size());
        if (n == 0) continue;
        EXPECT_EQ(answer, r.answer);
        EXPECT_EQ(da, r.da);
    }
}

TEST(Key, TakeReadsAKeyAndWhatComesWithIt) {
    // What a read finds, from a pipe that holds it all at once: whatever comes with a key
    // is read with it, device attributes among it are noticed, and nothing is left.
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "\x1b[6;20;10t";   // 22000 bytes of answers
    struct row {
        std::string in;
        input_kind kind;
        bool da;
    };
    const row rows[] = {
        {"q", input_key, false},
        {"\x1b[?62;4;22c", input_answers, true},
        {"\x1b[6;20;10t\x1b[?62;22c", input_answers, true},
        {"\x1b[?62;22cq", input_key, true},
        {"q\x1b[?62;22c", input_key, true},
        {"\x1b[A" + many + "\x1b[?62;22c", input_key, true},
        {"q" + many, input_key, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in.substr(0, 16));
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], r.in.data(), r.in.size()), ssize_t(r.in.size()));
        close(p[1]);
        bool da = false;
        EXPECT_EQ(key_take(p[0], &da), r.kind);
        EXPECT_EQ(da, r.da);
        char c;
        if (r.kind == input_key) {
            EXPECT_EQ(read(p[0], &c, 1), 0) << "left unread";
        }
        close(p[0]);
    }
}

// ---- the console text's character set

struct locale_case {
    std::vector<std::string> env;   // NAME=value, after LC_ALL, LC_CTYPE and LANG are unset
    bool utf8;
};

TEST(Console, CharsetFollowsTheLocaleInPipesAndFiles) {
    const std::string sjis = "\xcc\xa7\xb2\xd9";   // ﾌｧｲﾙ
    const std::string utf8 = "\xef\xbe\x8c\xef\xbd\xa7\xef\xbd\xb2\xef\xbe\x99";
    const locale_case cases[] = {
        {{"LC_ALL=C.UTF-8"}, true},
        {{"LC_ALL=C"}, false},
        {{"LC_ALL=POSIX", "LANG=C.UTF-8"}, false},
        {{"LC_CTYPE=C.UTF-8", "LANG=C"}, true},
        {{"LC_CTYPE=C", "LANG=C.UTF-8"}, false},
        {{"LC_ALL=", "LANG=C.UTF-8"}, true},            // empty counts as unset
        {{"LANG=xx_YY.utf8"}, true},                    // named, not installed
        {{"LANG=ja_JP.SJIS"}, false},
        {{}, false},
    };
    for (const locale_case& c : cases) {
        std::string vars;
        for (const std::string& e : c.env) vars += " '" + e + "'";
        SCOPED_TRACE(vars);
        for (bool to_file : {false, true}) {
            std::string file = tmpdir + "/locale.out";
            std::string cmd = "env -u LC_ALL -u LC_CTYPE -u LANG" + vars + " GAINIT=null setsid -w " + moxi +
                              " /nonexistent/x 2>/dev/null </dev/null";
            std::string out;
            if (to_file) {
                ASSERT_NE(std::system((cmd + " >" + file).c_str()), -1);
                std::ifstream f(file, std::ios::binary);
                out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            } else {
                FILE* p = popen(cmd.c_str(), "r");
                ASSERT_NE(p, nullptr);
                char buf[4096];
                std::size_t n;
                while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
                pclose(p);
            }
            EXPECT_NE(out.find(c.utf8 ? utf8 : sjis), std::string::npos)
                << (to_file ? "file" : "pipe") << ": " << out;
            EXPECT_EQ(out.find(c.utf8 ? sjis : utf8), std::string::npos) << (to_file ? "file" : "pipe");
        }
    }
}

}  // namespace
