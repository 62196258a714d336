// window.cpp - the window display driver (GAINIT=window or window:SCALE): the 640 x 480
// screen in a desktop window through SDL2. SDL2 is loaded when the driver is opened
// (dlopen), so a run with another driver neither maps nor initialises it. The driver opens
// only where a display server answers, on an SDL video driver that shows something, and
// once its window has appeared; otherwise it says why (window_last) and the automatic
// choice goes on to the terminal.
//
// The screen goes to a streaming texture as XRGB8888 (SDL's software renderer by
// default), each channel widened by bit replication exactly as the PNG driver does, so
// the window at scale 1 shows the same
// pixels as the PNG snapshot (an RGB565 texture would be widened by the GPU's rounding,
// which differs in a few values). The window can be resized; the screen is scaled by a
// whole factor when the window is large enough, else to fit, nearest neighbour, keeping
// its 4:3 shape (black bars around it). Presents are throttled: at most one per display
// frame, and fewer when presenting would take more than a twentieth of the time; the last
// picture is always presented before the key wait. Vsync is never asked for.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../diag.hpp"
#include "../platform/clock.hpp"
#include "../platform/key.hpp"
#include "drivers.hpp"
#include "rgb565.hpp"

namespace {

// The SDL2 functions the driver calls, found in the library at run time.
struct sdl_api {
    int (*Init)(Uint32);
    void (*QuitSubSystem)(Uint32);
    const char* (*GetError)();
    SDL_bool (*SetHint)(const char*, const char*);
    SDL_Window* (*CreateWindow)(const char*, int, int, int, int, Uint32);
    void (*DestroyWindow)(SDL_Window*);
    void (*ShowWindow)(SDL_Window*);
    void (*HideWindow)(SDL_Window*);
    void (*RaiseWindow)(SDL_Window*);
    void (*SetWindowMinimumSize)(SDL_Window*, int, int);
    SDL_Renderer* (*CreateRenderer)(SDL_Window*, int, Uint32);
    void (*DestroyRenderer)(SDL_Renderer*);
    SDL_Texture* (*CreateTexture)(SDL_Renderer*, Uint32, int, int, int);
    void (*DestroyTexture)(SDL_Texture*);
    int (*UpdateTexture)(SDL_Texture*, const SDL_Rect*, const void*, int);
    int (*SetRenderDrawColor)(SDL_Renderer*, Uint8, Uint8, Uint8, Uint8);
    int (*RenderClear)(SDL_Renderer*);
    int (*RenderCopy)(SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*);
    void (*RenderPresent)(SDL_Renderer*);
    int (*GetRendererOutputSize)(SDL_Renderer*, int*, int*);
    int (*PollEvent)(SDL_Event*);
    void (*PumpEvents)();
    int (*GetCurrentDisplayMode)(int, SDL_DisplayMode*);
    int (*GetDisplayUsableBounds)(int, SDL_Rect*);
    int (*GetDisplayDPI)(int, float*, float*, float*);
    const Uint8* (*GetKeyboardState)(int*);
    const char* (*GetCurrentVideoDriver)();
    SDL_bool (*GetWindowWMInfo)(SDL_Window*, SDL_SysWMinfo*);
};

sdl_api sdl;
bool sdl_loaded = false;
bool sdl_video = false;      // the video subsystem is initialised

bool load_sdl() {
    if (sdl_loaded) return true;
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
        void* p = dlsym(lib, name);
        if (!p) ok = false;
        std::memcpy(&fn, &p, sizeof p);
    };
    get(sdl.Init, "SDL_Init");
    get(sdl.QuitSubSystem, "SDL_QuitSubSystem");
    get(sdl.GetError, "SDL_GetError");
    get(sdl.SetHint, "SDL_SetHint");
    get(sdl.CreateWindow, "SDL_CreateWindow");
    get(sdl.DestroyWindow, "SDL_DestroyWindow");
    get(sdl.ShowWindow, "SDL_ShowWindow");
    get(sdl.HideWindow, "SDL_HideWindow");
    get(sdl.RaiseWindow, "SDL_RaiseWindow");
    get(sdl.SetWindowMinimumSize, "SDL_SetWindowMinimumSize");
    get(sdl.CreateRenderer, "SDL_CreateRenderer");
    get(sdl.DestroyRenderer, "SDL_DestroyRenderer");
    get(sdl.CreateTexture, "SDL_CreateTexture");
    get(sdl.DestroyTexture, "SDL_DestroyTexture");
    get(sdl.UpdateTexture, "SDL_UpdateTexture");
    get(sdl.SetRenderDrawColor, "SDL_SetRenderDrawColor");
    get(sdl.RenderClear, "SDL_RenderClear");
    get(sdl.RenderCopy, "SDL_RenderCopy");
    get(sdl.RenderPresent, "SDL_RenderPresent");
    get(sdl.GetRendererOutputSize, "SDL_GetRendererOutputSize");
    get(sdl.PollEvent, "SDL_PollEvent");
    get(sdl.PumpEvents, "SDL_PumpEvents");
    get(sdl.GetCurrentDisplayMode, "SDL_GetCurrentDisplayMode");
    get(sdl.GetDisplayUsableBounds, "SDL_GetDisplayUsableBounds");
    get(sdl.GetDisplayDPI, "SDL_GetDisplayDPI");
    get(sdl.GetKeyboardState, "SDL_GetKeyboardState");
    get(sdl.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
    get(sdl.GetWindowWMInfo, "SDL_GetWindowWMInfo");
    if (!ok) {
        dlclose(lib);
        return false;
    }
    sdl_loaded = true;
    return true;
}

SDL_Window* win = nullptr;
SDL_Renderer* ren = nullptr;
SDL_Texture* tex = nullptr;
Uint32 pix[scr_w * scr_h];                 // the screen as XRGB8888
int dx1 = scr_w, dy1 = scr_h, dx2 = -1, dy2 = -1;   // changed since the last present
bool shown = false;
bool ended = false;          // a key or the close button came while decoding
double frame = 1.0 / 60;     // one display frame, seconds
double next_present = 0;     // no present before this time (throttle)
bool first_present = true;

window_report rep = {ps_unset, ps_unset, ww_untried, "", 0, 0};   // the last try, for main's line
std::string name_given;      // the picture's name as given, for the title and notes
std::string title = "MOXI";
std::string why_text;        // the library's words, or the video driver's name

// Connects a stream socket to addr, waiting at most timeout_ms: true when something
// listens there.
bool reaches(int family, const sockaddr* addr, socklen_t len, int timeout_ms) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, addr, len) == 0;
    if (!ok && errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t el = sizeof err;
        ok = poll(&p, 1, timeout_ms) == 1 &&
             getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
    }
    ::close(fd);
    return ok;
}

