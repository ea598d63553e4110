"""OUT/settings.json: the render settings of the outputs in OUT and the song each output stem
belongs to, so that a later run into OUT skips a song only when its output is that song's,
rendered as this run would render it."""

import json
import os

from .complete_files import part_name

RECORD_NAME = "settings.json"


def read_record(out):
    """(settings, claims) of the runs into `out` before: the settings dict (None when no run
    recorded any) and {stem: the song's key (songs.song_key)}."""
    try:
        with open(os.path.join(out, RECORD_NAME), encoding="utf-8") as f:
            record = json.load(f)
        settings = record["settings"]
        claims = record["outputs"]
        if isinstance(settings, dict) and isinstance(claims, dict) and all(
                isinstance(key, str) and isinstance(value, str) for key, value in claims.items()):
            return settings, claims
    except (OSError, ValueError, KeyError, TypeError):
        pass
    return None, {}  # none, or unreadable: nothing in OUT is taken as done


def write_record(out, settings, claims):
    path = os.path.join(out, RECORD_NAME)
    part = part_name(path)
    with open(part, "w", encoding="utf-8") as f:
        json.dump({"settings": settings, "outputs": dict(sorted(claims.items()))}, f, indent=1)
        f.write("\n")
    os.replace(part, path)


def settings_difference(earlier, current):
    """The settings that differ, as "NAME: EARLIER before, CURRENT now" text; "" when none
    does."""
    names = sorted(set(earlier) | set(current))
    return ", ".join(f"{name}: {earlier.get(name)!r} before, {current.get(name)!r} now"
                     for name in names if earlier.get(name) != current.get(name))
