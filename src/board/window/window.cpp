// window.cpp - the window display driver (GAINIT=window or window:SCALE): the 640 x 480
// screen in a desktop window through SDL2, loaded when the driver is opened (sdl.cpp).
// The driver opens only where SDL's video starts (video.cpp) and once its window has
// appeared; otherwise it says why, and the automatic choice goes on to the terminal.
//
// The screen goes to a streaming texture as XRGB8888 (SDL's software renderer by
// default), each channel widened by bit replication exactly as the PNG driver does, so
// the window at scale 1 shows the same pixels as the PNG snapshot (an RGB565 texture
// would be widened by the GPU's rounding, which differs in a few values). The window can
// be resized; the screen is scaled by a whole factor when the window is large enough,
// else to fit, nearest neighbour, keeping its 4:3 shape (black bars around it). Presents
// are throttled: at most one per display frame, and fewer when presenting would take more
// than a twentieth of the time; the last picture is always presented before the key wait.
// Vsync is never asked for.
#include <dlfcn.h>
#include <poll.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "../../platform/clock.hpp"
#include "../../platform/errline.hpp"
#include "../../platform/key.hpp"
#include "../drivers.hpp"
#include "../rgb565.hpp"
#include "sdl.hpp"
#include "video.hpp"

namespace {

// Whether the window is on the screen.
enum class view : u8 {
    none,     // no window
    hidden,   // made, but the display was given back (GAcrtSel(0))
    shown,
};

// The driver's state for one run.
struct window_state {
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    view seen = view::none;
    int dx1 = scr_w, dy1 = scr_h, dx2 = -1, dy2 = -1;   // changed since the last present
    bool ended = false;          // a key or the close button came while decoding
    double frame = 1.0 / 60;     // one display frame, seconds
    double next_present = 0;     // no present before this time (throttle)
    bool first_present = true;
    bool armed[SDL_NUM_SCANCODES] = {};   // pressed on the window: its release ends the wait
};
window_state ws;
// The screen as XRGB8888, scr_w * scr_h pixels: had when the window is made and given back
// with it, so that a run on another driver never maps it.
std::unique_ptr<Uint32[]> pix;
constexpr std::size_t pix_bytes = sizeof(Uint32) * scr_w * scr_h;

// The largest whole scale up to `most` at which the screen fits the usable part of the
// display (the desktop less its panels), at least 1; *area is that part when it is known.
int fit_scale(int most, SDL_Rect* area) {
    area->w = area->h = 0;
    bool known = sdl.GetDisplayUsableBounds(0, area) == 0 && area->w > 0 && area->h > 0;
    int s = most < 1 ? 1 : most;
    if (known)
        while (s > 1 && (scr_w * s > area->w || scr_h * s > area->h)) --s;
    return s;
}

// The integer scale the window starts at: the desktop's own scale when it says one
// (GDK_SCALE, QT_SCALE_FACTOR), else the display's DPI over 96, rounded, else (no DPI
// known) one step for every 960 rows of the display, so that a 4K display starts at 2;
// never larger than fits on the usable part of the display.
int start_scale() {
    int s = 0;
    for (const char* v : {"GDK_SCALE", "QT_SCALE_FACTOR"}) {
        const char* e = std::getenv(v);
        if (!s && e && *e) s = int(std::lround(std::atof(e)));
    }
    float ddpi = 0, hdpi = 0, vdpi = 0;
    if (!s && sdl.GetDisplayDPI(0, &ddpi, &hdpi, &vdpi) == 0 && hdpi > 0)
        s = int(std::lround(hdpi / 96.0f));
    SDL_Rect r;
    if (!s && sdl.GetDisplayUsableBounds(0, &r) == 0 && r.h > 0) s = r.h / 960;
    if (s > 16) s = 16;
    return fit_scale(s, &r);
}

// The scale window:SCALE asks for, reduced to what fits the display (said on standard
// error), or the start scale when none is asked for.
int scale_for(int asked) {
    if (!asked) return start_scale();
    SDL_Rect area;
    int s = fit_scale(asked, &area);
    if (s < asked)
        err_say(board_title(), "window:" + std::to_string(asked) +
                                   " does not fit the display's usable area (" +
                                   std::to_string(area.w) + " x " + std::to_string(area.h) +
                                   "); shown at scale " + std::to_string(s));
    return s;
}

void convert(int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            u16 p = screen[y * scr_w + x];
            pix[y * scr_w + x] = 0xff000000u | Uint32(rgb565_r8(p)) << 16 |
                                 Uint32(rgb565_g8(p)) << 8 | rgb565_b8(p);
        }
}

