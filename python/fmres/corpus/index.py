"""The corpus index: one CSV row per song (song, output, duration in seconds, peak dBFS, status,
message), written whole under a temporary name and renamed."""

import csv
import math
import os

from .complete_files import part_name

COLUMNS = ("song", "output", "duration_seconds", "peak_dbfs", "status", "message")


def index_row(song_name, output, status, duration=None, peak_dbfs=None, message=""):
    return {
        "song": song_name,
        "output": output,
        "duration_seconds": "" if duration is None else f"{duration:.3f}",
        "peak_dbfs": ("" if peak_dbfs is None
                      else "-inf" if math.isinf(peak_dbfs) else f"{peak_dbfs:.2f}"),
        "status": status,
        "message": message,
    }


def read_index(path):
    """The rows of an index written before, by song; {} when there is none."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            return {row["song"]: row for row in csv.DictReader(f)}
    except FileNotFoundError:
        return {}
    except (csv.Error, KeyError, UnicodeDecodeError):
        return {}  # an unreadable index: its rows are made again from the outputs


def write_index(path, rows):
    part = part_name(path)
    with open(part, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    os.replace(part, path)
