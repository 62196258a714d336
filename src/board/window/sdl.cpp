// sdl.cpp - the SDL2 loader: dlopen once, every function looked up by name.
#include "sdl.hpp"

#include <dlfcn.h>

#include <cstring>

// Fills one shared table of function pointers, through which the window code makes its SDL calls.
// sdl_load opens the library and hands the handle to find_all, which writes the table entry by
// entry. Success is remembered, so later calls return at once; a failure is not, so the next call
// tries again from dlopen.
sdl_api sdl;

namespace {
// The loader's state: the library once it is loaded with every function found.
struct sdl_lib {
    void* handle = nullptr;
    bool loaded = false;
};
sdl_lib lib;

// Looks every function up; false when one is missing.
bool find_all(void* h) {
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
        void* p = dlsym(h, name);
        // A miss doesn't stop the search: that entry becomes null, the rest are still filled, and
        // ok stays false.
        if (!p) ok = false;
        // dlsym gives a void*, while fn has a different function type at each call; copying the
        // bytes avoids a cast and needs both pointers to be the same size.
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
    get(sdl.ShowSimpleMessageBox, "SDL_ShowSimpleMessageBox");
    return ok;
}
}  // namespace

bool sdl_load() {
    if (lib.loaded) return true;
    // RTLD_NOW makes an unresolved function reference fail here, not at a later call.
    if (!lib.handle) lib.handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) return false;
    lib.loaded = find_all(lib.handle);
    if (!lib.loaded) {
        dlclose(lib.handle);
        // Without this reset the next call would skip dlopen and search a closed handle.
        lib.handle = nullptr;
    }
    return lib.loaded;
}
