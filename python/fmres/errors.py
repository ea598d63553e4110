"""The exceptions of fmres: one class per library status, each carrying the library's message."""


class Error(RuntimeError):
    """A libfmres call failed. `status` is the status name ("FMRES_ERR_BAD_SONG"), `code` its
    number, and str() the message the library gave for the handle."""

    def __init__(self, message, status="FMRES_ERR_INTERNAL", code=11):
        super().__init__(message)
        self.status = status
        self.code = code


class InvalidArgumentError(Error, ValueError):
    pass


class UnknownEmulatorError(Error, ValueError):
    pass


class EmulatorBusyError(Error):
    pass


class BadSongError(Error, ValueError):
    pass


class BadBankError(Error, ValueError):
    pass


class NoSongError(Error):
    pass


class RegisterFaultError(Error):
    pass


class MachineFaultError(Error):
    pass


class ReenteredError(Error):
    pass


class CommandError(Error):
    """The fmres command (for what the library does not do itself) failed or is not there."""

    def __init__(self, message):
        super().__init__(message, "command", -1)


_BY_STATUS = {
    1: InvalidArgumentError,
    2: UnknownEmulatorError,
    3: EmulatorBusyError,
    4: BadSongError,
    5: BadBankError,
    6: NoSongError,
    7: RegisterFaultError,
    8: MachineFaultError,
    9: ReenteredError,
    10: MemoryError,
}


def from_status(code, status, message):
    """The exception for a failed call (used by the native module)."""
    cls = _BY_STATUS.get(code, Error)
    if cls is MemoryError:
        return MemoryError(message)
    return cls(message, status, code)
