# The viewer's sources, named once for the build, the fuzz targets and the big-endian
# smoke test (tools/test.d/bigendian.sh), as paths from the top of the tree. main.cpp and
# the vector kernels (cmake/kernels.cmake) are not among them.
#
# moxi_plain_sources: the plain decoder and the layers its marker parser reads and writes
# through, which build for any processor. The smoke test reads this list from here, one
# path a line between the set( line and the closing parenthesis: keep that form.
set(moxi_plain_sources
  src/state.cpp
  src/diag.cpp
  src/inter/huffman.cpp
  src/inter/q.cpp
  src/inter/dct.cpp
  src/inter/ct.cpp
  src/inter/cpu.cpp
  src/inter/fast/huff_tab.cpp
  src/platform/file.cpp
  src/platform/mem.cpp
  src/platform/console.cpp
  src/platform/tty.cpp
)

# moxi_core_sources: everything of the viewer but main.cpp and the vector kernels.
set(moxi_core_sources
  ${moxi_plain_sources}
  src/diag_text.cpp
  src/diag_stream.cpp
  src/cmdline.cpp
  src/open.cpp
  src/run.cpp
  src/moxi.cpp
  src/board/board.cpp
  src/board/drivers.cpp
  src/board/png.cpp
  src/board/save.cpp
  src/board/target_file.cpp
  src/board/term/driver.cpp
  src/board/term/draw.cpp
  src/board/term/layout.cpp
  src/board/term/probe.cpp
  src/board/term/status.cpp
  src/board/term/writer.cpp
  src/board/window/probe.cpp
  src/board/window/sdl.cpp
  src/board/window/video.cpp
  src/board/window/window.cpp
  src/platform/errline.cpp
  src/platform/key.cpp
  src/platform/signals.cpp
  src/platform/term_input.cpp
)
