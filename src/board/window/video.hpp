// video.hpp - SDL's video for the window driver: started only on a display server that
// answers and on a video driver that shows something, with a report of how the last try
// went for the line that says why there is no window.
#pragma once
#include <string>

#include "../../types.hpp"

// How the last try of the window went.
enum class win_why : u8 {
    untried,
    unset,      // neither DISPLAY nor WAYLAND_DISPLAY is set
    silent,     // nothing answers where they point
    no_sdl,     // libSDL2-2.0.so.0 cannot be loaded
    init,       // SDL's video does not start (detail: SDL's words)
    headless,   // SDL's video driver shows nothing (detail: its name)
    create,     // the window or its renderer cannot be made (detail: SDL's words)
    no_map,     // the window did not appear on the display within a second
    shown,
};

// Starts SDL's video (once; true while it runs). A failure is kept in the report.
bool video_start();
void video_stop();
// The window failed after the video started (create, no_map), or was shown (shown).
void video_report(win_why why, const std::string& detail = "");
// Forgets the report.
void video_reset();
