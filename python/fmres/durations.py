"""Durations as the fmres command reads them: seconds, or a number with a unit (us, ms, s, m, h),
or a clock reading (1:30, 1:02:03)."""

_UNITS = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}


def parse_duration(text):
    """Seconds (a float) for `text`; ValueError when it is no duration."""
    value = str(text).strip()
    try:
        if ":" in value:
            seconds = 0.0
            for part in value.split(":"):
                seconds = seconds * 60 + float(part)
        else:
            for unit in ("us", "ms", "s", "m", "h"):  # the two-letter units before "s"
                if value.endswith(unit):
                    seconds = float(value[: -len(unit)]) * _UNITS[unit]
                    break
            else:
                seconds = float(value)
    except ValueError:
        raise ValueError(f"not a duration: {text!r} (seconds, or 1500ms, 20m, 1h, 1:30)") from None
    if seconds < 0 or seconds != seconds:
        raise ValueError(f"not a duration: {text!r}")
    return seconds
