# The flags of a coverage-guided fuzz build: libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, on libc++ (Debian 12's libstdc++ 12 gives clang no std::expected).
#   cmake -S . -B build-fuzz -G Ninja -DZELVORA_FUZZ=ON \
#         -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
# GTest, Google Benchmark and the C++ users of GTK are built on libstdc++, so such a build makes
# the libraries and the fuzz targets only.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZELVORA_FUZZ needs clang with libc++ (-DCMAKE_CXX_COMPILER=clang++-16)")
endif()
if(ZELVORA_SANITIZE)
  message(FATAL_ERROR "ZELVORA_FUZZ already builds with the sanitizers; leave ZELVORA_SANITIZE off")
endif()
set(ZELVORA_BUILD_SHELL OFF)
set(ZELVORA_BUILD_PAGE OFF)
set(ZELVORA_BUILD_BENCH OFF)

add_compile_options(-stdlib=libc++ -fsanitize=address,undefined,fuzzer-no-link
                    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_link_options(-stdlib=libc++ -fsanitize=address,undefined)

# libFuzzer's runtime is built on libstdc++: the targets link it, then libstdc++ itself, by path
# (-fsanitize=fuzzer would link the runtime without libstdc++ and fail against libc++).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-file-name=libclang_rt.fuzzer-x86_64.a
                OUTPUT_VARIABLE ZELVORA_FUZZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${ZELVORA_FUZZER_RUNTIME}" OR NOT EXISTS "${ZELVORA_FUZZER_RUNTIME}")
  message(FATAL_ERROR "libFuzzer's runtime is missing (Debian: libfuzzer-16-dev, libclang-rt-16-dev)")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -stdlib=libstdc++ --print-file-name=libstdc++.so.6
                OUTPUT_VARIABLE ZELVORA_LIBSTDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${ZELVORA_LIBSTDCXX}" OR NOT EXISTS "${ZELVORA_LIBSTDCXX}")
  message(FATAL_ERROR "libstdc++.so.6 not found for libFuzzer's runtime")
endif()
