// env_table_test.cpp - the viewer under every GAINIT value and the display, terminal and
// locale variables a user's environment may hold (set, empty, stale, bogus, overlong),
// with and without a terminal. The rows cover every pair of values of any two variables
// (not every combination), plus the combinations known to have crashed. Each run must end
// with a documented status and a reason, by no signal, within its deadline, and leave the
// terminal as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "table_run.hpp"

namespace {

// One variable of the environment and the values it takes; "-" leaves it unset.
struct axis {
    std::string name;
    std::vector<std::string> values;
};

// A display number with nothing behind it on this machine.
std::string stale_display() {
    for (int n = 77; n < 200; ++n) {
        struct stat st;
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (stat(sock.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0) {
            std::string d = ":";
            return d.append(std::to_string(n));
        }
    }
    return ":199";
}

// Rows that hold every pair of values of any two axes at least once: each row starts from
// the first pair not yet held and fills the other axes with the value that holds the most
// new pairs (the first such value on a tie), so the rows are the same on every run.
std::vector<std::vector<int>> pairwise(const std::vector<axis>& ax) {
    std::size_t n = ax.size();
    // held[a][b] is the set of (value of a, value of b) pairs held, a < b.
    std::vector<std::vector<std::set<std::pair<int, int>>>> held(n, std::vector<std::set<std::pair<int, int>>>(n));
    std::size_t want = 0;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) want += ax[a].values.size() * ax[b].values.size();
    std::size_t have = 0;
    std::vector<std::vector<int>> rows;
    while (have < want) {
        std::vector<int> row(n, -1);
        // The first pair not yet held.
        bool seeded = false;
        for (std::size_t a = 0; a < n && !seeded; ++a)
            for (std::size_t b = a + 1; b < n && !seeded; ++b)
                for (int i = 0; i < int(ax[a].values.size()) && !seeded; ++i)
                    for (int j = 0; j < int(ax[b].values.size()) && !seeded; ++j)
                        if (!held[a][b].count({i, j})) {
                            row[a] = i;
                            row[b] = j;
                            seeded = true;
                        }
        for (std::size_t c = 0; c < n; ++c) {
            if (row[c] >= 0) continue;
            int best = 0, best_gain = -1;
            for (int v = 0; v < int(ax[c].values.size()); ++v) {
                int gain = 0;
                for (std::size_t d = 0; d < n; ++d) {
                    if (d == c || row[d] < 0) continue;
                    auto key = c < d ? std::make_pair(v, row[d]) : std::make_pair(row[d], v);
                    if (!held[std::min(c, d)][std::max(c, d)].count(key)) ++gain;
                }
                if (gain > best_gain) { best_gain = gain; best = v; }
            }
            row[c] = best;
        }
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b)
                if (held[a][b].insert({row[a], row[b]}).second) ++have;
        rows.push_back(row);
    }
    return rows;
}

TEST(Environment, EveryValueEndsWithAStatusAndAReason) {
    std::string dir = t::temp_dir();
    const std::string pic = t::fixture("tiny-16x8.jpg");
    const std::string longv(10000, 'x');
    const std::string stale = stale_display();
    const std::vector<axis> ax = {
        {"GAINIT", {"-", "window", "window:2", "term", "term:kitty", "term:sixel", "term:blocks",
                    "term:256", "png:" + dir + "/s.png", "save:" + dir + "/w.png", "null", "none",
                    "bogus", "", "png:" + longv}},
        {"SDL_VIDEODRIVER", {"-", "", "x11", "wayland", "dummy", "offscreen", "kmsdrm", "evdev",
                             "bogus", longv}},
        {"DISPLAY", {"-", "", stale, "localhost" + stale, "no display here", ":" + longv}},
        {"WAYLAND_DISPLAY", {"-", "", "wayland-77", "/nonexistent/wayland-0", longv}},
        {"TERM", {"-", "", "dumb", "xterm-256color", "xterm-kitty", "bogus", longv}},
        {"COLORTERM", {"-", "", "truecolor", "bogus"}},
        // The locale: one variable of the three at a time.
        {"locale", {"-", "LANG=C.UTF-8", "LC_ALL=C", "LC_CTYPE=ja_JP.SJIS", "LANG=bogus",
                    "LC_ALL=", "LANG=" + longv}},
        {"terminal", {"none", "pty"}},
    };
    std::vector<std::vector<int>> rows = pairwise(ax);
    // Combinations that once crashed: a video driver asked for by hand with no display and
    // no terminal, under the default choice and GAINIT=window.
    for (int g : {0, 1})
        for (int v : {2, 3, 4, 5, 6, 7, 8}) rows.push_back({g, v, 0, 0, 0, 0, 0, 0});
    std::map<std::string, int> endings;
    int failed = 0;
    for (const std::vector<int>& row : rows) {
        table::spec s;
        s.args = {pic};
        std::string what;
        for (std::size_t a = 0; a < ax.size(); ++a) {
            const std::string& v = ax[a].values[std::size_t(row[a])];
            std::string shown = v;
            if (v.size() > 40) {
                shown.resize(12);
                shown += "... (" + std::to_string(v.size()) + " bytes)";
            }
            if (ax[a].name == "terminal") {
                s.terminal = v == "pty";
                what += " terminal:" + v;
            } else if (ax[a].name == "locale") {
                if (v != "-") s.env.push_back(v);
                what += ' ';
                what += v == "-" ? std::string("no locale") : shown;
            } else if (v != "-") {
                s.env.push_back(ax[a].name + "=" + v);
                what += " " + ax[a].name + "=" + shown;
            }
        }
        s.deadline = 60;
        table::outcome r = table::run(s, dir);
        ++endings[table::ending(r)];
        std::string v = table::verdict(r);
        if (!v.empty()) ++failed;
        EXPECT_EQ(v, "") << what << ": " << table::first_line(r.err);
        unlink((dir + "/s.png").c_str());
        unlink((dir + "/w.png").c_str());
    }
    std::string summary;
    for (auto& [e, n] : endings) summary += " " + e + ": " + std::to_string(n);
    std::printf("environment table: %zu runs;%s\n", rows.size(), summary.c_str());
    EXPECT_EQ(failed, 0);
}

}  // namespace
