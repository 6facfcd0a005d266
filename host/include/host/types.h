// Scalar names and error numbers shared by the module and the host.
#pragma once

#include <cstddef>
#include <cstdint>

using boolean = std::int32_t;
using uchar = unsigned char;
using ushort = unsigned short;
using uint = unsigned int;
using ulong = unsigned long;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
#include <sys/types.h>  // loff_t, ssize_t
using gfp_t = unsigned int;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Error numbers (returned negated): the C library's, which are the kernel's on Linux.
#include <cerrno>