// The screen's place in the window: as large as fits, 4:3, centred; an integer scale
// when the window is at least that large, so that pixels stay even.
SDL_Rect screen_rect() {
    int ow = scr_w, oh = scr_h;
    sdl.GetRendererOutputSize(ws.ren, &ow, &oh);
    SDL_Rect d;
    int k = ow / scr_w < oh / scr_h ? ow / scr_w : oh / scr_h;
    if (k >= 1) {
        d.w = scr_w * k;
        d.h = scr_h * k;
    } else if (ow * scr_h <= oh * scr_w) {
        d.w = ow;
        d.h = ow * scr_h / scr_w;
    } else {
        d.h = oh;
        d.w = oh * scr_w / scr_h;
    }
    if (d.w < 1) d.w = 1;
    if (d.h < 1) d.h = 1;
    d.x = (ow - d.w) / 2;
    d.y = (oh - d.h) / 2;
    return d;
}

void present() {
    if (!ws.ren) return;
    double t0 = now_s();
    if (ws.dx2 >= ws.dx1 && ws.dy2 >= ws.dy1) {
        convert(ws.dx1, ws.dy1, ws.dx2, ws.dy2);
        SDL_Rect r = {ws.dx1, ws.dy1, ws.dx2 - ws.dx1 + 1, ws.dy2 - ws.dy1 + 1};
        sdl.UpdateTexture(ws.tex, &r, &pix[ws.dy1 * scr_w + ws.dx1], scr_w * 4);
        ws.dx1 = scr_w, ws.dy1 = scr_h, ws.dx2 = -1, ws.dy2 = -1;
    }
    sdl.SetRenderDrawColor(ws.ren, 0, 0, 0, 255);
    sdl.RenderClear(ws.ren);
    SDL_Rect d = screen_rect();
    sdl.RenderCopy(ws.ren, ws.tex, nullptr, &d);
    sdl.RenderPresent(ws.ren);
    double t1 = now_s();
    // At most one present a frame, and presenting at most about a twentieth of the time
    // (the first present, which sets the renderer up, does not count).
    double gap = ws.first_present ? 0 : 20 * (t1 - t0);
    ws.first_present = false;
    ws.next_present = t1 + (gap > ws.frame ? gap : ws.frame);
}

// A key counts when it is let go after it was pressed on the window. A key that was
// already down when the window got the focus (the Enter that started the program) does
// not, nor does a modifier alone (Alt on the way to Alt-Tab). True when e ends the wait.
bool take_key(const SDL_Event& e) {
    int c = e.key.keysym.scancode;
    if (c < 0 || c >= SDL_NUM_SCANCODES) return false;
    if (e.type == SDL_KEYUP) return ws.armed[c];
    if (!e.key.repeat && !(c >= SDL_SCANCODE_LCTRL && c <= SDL_SCANCODE_RGUI))
        ws.armed[c] = true;
    return false;
}

// A window event: true when it ends the wait (the close button); *redraw when the window
// must be drawn again.
bool take_window_event(const SDL_Event& e, bool* redraw) {
    switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: {
            int n = 0;
            const Uint8* down = sdl.GetKeyboardState(&n);
            for (int c = 0; c < n && c < SDL_NUM_SCANCODES; ++c)
                if (down[c]) ws.armed[c] = false;
            return false;
        }
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: *redraw = true; return false;
        default: return false;
    }
}

// Takes the window's events: true when one of them ends the key wait.
bool take_events() {
    SDL_Event e;
    bool redraw = false, end = false;
    while (sdl.PollEvent(&e)) {
        if (e.type == SDL_QUIT) end = true;
        else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) end = take_key(e) || end;
        else if (e.type == SDL_WINDOWEVENT) end = take_window_event(e, &redraw) || end;
    }
    if (redraw && ws.seen == view::shown) present();
    return end;
}

// Shows the window and waits up to a second for the server to say it is on the screen
// (an expose event): a window that never maps shows nothing. Drivers other than X11 are
// taken at their word once the window is shown.
bool map_window() {
    sdl.ShowWindow(ws.win);
    bool x11 = !std::strcmp(sdl.GetCurrentVideoDriver(), "x11");
    double until = now_s() + 1.0;
    for (;;) {
        SDL_Event e;
        while (sdl.PollEvent(&e))
            if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                              (!x11 && e.window.event == SDL_WINDOWEVENT_SHOWN)))
                return true;
        if (now_s() >= until) return false;
        poll(nullptr, 0, 5);
    }
}

// Frees the window, its renderer, texture and pixels, and stops the video.
void destroy() {
    if (ws.tex) sdl.DestroyTexture(ws.tex);
    if (ws.ren) sdl.DestroyRenderer(ws.ren);
    if (ws.win) sdl.DestroyWindow(ws.win);
    ws.tex = nullptr;
    ws.ren = nullptr;
    ws.win = nullptr;
    ws.seen = view::none;
    pix.reset();
    video_stop();
}

// Makes the window at scale, with the screen in its texture, and waits for it to map.
win_why make_window(int scale) {
    std::string title = board_title().empty() ? "MOXI" : board_title() + " - MOXI";
    ws.win = sdl.CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              scr_w * scale, scr_h * scale,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (ws.win) ws.ren = sdl.CreateRenderer(ws.win, -1, 0);
    if (ws.ren)
        ws.tex = sdl.CreateTexture(ws.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   scr_w, scr_h);
    if (!ws.tex) return win_why::create;
    sdl.SetWindowMinimumSize(ws.win, scr_w / 4, scr_h / 4);
    convert(0, 0, scr_w - 1, scr_h - 1);
    sdl.UpdateTexture(ws.tex, nullptr, pix.get(), scr_w * 4);
    return map_window() ? win_why::shown : win_why::no_map;
}

