# Cross build for 64-bit ARM Linux with Debian's cross compiler and the arm64 libraries of
# a multiarch system (libpng-dev:arm64, zlib1g-dev:arm64, libgtest-dev:arm64):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The programs run on an arm64 machine or, here, under qemu-user: CTest starts every test
# program through the emulator, and the tests start the viewer through it as well.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch keeps the arm64 libraries in /usr/lib/aarch64-linux-gnu, found through the
# library architecture the compiler reports; headers are shared with the host.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The emulator takes the loader and the C and C++ runtimes from the cross compiler's
# directory. Without the library path the loader of that directory would pick up the C
# library of libc6:arm64 through the host's cache, a different build, and a forked child
# would hang.
set(MOXI_AARCH64_ROOT /usr/aarch64-linux-gnu)
find_program(MOXI_QEMU_AARCH64 qemu-aarch64)
if(MOXI_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MOXI_QEMU_AARCH64} -L ${MOXI_AARCH64_ROOT}
      -E LD_LIBRARY_PATH=${MOXI_AARCH64_ROOT}/lib)
endif()
