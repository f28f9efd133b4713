"""Named POSIX semaphores from the tests' side, through libc: make a sink semaphore with a
given count, read its count, see whether its name exists, and make topic names of their own
(semaphore names are machine-wide and the tests run in parallel)."""

import ctypes
import itertools
import os
import time

_libc = ctypes.CDLL(None, use_errno=True)
_libc.sem_open.restype = ctypes.c_void_p
_libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
_libc.sem_getvalue.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
_libc.sem_post.argtypes = [ctypes.c_void_p]
_libc.sem_close.argtypes = [ctypes.c_void_p]
_libc.sem_unlink.argtypes = [ctypes.c_char_p]
_SEM_FAILED = ctypes.c_void_p(0).value  # sem_open's SEM_FAILED is (sem_t*)0 in glibc
_serial = itertools.count()


def unique_topic(prefix):
    return f"{prefix}_{os.getpid()}_{next(_serial)}"


def name(topic):
    return "/Sem_" + topic


def exists(topic):
    return os.path.exists("/dev/shm/sem.Sem_" + topic)


def _open(topic, flags):
    handle = _libc.sem_open(name(topic).encode(), flags, 0o644, 0)
    if handle in (None, _SEM_FAILED):
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), name(topic))
    return handle


def count(topic):
    """The count of the topic's sink semaphore, or None when its name does not exist."""
    if not exists(topic):
        return None
    handle = _open(topic, 0)
    value = ctypes.c_int(0)
    _libc.sem_getvalue(handle, ctypes.byref(value))
    _libc.sem_close(handle)
    return value.value


def make(topic, value):
    """A sink semaphore left with `value` announcements, as by earlier runs."""
    remove(topic)
    handle = _open(topic, os.O_CREAT)
    for _ in range(value):
        _libc.sem_post(handle)
    _libc.sem_close(handle)


def make_not_a_semaphore(topic):
    """An empty file where the topic's semaphore would be, as any local user could leave."""
    remove(topic)
    path = "/dev/shm/sem.Sem_" + topic
    os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o666))
    os.chmod(path, 0o666)


def remove(topic):
    _libc.sem_unlink(name(topic).encode())


def await_count(topic, value, timeout=30):
    """Waits until the topic's sink semaphore holds `value`: the sinks have subscribed."""
    deadline = time.monotonic() + timeout
    while count(topic) != value:
        if time.monotonic() > deadline:
            raise AssertionError(f"sink semaphore of {topic} not at {value} within {timeout} s")
        time.sleep(0.01)
