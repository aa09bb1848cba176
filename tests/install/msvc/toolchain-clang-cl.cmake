# A Visual Studio game's toolchain as far as Debian has one: clang-cl in MSVC's mode for 32-bit
# Windows and lld-link, Microsoft's linker's command line. There is no MSVC C run-time here, so
# CMake's checks of the compiler, which link programs against it, are skipped; the programs
# built with this toolchain bring their own entry point and import libraries.
# -DTV_CLANG_CL -DTV_LLD_LINK -DTV_LLVM_MT -DTV_LLVM_RC (the tools' paths)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(CMAKE_C_COMPILER ${TV_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_C_COMPILER_FORCED ON)
set(CMAKE_LINKER ${TV_LLD_LINK})
set(CMAKE_MT ${TV_LLVM_MT})
set(CMAKE_RC_COMPILER ${TV_LLVM_RC})
# No kernel32.lib, user32.lib, ... of an SDK: the program names the one it makes.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
