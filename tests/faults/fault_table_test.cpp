// fault_table_test.cpp - the viewer under faults of the system, for every driver they
// touch (null, png:, save:, the terminal on a pty): address-space limits from 4 to 32 MiB,
// with the picture by name and on standard input; a file-size limit; a full file system;
// standard output closed or /dev/full; an input file that shrinks while it is read; a
// signal at a random moment. Every run must end with a documented status and a reason,
// by no signal but the one sent, leave the terminal as it was, and leave under a target's
// name nothing but a complete picture: the file that was there, or a new one.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "table_run.hpp"

namespace fs = std::filesystem;

namespace {

struct driver {
    const char* name;      // as the figures show it
    const char* gainit;    // "png:" and "save:" take the target's path
    bool terminal;
};

const driver drivers[] = {
    {"null", "null", false},
    {"png", "png:", false},
    {"save", "save:", false},
    {"term", "term:blocks", true},
};

// A picture made at test time: plasma through cjpeg.
std::string make_jpeg(const std::string& dir, const std::string& name, const std::string& size,
                      const std::string& quality, bool noise = false) {
    std::string ppm = dir + "/" + name + ".ppm", jpg = dir + "/" + name;
    std::vector<std::string> c = {"convert", "-size", size};
    if (noise) c.insert(c.end(), {"xc:grey", "+noise", "Random"});
    else c.insert(c.end(), {"-seed", "5", "plasma:fractal"});
    c.push_back("ppm:" + ppm);
    if (t::sh(c) != 0) return "";
    if (t::sh({"cjpeg", "-quality", quality, ppm}, jpg) != 0) return "";
    fs::remove(ppm);
    return jpg;
}

// A complete picture: libpng reads every row and the end of the file, of the size given
// (0: any).
bool complete_png(const std::string& path, int w = 0, int h = 0) {
    t::image img;
    if (!t::read_png(path, &img)) return false;
    return (w == 0 || img.w == w) && (h == 0 || img.h == h);
}

// One row of the table.
struct fault {
    fault(std::string n, std::function<void()> b = {}, std::function<void(pid_t, double)> d = {})
        : name(std::move(n)), before_exec(std::move(b)), during(std::move(d)) {}
    std::string name;
    std::function<void()> before_exec;
    std::function<void(pid_t, double)> during;
    int sent = 0;                // the signal the row sends
    // When the signal is sent or the input cut to a third: this fraction of the driver's
    // undisturbed run (-1: never).
    double at = -1;
    bool on_stdin = false;       // the picture on standard input, through a pipe
    int out_fd = -1;             // standard output (-1: a file or the terminal)
    std::string reason;          // what standard error must say when a target was lost
    std::string dir;             // where the targets are written (default: the test's folder)
    // The limit leaves the dynamic loader too little to map the C library: the program
    // never runs, and the loader's own refusal is the one ending allowed.
    bool loader_refuses = false;
};

// The dynamic loader's refusal, before the program runs: status 127, its line on standard
// error, nothing from the program. "" when r is that.
std::string loader_verdict(const table::outcome& r) {
    if (r.timed_out || !WIFEXITED(r.st) || WEXITSTATUS(r.st) != 127)
        return "not the dynamic loader's refusal (status 127) but " + table::ending(r);
    if (r.err.find("error while loading shared libraries: ") == std::string::npos)
        return "status 127 without the dynamic loader's line";
    if (!r.out.empty() || !r.term.empty()) return "status 127, but the program wrote";
    return "";
}

struct figures {
    std::map<std::string, std::map<std::string, int>> endings;   // row -> driver and ending -> runs
    int runs = 0, failed = 0;
};

// The old file every target starts as: a complete PNG of the sample, 640 x 480.
std::string old_png;
// How long an undisturbed run of each driver took (seconds), from the table's first rows.
std::map<std::string, double> undisturbed;

void run_row(const fault& f, const driver& d, const std::string& pic, const std::string& dir,
             figures& fig, int pic_w, int pic_h) {
    std::string tdir = f.dir.empty() ? dir : f.dir;
    std::string target = tdir + "/target.png";
    std::string gainit = d.gainit;
    bool has_target = gainit == "png:" || gainit == "save:";
    if (has_target) {
        gainit += target;
        t::write_file(target, old_png);
    }
    table::spec s;
    s.terminal = d.terminal;
    s.env = {"GAINIT=" + gainit, "LC_ALL=C", "TERM=xterm-256color"};
    s.before_exec = f.before_exec;
    s.during = f.during;
    if (f.at >= 0) {
        auto done = std::make_shared<bool>(false);
        double at = f.at * undisturbed[d.name];
        int sig = f.sent;
        s.during = [done, at, sig, pic](pid_t pid, double now) {
            if (*done || now < at) return;
            *done = true;
            if (sig) kill(pid, sig);
            else truncate(pic.c_str(), off_t(fs::file_size(pic) / 3));
        };
    }
    s.out_fd = f.out_fd;
    s.cwd = dir;
    int feed[2] = {-1, -1};
    std::thread feeder;
    if (f.on_stdin) {
        s.args = {"-"};
        if (pipe2(feed, O_CLOEXEC) != 0) return;
        s.in_fd = feed[0];
        std::string data = t::read_file(pic);
        int w = feed[1];
        feeder = std::thread([data, w] {
            sigset_t pipe_sig;
            sigemptyset(&pipe_sig);
            sigaddset(&pipe_sig, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_sig, nullptr);
            for (std::size_t k = 0; k < data.size();) {
                ssize_t n = write(w, data.data() + k, data.size() - k);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                k += std::size_t(n);
            }
            close(w);
        });
    } else {
        s.args = {pic};
    }
    double t0 = t::pty::now_s();
    table::outcome r = table::run(s, dir);
    if (f.name == "no fault") undisturbed[d.name] = t::pty::now_s() - t0;
    if (f.on_stdin) {
        close(feed[0]);
        feeder.join();
    }
    ++fig.runs;
    ++fig.endings[f.name + (f.on_stdin ? ", standard input" : "")][std::string(d.name) + " " + table::ending(r)];
    std::string v = f.loader_refuses ? loader_verdict(r) : table::verdict(r, f.sent);
    if (v.empty() && has_target) {
        std::string now = t::read_file(target);
        bool same = now == old_png;
        bool complete = d.gainit == std::string("png:") ? complete_png(target, 640, 480)
                                                         : complete_png(target, pic_w, pic_h);
        if (!fs::exists(target)) v = "the old file under the target's name is gone";
        else if (!same && !complete) v = "the target holds an incomplete file (" + std::to_string(now.size()) + " bytes)";
        else if (same && WIFEXITED(r.st) && WEXITSTATUS(r.st) == 0)
            v = "status 0, but the picture was not written";
        else if (same && !f.reason.empty() && r.err.find(f.reason) == std::string::npos)
            v = "the target was not written, and standard error does not say \"" + f.reason + "\"";
    }
    if (!v.empty()) {
        ++fig.failed;
        std::string msg = f.name + ", " + d.name + (f.on_stdin ? ", standard input" : "") + ": " + v +
                          " (" + table::ending(r) + "; " + table::first_line(r.err) + ")";
        ADD_FAILURE() << msg;
    }
    if (has_target) fs::remove(target);
    // What a failed run left beside the target (its temporary files) goes too.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tdir, ec))
        if (e.path().filename().string().rfind("target", 0) == 0 ||
            e.path().filename().string().rfind(".target", 0) == 0)
            fs::remove(e.path(), ec);
}

void report(const figures& fig) {
    std::printf("fault table: %d runs, %d failed\n", fig.runs, fig.failed);
    for (const auto& [k, m] : fig.endings) {
        std::printf("  %s:", k.c_str());
        for (const auto& [e, n] : m) std::printf(n == 1 ? " %s;" : " %s (%d runs);", e.c_str(), n);
        std::printf("\n");
    }
}

// A small file system of the test's own, when the test may mount one: a tmpfs of 1 MiB in
// a mount namespace of this process (gone when it ends).
bool small_fs(const std::string& dir) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
}

