// support.cpp - test helpers: processes, images, fixtures and JPEG builders.
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "state.hpp"

extern char** environ;

namespace t {

namespace {
std::vector<char*> cstrs(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::vector<std::string> merged_env(const std::vector<std::string>& add) {
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
        std::string s = *p;
        bool replaced = false;
        for (const auto& a : add)
            if (s.substr(0, s.find('=') + 1) == a.substr(0, a.find('=') + 1)) replaced = true;
        if (!replaced) e.push_back(s);
    }
    for (const auto& a : add)
        if (a.back() != '=') e.push_back(a);   // "NAME=" alone removes NAME
    return e;
}
}  // namespace

std::vector<std::string> program() {
    std::vector<std::string> argv;
#ifdef MOXI_EMULATOR
    std::istringstream words(MOXI_EMULATOR);
    for (std::string w; words >> w;) argv.push_back(w);
#endif
    argv.push_back(MOXI_BIN);
    return argv;
}

run_result run(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string* input, const std::string& cwd) {
    std::vector<std::string> argv = program();
    argv.insert(argv.end(), args.begin(), args.end());
    // The expected texts are the Shift-JIS bytes, which the program writes in the C locale;
    // a test that wants another locale says so in env.
    std::vector<std::string> add = env;
    bool locale_given = false;
    for (const auto& a : add) locale_given |= a.rfind("LC_ALL=", 0) == 0;
    if (!locale_given) add.insert(add.begin(), "LC_ALL=C");
    std::vector<std::string> envv = merged_env(add);
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // A session of its own: the program has no controlling terminal to take a key from,
    // wherever the tests were started.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    pid_t pid;
    auto a = cstrs(argv);
    auto e = cstrs(envv);
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &at, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    run_result r;
    if (rc != 0) { close(in[1]); close(out[0]); close(err[0]); return r; }
    // The input is written beside the reading, so that a big picture cannot block both.
    std::thread feed([&] {
        // A program that ends before it has read its input closes the pipe: the write then
        // fails with EPIPE, and the SIGPIPE it raises stays blocked in this thread and is
        // dropped with it, so that the test goes on to read the program's outcome.
        sigset_t pipe_sig;
        sigemptyset(&pipe_sig);
        sigaddset(&pipe_sig, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_sig, nullptr);
        for (std::size_t k = 0; input && k < input->size();) {
            ssize_t n = write(in[1], input->data() + k, input->size() - k);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            k += std::size_t(n);
        }
        close(in[1]);
    });
    std::thread drain([&] {
        char b[4096];
        ssize_t n;
        while ((n = read(err[0], b, sizeof b)) > 0) r.err.append(b, std::size_t(n));
    });
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    feed.join();
    drain.join();
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

int sh(const std::vector<std::string>& args, const std::string& out_file) {
    std::vector<std::string> argv = args;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out_file.empty())
        posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    auto a = cstrs(argv);
    int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool read_png(const std::string& path, image* img) {
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, path.c_str())) return false;
    pi.format = PNG_FORMAT_RGB;
    img->w = int(pi.width);
    img->h = int(pi.height);
    img->rgb.assign(PNG_IMAGE_SIZE(pi), 0);
    bool ok = png_image_finish_read(&pi, nullptr, img->rgb.data(), 0, nullptr) != 0;
    png_image_free(&pi);
    return ok;
}

bool read_pnm(const std::string& path, image* img) {
    std::string d = read_file(path);
    std::istringstream s(d);
    std::string magic;
    int maxv;
    s >> magic >> img->w >> img->h >> maxv;
    s.get();
    if ((magic != "P5" && magic != "P6") || maxv != 255) return false;
    size_t off = size_t(s.tellg());
    size_t n = size_t(img->w) * size_t(img->h);
    img->rgb.resize(3 * n);
    if (magic == "P6") {
        if (d.size() < off + 3 * n) return false;
        std::memcpy(img->rgb.data(), d.data() + off, 3 * n);
    } else {
        if (d.size() < off + n) return false;
        for (size_t i = 0; i < n; ++i)
            img->rgb[3 * i] = img->rgb[3 * i + 1] = img->rgb[3 * i + 2] = uint8_t(d[off + i]);
    }
    return true;
}