// A local socket by path; abstract (a name in the abstract namespace) when asked.
bool reaches_unix(const std::string& path, bool abstract) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path + off, path.data(), path.size());
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + off + path.size() +
                              (abstract ? 0 : 1));
    return reaches(AF_UNIX, reinterpret_cast<const sockaddr*>(&a), len, 500);
}

// Whether an X server listens where DISPLAY ([host]:N[.S]) points: its local socket for
// ":N" (the abstract name first, as Xlib tries it, then the file), TCP port 6000 + N for
// "host:N". Each try is given half a second, so that a stale DISPLAY (an ended ssh
// session's forwarding, a server that has gone) costs no more before the next driver.
probe_state probe_x11(const char* d) {
    if (!d || !*d) return ps_unset;
    std::string s = d;
    std::size_t colon = s.rfind(':');
    if (colon == std::string::npos) return ps_silent;
    std::string host = s.substr(0, colon);
    int num = std::atoi(s.c_str() + colon + 1);
    if (host.rfind("unix/", 0) == 0) host = host.substr(5);
    else if (host.rfind("tcp/", 0) == 0) host = host.substr(4);
    if (host.empty() || host == "unix") {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(num);
        return reaches_unix(path, true) || reaches_unix(path, false) ? ps_answers : ps_silent;
    }
    if (host[0] == '/') return reaches_unix(s.substr(0, colon), false) ? ps_answers : ps_silent;
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string port = std::to_string(6000 + num);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return ps_silent;
    bool ok = false;
    for (addrinfo* a = list; a && !ok; a = a->ai_next)
        ok = reaches(a->ai_family, a->ai_addr, a->ai_addrlen, 500);
    freeaddrinfo(list);
    return ok ? ps_answers : ps_silent;
}

// Whether a Wayland compositor listens on WAYLAND_DISPLAY (a path, or a name in
// XDG_RUNTIME_DIR).
probe_state probe_wayland(const char* w) {
    if (!w || !*w) return ps_unset;
    std::string path = w;
    if (path[0] != '/') {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return ps_silent;
        path = std::string(dir) + "/" + path;
    }
    return reaches_unix(path, false) ? ps_answers : ps_silent;
}

// SDL's video drivers that show nothing to anybody: a window on them is no display.
bool shows_nothing(const char* name) {
    return !name || !std::strcmp(name, "offscreen") || !std::strcmp(name, "dummy") ||
           !std::strcmp(name, "evdev");
}

