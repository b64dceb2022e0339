"""File failures are the OSErrors Python users expect, carrying the library's reason."""

import errno
import os
import pickle

import pytest

import kal
from kal import _errors, _lib

SYSTEM_CASES = [
    # kal_status, sys_errno, the classes it must be
    (1, errno.ENOENT, (kal.OpenError, FileNotFoundError)),
    (1, errno.EISDIR, (kal.OpenError, IsADirectoryError)),
    (1, errno.EACCES, (kal.OpenError, PermissionError)),
    (2, errno.ENOTDIR, (kal.CreateError, NotADirectoryError)),
    (2, errno.EPERM, (kal.CreateError, PermissionError)),
    (3, errno.ENOSPC, (kal.WriteError,)),
    (1, 0, (kal.OpenError,)),
]


@pytest.mark.parametrize("status, number, classes", SYSTEM_CASES)
def test_the_class_follows_the_system_error(status, number, classes):
    error = _lib.KalError()
    error.code, error.sys_errno = status, number
    error.message = b"Cannot open file 'd/x.enc'"
    error.reason = b"the reason" if number else b""
    raised = _errors.from_error(error)
    assert isinstance(raised, classes) and isinstance(raised, kal.Error) and isinstance(raised, OSError)
    assert raised.errno == (number or None) and raised.filename == "d/x.enc"
    assert raised.strerror == ("the reason" if number else None)
    assert raised.message == "Cannot open file 'd/x.enc'"
    assert str(raised) == ("Cannot open file 'd/x.enc': the reason" if number else raised.message)
    # Classes of their own, also for pickle, and the same class for the same failure.
    if len(classes) > 1:
        assert type(raised) is not classes[0] and type(raised).__name__ == classes[0].__name__
        again = pickle.loads(pickle.dumps(raised))
        assert type(again) is type(raised) and again.message == raised.message


reasons = pytest.mark.skipif(not hasattr(_lib.lib, "kal_set_error_handler"),
                             reason="the library gives no reasons yet")


def _broken(tmp_path):
    (tmp_path / "folder.enc").mkdir()
    (tmp_path / "empty.enc").write_bytes(b"")
    (tmp_path / "text.enc").write_bytes(b"T 1   A CARD FILE\n" * 10)
    return tmp_path


CALL_CASES = [
    # what, call, classes, errno
    ("a missing file", lambda d: kal.Deck.read(d / "missing.enc"), (kal.OpenError, FileNotFoundError), errno.ENOENT),
    ("a folder", lambda d: kal.Deck.read(d / "folder.enc"), (kal.OpenError, IsADirectoryError), errno.EISDIR),
    ("an empty file", lambda d: kal.Deck.read(d / "empty.enc"), (kal.OpenError,), None),
    ("a card file", lambda d: kal.Deck.read(d / "text.enc"), (kal.OpenError,), None),
    ("into a missing folder", lambda d: kal.Deck.from_cards(["A"]).write(d / "no" / "x.enc"),
     (kal.CreateError, FileNotFoundError), errno.ENOENT),
    ("a streamed missing file", lambda d: kal.CardReader(d / "missing.enc"), (kal.OpenError, FileNotFoundError),
     errno.ENOENT),
    ("an export of a missing file", lambda d: kal.export(d / "missing.enc", d / "x.zun"),
     (kal.OpenError, FileNotFoundError), errno.ENOENT),
]


@reasons
@pytest.mark.parametrize("call, classes, number", [c[1:] for c in CALL_CASES], ids=[c[0] for c in CALL_CASES])
def test_real_failures_carry_the_reason(tmp_path, call, classes, number):
    with pytest.raises(classes) as caught:
        call(_broken(tmp_path))
    error = caught.value
    assert error.errno == number and error.reason and error.strerror == error.reason
    assert error.filename and os.path.basename(error.filename) in error.message
    assert str(error) == f"{error.message}: {error.reason}"