int win_open(const char* arg) {
    video_report(win_why::untried);
    int asked = 0;
    if (arg && *arg) {
        char* end;
        long v = std::strtol(arg, &end, 10);
        if (*end || v < 1 || v > 16) return board_refuse(bw_scale);
        asked = int(v);
    }
    if (!video_start()) return board_refuse(bw_window);
    pix.reset(new (std::nothrow) Uint32[scr_w * scr_h]);
    if (!pix) {
        destroy();
        return board_refuse_memory(pix_bytes);
    }
    int scale = scale_for(asked);
    SDL_DisplayMode m;
    if (sdl.GetCurrentDisplayMode(0, &m) == 0 && m.refresh_rate > 0)
        ws.frame = 1.0 / m.refresh_rate;
    win_why got = make_window(scale);
    if (got != win_why::shown) {
        video_report(got, got == win_why::create ? sdl.GetError() : "");
        destroy();
        return board_refuse(bw_window);
    }
    video_report(win_why::shown);
    ws.seen = view::shown;
    ws.ended = false;
    ws.next_present = 0;
    ws.first_present = true;
    std::memset(ws.armed, 0, sizeof ws.armed);
    present();
    return 0;
}

// The window is shown when it is opened (that is how it is known to map); the board's
// picture in front raises it.
void win_crt(int sel) {
    if (!ws.win) return;
    if (sel && ws.seen != view::shown) {
        ws.seen = view::shown;
        sdl.ShowWindow(ws.win);
        sdl.RaiseWindow(ws.win);
        present();
    } else if (sel) {
        sdl.RaiseWindow(ws.win);
    } else if (ws.seen == view::shown) {
        ws.seen = view::hidden;
        sdl.HideWindow(ws.win);
        sdl.PumpEvents();
    }
}

void win_update(int x1, int y1, int x2, int y2) {
    if (x1 < ws.dx1) ws.dx1 = x1;
    if (y1 < ws.dy1) ws.dy1 = y1;
    if (x2 > ws.dx2) ws.dx2 = x2;
    if (y2 > ws.dy2) ws.dy2 = y2;
    if (ws.seen != view::shown) return;
    if (now_s() < ws.next_present) return;
    if (take_events()) ws.ended = true;
    present();
}

void win_close() { destroy(); }

// The descriptor on which the display server's events arrive, so that the key wait can
// sleep on it: the X connection, or the Wayland display's socket (wl_display_get_fd from
// the client library SDL has already loaded). -1 where it cannot be had.
int server_fd() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!ws.win || !sdl.GetWindowWMInfo(ws.win, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    if (info.subsystem == SDL_SYSWM_WAYLAND) {
        void* lib = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib) return -1;
        int (*get_fd)(struct wl_display*) = nullptr;
        void* f = dlsym(lib, "wl_display_get_fd");
        std::memcpy(&get_fd, &f, sizeof f);
        int fd = get_fd ? get_fd(info.info.wl.display) : -1;
        dlclose(lib);
        return fd;
    }
#endif
    return -1;
}

// Waits for a key on the window or the terminal, or the window's close button. Both
// descriptors are slept on together, so the wait costs nothing while nobody types; a
// server whose descriptor is unknown is looked at ten times a second.
void win_wait_key() {
    if (!ws.win) { key_wait_console(); return; }
    if (ws.seen == view::shown) present();   // the last strips
    bool raw = key_raw_begin();
    const int xfd = server_fd();
    // At the end of standard input (a desktop launcher gives /dev/null) the console has no
    // key to give, but the window still has: it is waited on alone.
    int kfd = key_fd();
    while (!ws.ended) {
        // Every event already read from the server is taken before sleeping: poll sees
        // only what is still unread on the descriptor.
        if (take_events()) break;
        struct pollfd p[2];
        nfds_t n = 0;
        if (xfd >= 0) p[n++] = {xfd, POLLIN, 0};
        const nfds_t k_at = n;
        if (kfd >= 0) p[n++] = {kfd, POLLIN, 0};
        int r = poll(p, n, xfd >= 0 ? -1 : 100);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (xfd >= 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) break;   // server gone
        if (kfd >= 0 && p[k_at].revents) {
            int k = key_read(0);
            if (k == 1) break;         // a key on the console
            if (k == 0) kfd = -1;      // its end of input
        }
    }
    if (raw) key_raw_end();
}
}  // namespace

void window_reset() {
    if (ws.win) destroy();
    ws = window_state{};
    video_reset();
}

const board_driver window_driver = {"window", win_open, win_crt, win_update, win_close,
                                    win_wait_key};
