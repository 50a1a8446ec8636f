# Building VELKOR for arm64 (a Raspberry Pi's 64-bit Debian or Raspberry Pi OS) on an amd64 Debian:
# Debian's cross compiler (crossbuild-essential-arm64) and the arm64 libraries installed through
# multiarch (dpkg --add-architecture arm64; libsdl2-dev:arm64 ...). The programs built run on the
# build machine under qemu-user (qemu-user-static): the font generator and the icon at build time,
# and the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and headers only from the arm64 side; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(VELKOR_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_QEMU_AARCH64})

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