// The pictures and the old target every group of the table uses, made in the test's own
// folder.
struct pictures {
    std::string dir = t::temp_dir();
    std::string sample = t::fixture("s22-700x500.jpg");                       // 700 x 500
    std::string big = make_jpeg(dir, "big.jpg", "2048x1536", "90");
    std::string heavy;   // about 2.5 MB, what a memory limit meets on standard input
    bool ok = false;
    explicit pictures(bool with_heavy = false) {
        if (with_heavy) heavy = make_jpeg(dir, "heavy.jpg", "1800x1800", "95", true);
        // The old target: the png: screen of a small picture.
        std::string p = dir + "/old.png";
        t::run_result r = t::run({t::fixture("s22-100x50.jpg")}, {"GAINIT=png:" + p});
        old_png = t::read_file(p);
        fs::remove(p);
        ok = !big.empty() && (!with_heavy || !heavy.empty()) && r.status == 0 &&
             old_png.size() > 1000;
    }
};

struct size { int w, h; };

// Runs every row for every driver on pic (w x h) and prints what each run ended with.
void run_table(const std::vector<fault>& faults, const std::string& pic, size sz,
               const std::string& dir, const std::string& copy_from = "") {
    figures fig;
    for (const fault& f : faults)
        for (const driver& d : drivers) {
            if (!copy_from.empty()) fs::copy_file(copy_from, pic, fs::copy_options::overwrite_existing);
            run_row(f, d, pic, dir, fig, sz.w, sz.h);
        }
    report(fig);
    EXPECT_EQ(fig.failed, 0);
}

