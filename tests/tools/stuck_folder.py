#!/usr/bin/python3
"""Shows a folder through FUSE, read-only, as a network share that stopped
answering would: reading a file whose name holds "stuck", or listing a folder
whose name holds it, never returns (until this process ends); nor does even
looking at an entry whose name holds "dead", as on a server gone away. Looking
at and opening every other file, and listing any other folder, answer at once.

    stuck_folder.py SOURCE MOUNTPOINT

Runs in the foreground until killed; unmount with `umount -l MOUNTPOINT`.
Each listing it holds is named on standard output ("listing held: /PATH")
as it comes in.
"""

import errno
import os
import sys
import threading

from fusepy import FUSE, FuseOSError, Operations


class StuckFolder(Operations):
    def __init__(self, source):
        self.source = source
        self.never = threading.Event()

    def _full(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        if "dead" in os.path.basename(path.rstrip("/")):
            self.never.wait()
        try:
            st = os.lstat(self._full(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {key: getattr(st, key) for key in ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid",
                                                  "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        if "stuck" in os.path.basename(path.rstrip("/")):
            # Once the request is here, whoever asked waits for it even past
            # SIGKILL: say so, for a test that needs a listing stuck for good.
            print("listing held:", path, flush=True)
            self.never.wait()
        return [".", ".."] + os.listdir(self._full(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self._full(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        if "stuck" in os.path.basename(path):
            self.never.wait()
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == "__main__":
    FUSE(StuckFolder(sys.argv[1]), sys.argv[2], foreground=True, ro=True, nothreads=False,
         allow_other=True)
