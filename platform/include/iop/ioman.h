// The IOP's file calls (ioman) on "cdrom0:", "host0:" and "tty0:" names, as
// IOP modules pass them (device prefix, backslashes, ";1", any letter case on
// the disc). Results as the EE's file calls (ps2/fileio.h): a descriptor or
// byte count, or a negative error number. Whence values are the C library's
// SEEK_SET, SEEK_CUR and SEEK_END (0, 1, 2).
#pragma once

namespace iop {

// Open flags, with the console's values (the host's O_* macros differ).
enum {
    IOP_RDONLY = 0x0001,
    IOP_WRONLY = 0x0002,
    IOP_RDWR = 0x0003,
    IOP_APPEND = 0x0100,
    IOP_CREAT = 0x0200,
    IOP_TRUNC = 0x0400,
};

int open(const char* name, int flags, ...);
int close(int fd);
int read(int fd, void* buf, int nbyte);
int write(int fd, const void* buf, int nbyte);
int lseek(int fd, int offset, int whence);

}  // namespace iop