// Address-space limits, the picture by name and through a pipe. Under the sanitizers,
// which reserve terabytes of address space, no process starts under any of them. Below
// loader_mib the program cannot be started at all (see below).
void address_space_rows(std::initializer_list<int> mibs, int loader_mib = 0) {
#ifdef MOXI_SANITIZED
    GTEST_SKIP() << "a sanitizer build cannot start under an address-space limit";
#endif
    pictures p(true);
    ASSERT_TRUE(p.ok);
    std::vector<fault> by_name, piped;
    for (int mib : mibs) {
        rlim_t lim = rlim_t(mib) << 20;
        auto set = [lim] {
            struct rlimit rl = {lim, lim};
            setrlimit(RLIMIT_AS, &rl);
        };
        fault f("memory " + std::to_string(mib) + " MiB", set);
        f.loader_refuses = mib < loader_mib;
        by_name.push_back(f);
        f.on_stdin = true;
        piped.push_back(f);
    }
    run_table(by_name, p.sample, {700, 500}, p.dir);
    run_table(piped, p.heavy, {1800, 1800}, p.dir);
}

TEST(Faults, AddressSpaceLimits) { address_space_rows({8, 10, 12, 16, 20, 24, 32}); }

// The smallest limits, where the program's own mapped size leaves little for a run. At
// 6 MiB every run ends as the others do. At 4 MiB the program cannot be started: its code
// and data with the board's screen (1.4 MB), the dynamic loader, the stack and the math
// library (0.9 MB) leave less than the C library's 1.9 MB, so the loader ends the process
// with status 127 and "error while loading shared libraries: libc.so.6: failed to map
// segment from shared object" before the program runs. (The math library, which only the
// PNG encoder needs, cannot be linked in statically: floor and pow in the C library's
// static archive choose their code through a processor-feature table that only a fully
// static program has.) Any other ending there, a signal above all, is a fault.
TEST(Faults, AddressSpaceLimitsOfFourAndSixMiB) { address_space_rows({4, 6}, 5); }

