#!/usr/bin/python3
"""Shows a folder through FUSE, read-only, as a network share that stopped
answering would: reading a file whose name holds "stuck", or listing a folder
whose name holds it, never returns (until this process ends); nor does even
looking at an entry whose name holds "dead", as on a server gone away. Looking
at and opening every other file, and listing any other folder, answer at once.

A share that answers, only slowly: with --rate, the files whose name holds
"slow" are read at that many bytes a second, all of them through one link
as over one network; those whose name holds "stops" too, but they stop in
the middle: a read past half the file never returns. With --batch, a folder
whose name holds "slow" is listed that many entries at a time, a second
apart, as a share lists a large folder over a slow link.

    stuck_folder.py [--rate BYTES_PER_SECOND] [--batch ENTRIES] SOURCE MOUNTPOINT

Runs in the foreground until killed; unmount with `umount -l MOUNTPOINT`.
Each listing it holds is named on standard output ("listing held: /PATH")
as it comes in.
"""

import argparse
import errno
import os
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class StuckFolder(Operations):
    def __init__(self, source, rate=0, batch=0):
        self.source = source
        self.never = threading.Event()
        self.rate = rate
        self.batch = batch
        self.link = threading.Lock()  # one read at a time on the slow link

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
        name = os.path.basename(path)
        if "stuck" in name:
            self.never.wait()
        if "stops" in name and offset + size > os.fstat(fh).st_size // 2:
            self.never.wait()
        data = os.pread(fh, size, offset)
        if self.rate and ("slow" in name or "stops" in name):
            with self.link:
                time.sleep(len(data) / self.rate)
        return data

    def release(self, path, fh):
        os.close(fh)
        return 0


class Share(FUSE):
    """Lists a slow folder in batches: the kernel asks again from the offset
    where each answer stopped, which fusepy's own readdir does not pass on."""

    def readdir(self, path, buf, filler, offset, fip):
        folder = self._decode_optional_path(path)
        if not (self.operations.batch and "slow" in os.path.basename(folder.rstrip("/"))):
            return super().readdir(path, buf, filler, offset, fip)
        entries = [".", ".."] + sorted(os.listdir(self.operations._full(folder)))
        time.sleep(1)
        for at in range(offset, min(offset + self.operations.batch, len(entries))):
            if filler(buf, entries[at].encode(self.encoding), None, at + 1) != 0:
                break
        return 0


if __name__ == "__main__":
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--rate", type=int, default=0)
    arguments.add_argument("--batch", type=int, default=0)
    arguments.add_argument("source")
    arguments.add_argument("mountpoint")
    given = arguments.parse_args()
    Share(StuckFolder(given.source, given.rate, given.batch), given.mountpoint, foreground=True, ro=True,
          nothreads=False, allow_other=True)
