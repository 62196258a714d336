// stb_image.cpp - the stb_image decoder compiled into the benchmark with the build's flags.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb_image.h>