// Starts SDL's video on a display that answers. With SDL_VIDEODRIVER unset SDL is told to
// try only the servers that answered, so that it never settles on a driver that shows
// nothing; whatever it chose is checked once more.
bool video_init() {
    if (sdl_video) return true;
    const char* forced = std::getenv("SDL_VIDEODRIVER");
    rep.x11 = probe_x11(std::getenv("DISPLAY"));
    rep.wayland = probe_wayland(std::getenv("WAYLAND_DISPLAY"));
    bool x = rep.x11 == ps_answers, w = rep.wayland == ps_answers;
    if (!x && !w && !(forced && *forced)) {
        rep.why = rep.x11 == ps_unset && rep.wayland == ps_unset ? ww_unset : ww_silent;
        return false;
    }
    if (!load_sdl()) {
        rep.why = ww_no_sdl;
        return false;
    }
    if (!(forced && *forced))
        sdl.SetHint(SDL_HINT_VIDEODRIVER, x && w ? "x11,wayland" : x ? "x11" : "wayland");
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
    if (sdl.Init(SDL_INIT_VIDEO) != 0) {
        rep.why = ww_init;
        why_text = sdl.GetError();
        rep.detail = why_text.c_str();
        return false;
    }
    const char* name = sdl.GetCurrentVideoDriver();
    if (shows_nothing(name)) {
        rep.why = ww_headless;
        why_text = name ? name : "none";
        rep.detail = why_text.c_str();
        sdl.QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    sdl_video = true;
    return true;
}

void video_quit() {
    if (!sdl_video) return;
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    sdl_video = false;
}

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

void convert(int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            u16 p = screen[y * scr_w + x];
            pix[y * scr_w + x] = 0xff000000u | Uint32(rgb565_r8(p)) << 16 | Uint32(rgb565_g8(p)) << 8 | rgb565_b8(p);
        }
}

// The screen's place in the window: as large as fits, 4:3, centred; an integer scale
// when the window is at least that large, so that pixels stay even.
SDL_Rect place() {
    int ow = scr_w, oh = scr_h;
    sdl.GetRendererOutputSize(ren, &ow, &oh);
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
    if (!ren) return;
    double t0 = now_s();
    if (dx2 >= dx1 && dy2 >= dy1) {
        convert(dx1, dy1, dx2, dy2);
        SDL_Rect r = {dx1, dy1, dx2 - dx1 + 1, dy2 - dy1 + 1};
        sdl.UpdateTexture(tex, &r, &pix[dy1 * scr_w + dx1], scr_w * 4);
        dx1 = scr_w, dy1 = scr_h, dx2 = -1, dy2 = -1;
    }
    sdl.SetRenderDrawColor(ren, 0, 0, 0, 255);
    sdl.RenderClear(ren);
    SDL_Rect d = place();
    sdl.RenderCopy(ren, tex, nullptr, &d);
    sdl.RenderPresent(ren);
    double t1 = now_s();
    // At most one present a frame, and presenting at most about a twentieth of the time
    // (the first present, which sets the renderer up, does not count).
    double gap = first_present ? 0 : 20 * (t1 - t0);
    first_present = false;
    next_present = t1 + (gap > frame ? gap : frame);
}

bool armed[SDL_NUM_SCANCODES];   // pressed on the window: its release ends the key wait

// Takes the window's events: 1 when one of them ends the key wait.
bool take_events() {
    SDL_Event e;
    bool redraw = false, end = false;
    while (sdl.PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: end = true; break;
            // A key counts when it is let go after it was pressed on the window. A key that
            // was already down when the window got the focus (the Enter that started the
            // program) does not, nor does a modifier alone (Alt on the way to Alt-Tab).
            case SDL_KEYDOWN: {
                int c = e.key.keysym.scancode;
                if (c >= 0 && c < SDL_NUM_SCANCODES && !e.key.repeat &&
                    !(c >= SDL_SCANCODE_LCTRL && c <= SDL_SCANCODE_RGUI))
                    armed[c] = true;
                break;
            }
            case SDL_KEYUP: {
                int c = e.key.keysym.scancode;
                if (c >= 0 && c < SDL_NUM_SCANCODES && armed[c]) end = true;
                break;
            }
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    end = true;
                } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    int n = 0;
                    const Uint8* down = sdl.GetKeyboardState(&n);
                    for (int c = 0; c < n && c < SDL_NUM_SCANCODES; ++c)
                        if (down[c]) armed[c] = false;
                }
                else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                         e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    redraw = true;
                break;
            default: break;
        }
    }
    if (redraw && shown) present();
    return end;
}

