// probe.hpp - whether a display server answers where DISPLAY or WAYLAND_DISPLAY points,
// found by connecting to its socket (half a second at most), before SDL is loaded.
#pragma once
#include "../../types.hpp"

// What was found where a display server should be.
enum class found : u8 { unset, silent, answers };

// An X server for DISPLAY ([host]:N[.S]).
found probe_x11(const char* display);
// A Wayland compositor for WAYLAND_DISPLAY (a path, or a name in XDG_RUNTIME_DIR).
found probe_wayland(const char* name);
