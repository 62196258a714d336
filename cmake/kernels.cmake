# Target-specific code: each vector family of kernels lives in files of its own, compiled
# for that family's instruction set (and nothing else in those files is), and runs only
# where the kernel table (src/inter/cpu.cpp) chose that family. Their helpers have internal
# linkage, so that no copy built for a wider set can stand in for a baseline one at link
# time. moxi_kernel_sources(TARGET SRC) adds the files of the families this processor
# kind has, SRC being the source directory.
function(moxi_kernel_sources target src)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    set(sse2 ${src}/inter/fast/dct_sse2.cpp ${src}/inter/fast/ct_sse2.cpp ${src}/inter/fast/block_sse2.cpp)
    set(avx2 ${src}/inter/fast/dct_avx2.cpp ${src}/inter/fast/ct_avx2.cpp ${src}/inter/fast/block_avx2.cpp)
    target_sources(${target} PRIVATE ${sse2} ${avx2})
    set_source_files_properties(${sse2} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS "-msse2")
    # The AVX2 block decoder also uses BMI1, BMI2 and the population count (which -mavx2
    # brings); the kernel table picks the family only where the processor has all four.
    set_source_files_properties(${avx2} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS "-mavx2;-mbmi;-mbmi2")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    # NEON is part of the base instruction set: no options.
    target_sources(${target} PRIVATE ${src}/inter/fast/dct_neon.cpp ${src}/inter/fast/ct_neon.cpp
                   ${src}/inter/fast/block_neon.cpp)
  endif()
endfunction()
