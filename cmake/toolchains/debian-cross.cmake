# What both cross builds share, for the triplet, processor, emulator and
# Debian architecture their own toolchain file names: Debian's cross
# compiler (crossbuild-essential-ARCH), the architecture's libraries through
# Debian's multiarch (libtelnet-dev:ARCH, libgtest-dev:ARCH), and the tests
# run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELDRASK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELDRASK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELDRASK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${VELDRASK_QEMU_CPU}-static)