// A file-size limit of 16 KiB: with SIGXFSZ ignored (as `trap '' XFSZ` leaves it) a write
// fails and says why; with its default action the limit's own signal ends the run. And a
// full file system: the targets on a small tmpfs that the old target fills but for a page;
// a file-size limit where no tmpfs can be mounted.
TEST(Faults, FileSizeLimitAndFullDisk) {
    pictures p;
    ASSERT_TRUE(p.ok);
    // Made before any thread: the mount namespace is the process's own.
    std::string full = p.dir + "/full";
    fs::create_directory(full);
    bool mounted = small_fs(full);
    auto fsize = [] {
        struct rlimit rl = {16384, 16384};
        setrlimit(RLIMIT_FSIZE, &rl);
    };
    std::vector<fault> faults;
    fault f("file-size limit, SIGXFSZ ignored", [fsize] { signal(SIGXFSZ, SIG_IGN); fsize(); });
    f.reason = "File too large";
    faults.push_back(f);
    f = fault("file-size limit, SIGXFSZ default", [fsize] { signal(SIGXFSZ, SIG_DFL); fsize(); });
    f.sent = SIGXFSZ;
    faults.push_back(f);
    f = fault("full file system");
    if (mounted) {
        f.dir = full;
        f.reason = "No space left on device";
        // A filler takes the room but for the old target and a page more.
        int fd = open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {}
        close(fd);
        std::uintmax_t need = (old_png.size() + 4095) / 4096 * 4096 + 4096;
        std::uintmax_t has = fs::file_size(full + "/filler");
        fs::resize_file(full + "/filler", has > need ? has - need : 0);
    } else {
        f.name = "full file system (a file-size limit: no tmpfs here)";
        f.before_exec = [fsize] { signal(SIGXFSZ, SIG_IGN); fsize(); };
        f.reason = "File too large";
    }
    faults.push_back(f);
    run_table(faults, p.sample, {700, 500}, p.dir);
    if (mounted) umount2(full.c_str(), MNT_DETACH);
}

// Standard output closed, and /dev/full.
TEST(Faults, ClosedAndFullOutput) {
    pictures p;
    ASSERT_TRUE(p.ok);
    fault full("stdout /dev/full");
    full.out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    run_table({fault("stdout closed", [] { close(1); }), full}, p.sample, {700, 500}, p.dir);
    close(full.out_fd);
}

// The input shrinks while it is read: cut to half or to nothing once the run has it open,
// and to a third at random moments of the run.
TEST(Faults, InputThatShrinks) {
    pictures p;
    ASSERT_TRUE(p.ok);
    std::string shrinking = p.dir + "/shrinking.jpg";
    auto opened = [shrinking](pid_t pid) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code ec2;
            if (fs::read_symlink(e.path(), ec2).string() == shrinking) return true;
        }
        return false;
    };
    std::vector<fault> faults = {fault("no fault")};
    for (int part : {2, 0}) {
        auto cut = std::make_shared<bool>(false);
        faults.push_back(fault("shrinking file, cut to " + std::string(part ? "half" : "nothing") + " once open",
                               nullptr, [cut, part, shrinking, opened](pid_t pid, double) {
                                   if (*cut || !opened(pid)) return;
                                   *cut = true;
                                   truncate(shrinking.c_str(), part ? off_t(fs::file_size(shrinking) / 2) : 0);
                               }));
    }
    std::mt19937 rng(19);
    for (int k = 0; k < 3; ++k) {
        fault f("shrinking file, cut to a third");
        f.at = std::uniform_real_distribution<double>(0, 1)(rng);
        f.name += " at " + std::to_string(int(f.at * 100)) + "% of the run";
        faults.push_back(f);
    }
    run_table(faults, shrinking, {2048, 1536}, p.dir, p.big);
}

// SIGINT, SIGTERM and SIGHUP at random moments of the run.
TEST(Faults, SignalAtARandomMoment) {
    pictures p;
    ASSERT_TRUE(p.ok);
    std::vector<fault> faults = {fault("no fault")};   // each driver's undisturbed time first
    std::mt19937 rng(23);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (int k = 0; k < 3; ++k) {
            fault f(std::string("signal ") + sigabbrev_np(sig));
            f.at = std::uniform_real_distribution<double>(0, 1)(rng);
            f.name += " at " + std::to_string(int(f.at * 100)) + "% of the run";
            f.sent = sig;
            faults.push_back(f);
        }
    }
    run_table(faults, p.big, {2048, 1536}, p.dir);
}

}  // namespace
