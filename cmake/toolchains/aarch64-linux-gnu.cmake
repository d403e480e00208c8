# Cross build for arm64 with Debian's cross compiler (aarch64-linux-gnu-g++, from
# crossbuild-essential-arm64) and the arm64 libraries of Debian's multiarch
# (libtelnet-dev:arm64, libgtest-dev:arm64). The tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
# The Debian architecture the package is built for.
set(VELDRASK_DEB_ARCHITECTURE arm64)
