# Cross-compiles for arm64 (64-bit Arm Linux) with Debian's aarch64 cross
# compiler against an arm64 Debian root file system, given as CMAKE_SYSROOT:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_SYSROOT=DIR
# (scripts/test --arm64 makes that root file system and runs the result in an
# emulated arm64 machine). Qt's code generators (moc, rcc, uic) are the build
# machine's own: Qt 6 finds them through QT_HOST_PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
if(NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "cross-compiling for arm64 needs the root file system: -DCMAKE_SYSROOT=DIR")
endif()

# Headers, libraries and CMake packages from the root file system only;
# programs run at build time from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the root file system's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The Debian package: arm64, and its dependencies as dpkg-shlibdeps finds
# them in the root file system. Its libraries are searched for there, and the
# packages that hold them in its package database: run cpack with
# cmake/sysroot-dpkg first in PATH, SEBOM_SYSROOT set to the root file
# system and DEB_HOST_ARCH=arm64 (scripts/test-arm64 does).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_SYSROOT}/lib/aarch64-linux-gnu" "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu")
