// inproc.cpp - one whole run of the viewer in the calling process.
#include "inproc.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "board/board.hpp"
#include "diag.hpp"
#include "moxi.hpp"
#include "platform/console.hpp"
#include "platform/errline.hpp"
#include "platform/file.hpp"
#include "platform/mem.hpp"
#include "state.hpp"

namespace {

// The run's final key wait must end at once, as it does for a run with no terminal and no
// input: standard input is pointed at /dev/null and the process gives up its controlling
// terminal, so that tests started from a terminal behave as they do under CI.
void no_key_to_wait_for() {
    static bool done = false;
    if (done) return;
    done = true;
    int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0 && fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
    // A session leader (a test program a terminal's shell started with exec) gives its
    // terminal up too: the hang-up that sends to the terminal's foreground group is ignored
    // meanwhile, and no other process of the session is left with a terminal to read.
    fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        struct sigaction ign = {}, was = {}, was_cont = {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGHUP, &ign, &was);
        sigaction(SIGCONT, &ign, &was_cont);
        ioctl(fd, TIOCNOTTY);
        close(fd);
        sigaction(SIGHUP, &was, nullptr);
        sigaction(SIGCONT, &was_cont, nullptr);
    }
}

}  // namespace

inproc_result run_inproc(const inproc_run& r) {
    no_key_to_wait_for();
    if (r.gainit) setenv("GAINIT", r.gainit, 1);
    reset_run();
    for (const inproc_file& f : r.files) f_mem_add(f.name.c_str(), f.data, f.size);
    if (r.fail_after >= 0) f_fail_reads(r.fail_name.c_str(), r.fail_after);

    std::vector<std::string> args = r.args;
    args.insert(args.begin(), "moxi");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    inproc_result res;
    con_capture(&res.out);
    err_capture(&res.err);
    m_fail_at(r.fail_alloc);
    if (r.watch) r.watch(true);
    res.status = moxi_main(int(args.size()), argv.data());
    con_flush();
    if (r.watch) r.watch(false);
    m_fail_at(-1);
    con_capture(nullptr);
    err_capture(nullptr);

    auto leak = [&](const char* what) {
        res.leaks += res.leaks.empty() ? what : std::string("; ") + what;
    };
    if (board_active() != nullptr) leak("board not released");
    if (f_close_all() != 0) leak("file handle left open");
    if (m_live() != 0) leak("memory block not released");
    return res;
}
