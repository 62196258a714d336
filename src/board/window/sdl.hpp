// sdl.hpp - the SDL2 functions the window driver calls, found in libSDL2 at run time, so
// that a run with another driver neither maps nor initialises the library.
#pragma once
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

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
    int (*ShowSimpleMessageBox)(Uint32, const char*, const char*, SDL_Window*);
};

// The functions, valid once sdl_load() has returned true.
extern sdl_api sdl;
// Loads libSDL2-2.0.so.0 and finds every function above; true when all are there. The
// library stays loaded for the rest of the process (SDL keeps threads and handlers).
bool sdl_load();
