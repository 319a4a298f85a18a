#!/usr/bin/env python3
# An attachment whose process no longer exists: attaches as SYSDBA to the database named by the
# first argument (the password on standard input), then hands its socket to a child that never
# talks on it and ends at once. The server keeps the attachment, which names the dead process, for
# as long as the child (its pid in the file named by the second argument) lives.
import ctypes
import os
import signal
import sys
import time

fb = ctypes.CDLL("libfbclient.so.2")
status = (ctypes.c_long * 20)()
handle = ctypes.c_uint(0)
password = sys.stdin.readline().rstrip("\n").encode()
bd = sys.argv[1].encode()
dpb = bytes([1, 28, 6]) + b"SYSDBA" + bytes([29, len(password)]) + password
if fb.isc_attach_database(status, len(bd), bd, ctypes.byref(handle), len(dpb), dpb) != 0:
    sys.exit(1)
hijo = os.fork()
if hijo == 0:
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    time.sleep(3600)
    os._exit(0)
with open(sys.argv[2], "w") as f:
    f.write(str(hijo))
os._exit(0)