bool djpeg(const std::string& path, image* img) {
    std::string out = temp_dir() + "/ref.pnm";
    // Status 2 is a warning (such as a missing EOI); the picture is still there.
    int rc = sh({"djpeg", "-dct", "int", "-nosmooth", "-pnm", path}, out);
    if (rc != 0 && rc != 2) return false;
    return read_pnm(out, img);
}

namespace {
// The folders temp_dir made since the last test ended.
std::vector<std::string>& made_dirs() {
    static std::vector<std::string> v;
    return v;
}

// Removes them when the test that made them has passed; after a failure they stay, and
// their names go to standard error so that the pictures and screens can be looked at.
// Folders made outside any test (a suite's set-up) are handled the same way at the end.
class temp_cleanup : public ::testing::EmptyTestEventListener {
    static void settle(bool failed, const char* who) {
        for (const std::string& d : made_dirs()) {
            if (failed) {
                std::fprintf(stderr, "%s failed: its files are kept in %s\n", who, d.c_str());
            } else {
                std::error_code ec;
                std::filesystem::remove_all(d, ec);
            }
        }
        made_dirs().clear();
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::string who = std::string(info.test_suite_name()) + "." + info.name();
        settle(info.result()->Failed(), who.c_str());
    }
    void OnTestProgramEnd(const ::testing::UnitTest& u) override { settle(u.Failed(), "the run"); }
};

const bool cleanup_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new temp_cleanup);
    return true;
}();
}  // namespace

std::string temp_dir() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string tmpl = base + "/moxi-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) return base;
    made_dirs().push_back(tmpl);
    return tmpl;
}

std::string fixture(const std::string& name) { return std::string(MOXI_FIXTURES) + "/" + name; }

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

std::string lines(std::initializer_list<std::string> l) {
    std::string s;
    for (const auto& x : l) s += x + "\n";
    return s;
}

const std::string banner =
    "GA-1024/1280 JPEG Loader 'MOXI' Ver1.21 for 80386\nLinux port by the MOXI developers\n";

bytes soi() { return {0xff, 0xd8}; }
bytes eoi() { return {0xff, 0xd9}; }

bytes seg(uint8_t code, const bytes& payload) {
    size_t n = payload.size() + 2;
    bytes b = {0xff, code, uint8_t(n >> 8), uint8_t(n)};
    for (uint8_t c : payload) b.push_back(c);
    return b;
}

bytes app0_jfif() { return seg(0xe0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}); }

bytes dqt(uint8_t id, uint8_t value) {
    bytes p(65, value);
    p[0] = id;
    return seg(0xdb, p);
}

bytes dht_builtin() {
    bytes p;
    auto table = [&](uint8_t tc, const uint8_t* n, const uint8_t* v) {
        p.push_back(tc);
        int s = 0;
        for (int k = 0; k < 16; ++k) { p.push_back(n[k]); s += n[k]; }
        p.insert(p.end(), v, v + s);
    };
    static const uint8_t dcv[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    table(0x00, k3_n, dcv);
    table(0x10, k5_n, k5_v);
    table(0x01, k4_n, dcv);
    table(0x11, k6_n, k6_v);
    return seg(0xc4, p);
}

bytes sof0(uint16_t w, uint16_t h, uint8_t comps, uint8_t samp) {
    bytes p = {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), comps, 1, samp, 0};
    if (comps == 3) p.insert(p.end(), {2, 0x11, 1, 3, 0x11, 1});
    return seg(0xc0, p);
}

bytes sos(uint8_t comps) {
    bytes p = {comps, 1, 0x00};
    if (comps == 3) p.insert(p.end(), {2, 0x11, 3, 0x11});
    p.insert(p.end(), {0, 0x3f, 0});
    return seg(0xda, p);
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes b;
    for (const auto& x : parts) b.insert(b.end(), x.begin(), x.end());
    return b;
}

std::string str(const bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace t
