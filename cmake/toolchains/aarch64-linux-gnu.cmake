# Cross build for arm64 (64-bit Raspberry Pi OS and most current boards).
set(VELDRASK_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELDRASK_QEMU_CPU aarch64)
set(VELDRASK_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
