// in_a_terminal.cpp - runs a test program as a developer runs it from a terminal: on a
// pseudo-terminal of its own that is the controlling terminal of a session, under a
// session leader that puts the program in the foreground as a shell does. Nobody types on
// that terminal, so no program may wait for a key on it: the run fails as soon as the
// terminal is switched out of line mode (as a key wait or a terminal driver switches it),
// when the program outlives the deadline, or when the terminal's modes differ at the end.
//   moxi_in_a_terminal [--leader] SECONDS PROGRAM [ARG...]
// With --leader the program itself leads the session, as when a terminal's shell starts it
// with exec.
// Exits with the program's status when it passed, 1 otherwise. What the program writes on
// the terminal is copied to standard output.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pty.hpp"

namespace {

// The session leader on the terminal: starts the program in a process group of its own,
// makes that group the terminal's foreground, and ends as the program ended.
int as_shell(char** argv) {
    pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(0, getpid());
        signal(SIGTTOU, SIG_DFL);
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    setpgid(pid, pid);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {}
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return WEXITSTATUS(st);
}

// Kills every process of session sid.
void kill_session(pid_t sid) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/proc"), closedir);
    while (d && true) {
        dirent* e = readdir(d.get());
        if (!e) break;
        pid_t pid = pid_t(std::atol(e->d_name));
        if (pid > 0 && getsid(pid) == sid) kill(pid, SIGKILL);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--as-shell") == 0) return as_shell(argv + 2);
    bool leader = argc >= 2 && std::strcmp(argv[1], "--leader") == 0;
    if (leader) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: moxi_in_a_terminal [--leader] SECONDS PROGRAM [ARG...]\n");
        return 2;
    }
    double secs = std::atof(argv[1]);
    std::vector<std::string> cmd;
    if (!leader) cmd = {"/proc/self/exe", "--as-shell"};
    for (int k = 2; k < argc; ++k) cmd.push_back(argv[k]);
    t::pty::child c;
    if (!c.start(cmd)) {
        std::perror("moxi_in_a_terminal: the pseudo-terminal");
        return 1;
    }
    std::string why;
    double end = t::pty::now_s() + secs;
    std::string out;
    while (!c.ended()) {
        out.clear();
        c.read_some(out, 20);
        if (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) break;
        struct termios now;
        if (tcgetattr(c.slave, &now) == 0 &&
            ((now.c_lflag & (ICANON | ECHO)) != (c.before.c_lflag & (ICANON | ECHO)))) {
            why = "the terminal was switched out of line mode: a program waits for a key on the "
                  "terminal of the person who runs the tests";
            break;
        }
        if (t::pty::now_s() > end) {
            why = "still running after " + std::string(argv[1]) + " s";
            break;
        }
    }
    if (!why.empty()) {
        // The whole session: the leader, the program and what it started without a session
        // of its own.
        kill_session(c.pid);
        c.wait_end(out, 10);
        std::fflush(stdout);
        std::fprintf(stderr, "moxi_in_a_terminal: %s\n", why.c_str());
        return 1;
    }
    out.clear();
    c.read_all(out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (!c.modes_restored()) {
        std::fprintf(stderr, "moxi_in_a_terminal: the terminal's modes changed\n");
        return 1;
    }
    if (!WIFEXITED(c.status)) {
        std::fprintf(stderr, "moxi_in_a_terminal: %s\n", t::pty::describe(c.status).c_str());
        return 1;
    }
    return WEXITSTATUS(c.status);
}
