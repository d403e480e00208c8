# Cross build for armhf (32-bit systems and older boards).
set(VELDRASK_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VELDRASK_QEMU_CPU arm)
set(VELDRASK_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
