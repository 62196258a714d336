// video.cpp - SDL's video for the window: the display servers probed first, SDL loaded
// and started on one that answers, the report of the last try in English, and SDL's
// simple message box for a failure that nobody would otherwise see.
#include "video.hpp"

#include <cstdlib>
#include <cstring>

#include "../drivers.hpp"
#include "probe.hpp"
#include "sdl.hpp"

namespace {
// What the last try found, and whether the video runs.
struct video_state {
    found x11 = found::unset, wayland = found::unset;   // DISPLAY, WAYLAND_DISPLAY
    win_why why = win_why::untried;
    std::string detail;   // SDL's words, or the video driver's name (see win_why)
    bool on = false;      // SDL's video subsystem is initialised
};
video_state vs;

// SDL's video drivers that show nothing to anybody: a window on them is no display.
bool shows_nothing(const char* name) {
    return !name || !std::strcmp(name, "offscreen") || !std::strcmp(name, "dummy") ||
           !std::strcmp(name, "evdev");
}

bool failed(win_why why, const std::string& detail = "") {
    video_report(why, detail);
    return false;
}

void set_hints(bool forced, bool x, bool w) {
    if (!forced) sdl.SetHint(SDL_HINT_VIDEODRIVER, x && w ? "x11,wayland" : x ? "x11" : "wayland");
    // Keep SDL from touching the console's signals and from disabling the screen saver.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    sdl.SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // SDL's software renderer on the window's own framebuffer (shared memory on X11): it
    // starts in a millisecond where a GL context takes a tenth of a second or more, it
    // never waits for a vertical blank, and a 640 x 480 picture needs no GPU. The
    // environment variables SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION still win.
    sdl.SetHint(SDL_HINT_RENDER_DRIVER, "software");
    sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

std::string failure_part() {
    switch (vs.why) {
        case win_why::no_sdl: return "libSDL2-2.0.so.0 cannot be loaded";
        case win_why::init: return "SDL's video does not start (" + vs.detail + ")";
        case win_why::headless: return "SDL's video driver " + vs.detail + " shows nothing";
        case win_why::create: return "the window cannot be made (" + vs.detail + ")";
        case win_why::no_map: return "the window did not appear within a second";
        default: return "the window cannot be used";
    }
}

std::string display_part(const char* var, found st) {
    const char* v = std::getenv(var);
    std::string set = std::string(var) + "=" + (v ? v : "");
    if (st == found::unset) return std::string(var) + " is not set";
    if (st == found::silent) return set + " does not answer";
    return set + " answers, but " + failure_part();
}
}  // namespace

// With SDL_VIDEODRIVER unset SDL is told to try only the servers that answered, so that
// it never settles on a driver that shows nothing; whatever it chose is checked once more.
bool video_start() {
    if (vs.on) return true;
    const char* forced_v = std::getenv("SDL_VIDEODRIVER");
    bool forced = forced_v && *forced_v;
    vs.x11 = probe_x11(std::getenv("DISPLAY"));
    vs.wayland = probe_wayland(std::getenv("WAYLAND_DISPLAY"));
    bool x = vs.x11 == found::answers, w = vs.wayland == found::answers;
    if (!x && !w && !forced)
        return failed(vs.x11 == found::unset && vs.wayland == found::unset ? win_why::unset
                                                                          : win_why::silent);
    if (!sdl_load()) return failed(win_why::no_sdl);
    set_hints(forced, x, w);
    if (sdl.Init(SDL_INIT_VIDEO) != 0) return failed(win_why::init, sdl.GetError());
    const char* name = sdl.GetCurrentVideoDriver();
    if (shows_nothing(name)) {
        std::string shown_as = name ? name : "none";
        sdl.QuitSubSystem(SDL_INIT_VIDEO);
        return failed(win_why::headless, shown_as);
    }
    vs.on = true;
    return true;
}

void video_stop() {
    if (!vs.on) return;
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    vs.on = false;
}

void video_report(win_why why, const std::string& detail) {
    vs.why = why;
    vs.detail = detail;
}

void video_reset() {
    video_stop();
    vs = video_state{};
}

bool window_possible() { return video_start(); }

std::string window_failure() {
    const char* forced = std::getenv("SDL_VIDEODRIVER");
    bool answered = vs.x11 == found::answers || vs.wayland == found::answers;
    if (forced && *forced && !answered && vs.why >= win_why::no_sdl)
        return "SDL_VIDEODRIVER=" + std::string(forced) + ": " + failure_part();
    std::string x = display_part("DISPLAY", vs.x11);
    // When both answered, the failure is the window's own: say it once.
    if (vs.x11 == found::answers && vs.wayland == found::answers) return x;
    return x + ", " + display_part("WAYLAND_DISPLAY", vs.wayland);
}

bool window_message(const std::string& title, const std::string& text) {
    bool was_on = vs.on;
    if (!video_start()) return false;
    bool ok = sdl.ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(),
                                       nullptr) == 0;
    if (!was_on) video_stop();
    return ok;
}
