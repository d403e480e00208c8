# Cross build for armhf with Debian's cross compiler (arm-linux-gnueabihf-g++, from
# crossbuild-essential-armhf) and the armhf libraries of Debian's multiarch
# (libtelnet-dev:armhf, libgtest-dev:armhf). The tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
# The Debian architecture the package is built for.
set(VELDRASK_DEB_ARCHITECTURE armhf)