// Shows the window and waits up to a second for the server to say it is on the screen
// (an expose event): a window that never maps shows nothing. Drivers other than X11 are
// taken at their word once the window is shown.
bool map_window() {
    sdl.ShowWindow(win);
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

int win_open(const char* arg) {
    rep.scale_asked = rep.scale_used = 0;
    rep.why = ww_untried;
    rep.detail = "";
    int scale = 0;
    if (arg && *arg) {
        char* end;
        long v = std::strtol(arg, &end, 10);
        if (*end || v < 1 || v > 16) {
            diag(-1, d_no_driver, bw_scale);
            return -1;
        }
        scale = int(v);
    }
    if (!video_init()) {
        rep.detail = why_text.c_str();
        diag(-1, d_no_driver, bw_window);
        return -1;
    }
    SDL_Rect area;
    if (scale) {
        rep.scale_asked = scale;
        scale = fit_scale(scale, &area);
        if (scale < rep.scale_asked)
            std::fprintf(stderr, "moxi: %s: window:%d does not fit the display's usable area "
                         "(%d x %d); shown at scale %d\n", name_given.c_str(),
                         rep.scale_asked, area.w, area.h, scale);
    } else {
        scale = start_scale();
    }
    rep.scale_used = scale;
    SDL_DisplayMode m;
    if (sdl.GetCurrentDisplayMode(0, &m) == 0 && m.refresh_rate > 0)
        frame = 1.0 / m.refresh_rate;
    win = sdl.CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                           scr_w * scale, scr_h * scale,
                           SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (win) ren = sdl.CreateRenderer(win, -1, 0);
    if (ren)
        tex = sdl.CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                scr_w, scr_h);
    rep.why = !tex ? ww_create : ww_untried;
    if (tex) {
        sdl.SetWindowMinimumSize(win, scr_w / 4, scr_h / 4);
        convert(0, 0, scr_w - 1, scr_h - 1);
        sdl.UpdateTexture(tex, nullptr, pix, scr_w * 4);
        if (!map_window()) rep.why = ww_no_map;
    }
    if (rep.why != ww_untried) {
        why_text = rep.why == ww_create ? sdl.GetError() : "";
        rep.detail = why_text.c_str();
        diag(-1, d_no_driver, bw_window);
        if (tex) sdl.DestroyTexture(tex);
        if (ren) sdl.DestroyRenderer(ren);
        if (win) sdl.DestroyWindow(win);
        tex = nullptr;
        ren = nullptr;
        win = nullptr;
        video_quit();
        return -1;
    }
    rep.why = ww_shown;
    shown = true;
    ended = false;
    next_present = 0;
    first_present = true;
    std::memset(armed, 0, sizeof armed);
    present();
    return 0;
}

// The window is shown when it is opened (that is how it is known to map); the board's
// picture in front raises it.
void win_crt(int sel) {
    if (!win) return;
    if (sel && !shown) {
        shown = true;
        sdl.ShowWindow(win);
        sdl.RaiseWindow(win);
        present();
    } else if (sel) {
        sdl.RaiseWindow(win);
    } else if (!sel && shown) {
        shown = false;
        sdl.HideWindow(win);
        sdl.PumpEvents();
    }
}

void win_update(int x1, int y1, int x2, int y2) {
    if (x1 < dx1) dx1 = x1;
    if (y1 < dy1) dy1 = y1;
    if (x2 > dx2) dx2 = x2;
    if (y2 > dy2) dy2 = y2;
    if (!shown) return;
    double t = now_s();
    if (t < next_present) return;
    if (take_events()) ended = true;
    present();
}

void win_close() {
    if (tex) sdl.DestroyTexture(tex);
    if (ren) sdl.DestroyRenderer(ren);
    if (win) sdl.DestroyWindow(win);
    tex = nullptr;
    ren = nullptr;
    win = nullptr;
    shown = false;
    video_quit();
}

// The descriptor on which the display server's events arrive, so that the key wait can
// sleep on it: the X connection, or the Wayland display's socket (wl_display_get_fd from
// the client library SDL has already loaded). -1 where it cannot be had.
int server_fd() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win || !sdl.GetWindowWMInfo(win, &info)) return -1;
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
    if (!win) { key_wait_console(); return; }
    if (shown) present();   // the last strips
    bool raw = key_raw_begin();
    const int xfd = server_fd();
    // At the end of standard input (a desktop launcher gives /dev/null) the console has no
    // key to give, but the window still has: it is waited on alone.
    int kfd = key_fd();
    while (!ended) {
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

bool window_possible() { return video_init(); }

const window_report& window_last() { return rep; }

void window_set_title(const char* name) {
    name_given = name;
    for (char& c : name_given)
        if (u8(c) < 0x20 || c == 0x7f) c = '?';
    title = name_given + " - MOXI";
}

const board_driver window_driver = {"window", win_open, win_crt, win_update, win_close,
                                    win_wait_key};
