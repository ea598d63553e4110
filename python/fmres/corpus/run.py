"""A corpus run: the songs not yet done go to the cluster as one task each (retried once when
they fail), the workers write the outputs, and the index lists every song."""

import asyncio
import concurrent.futures
import contextlib
import dataclasses
import logging
import os
import sys
import tempfile
import time

from .complete_files import leftover_parts, remove_quietly
from .index import index_row, read_index, write_index
from .render_task import probe_output, render_song
from .run_record import read_record, settings_difference, write_record
from .songs import InputError, output_stems, song_key

INDEX_NAME = "index.csv"


@dataclasses.dataclass
class RunSettings:
    out: str
    format: str = "flac"
    log: bool = False
    gm: bool = False
    emulator: str = "nuked"
    rate: int = 44100
    loop: int | None = None
    tail: float = 1.5
    cap: float | None = None
    bank: str | None = None
    percussive: bool = False
    scheduler: str | None = None
    workers: int | None = None
    quiet: bool = False

    def render_settings(self):
        return {key: getattr(self, key) for key in ("format", "emulator", "rate", "gm", "loop",
                                                    "tail", "cap", "bank", "percussive")}

    def output_settings(self):
        """What the files in OUT depend on: the render settings and whether logs are written."""
        return dict(self.render_settings(), log=self.log)


@dataclasses.dataclass
class RunSummary:
    rendered: int = 0
    skipped: int = 0
    failed: int = 0


def _inside(path, folder):
    real_folder = os.path.realpath(folder)
    return os.path.commonpath([os.path.realpath(path), real_folder]) == real_folder


def _task(song, stem, settings):
    output = os.path.join(settings.out, f"{stem}.{settings.format}")
    log = os.path.join(settings.out, f"{stem}.log") if settings.log else None
    # Stems are made safe; this is the last word on it (a folder under OUT may be a link).
    for path in (output, log):
        if path is not None and not _inside(path, settings.out):
            raise InputError(f"{song.name}: its output {path} would be outside {settings.out}")
    return {"name": song.name, "path": os.path.abspath(song.path), "lump": song.lump,
            "output": output, "log": log}


def _done(task):
    return os.path.isfile(task["output"]) and (task["log"] is None or os.path.isfile(task["log"]))


@contextlib.contextmanager
def _client(settings, songs):
    from distributed import Client, LocalCluster

    if settings.scheduler:
        with Client(settings.scheduler) as client:
            yield client
        return
    workers = settings.workers or min(os.cpu_count() or 1, songs)
    # The workers' scratch space is this run's own: a shared default folder collects other
    # runs' leftovers and notes about them.
    with tempfile.TemporaryDirectory(prefix="fmres-corpus-") as scratch, \
            LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                         host="127.0.0.1", dashboard_address=None, local_directory=scratch,
                         silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        yield client


def _say(settings, text):
    if not settings.quiet:
        print(text, file=sys.stderr, flush=True)


def _failure_message(error):
    text = str(error).strip().splitlines()
    return f"{type(error).__name__}: {text[0] if text else ''}".rstrip(": ")


_CANCELLED = "cancelled: the cluster dropped the song (the scheduler lost?)"


def _future_failure(future):
    """The index message of a future that did not finish: its error, or that it was
    cancelled (which has no error to give)."""
    if future.status == "cancelled":
        return _CANCELLED
    try:
        return _failure_message(future.exception())
    except (asyncio.CancelledError, concurrent.futures.CancelledError):
        return _CANCELLED


def run_corpus(songs, settings):
    """Renders `songs` (CorpusSong) into settings.out; gives a RunSummary. A song done by an
    earlier run into the same folder (its output there, recorded as this song's, and not failed
    in the earlier index) is not rendered again; OUT rendered with other settings is refused
    (InputError). A failed song is reported in the index and the summary, never ends the run."""
    os.makedirs(settings.out, exist_ok=True)
    index_path = os.path.join(settings.out, INDEX_NAME)
    output_settings = settings.output_settings()
    earlier_settings, claims = read_record(settings.out)
    if earlier_settings is not None:
        difference = settings_difference(earlier_settings, output_settings)
        if difference:
            raise InputError(f"{settings.out} holds songs rendered with other settings "
                             f"({difference}): render into another folder, or remove that one")
    stems = output_stems(songs, claims)
    earlier = read_index(index_path)
    summary = RunSummary()
    rows = {}
    pending = []
    tasks = [(song, _task(song, stems[song.name], settings)) for song in songs]
    for song, task in tasks:
        relative = os.path.relpath(task["output"], settings.out)
        row = earlier.get(song.name)
        if (claims.get(stems[song.name]) == song_key(song) and _done(task)
                and (row is None or (row.get("status") == "ok"
                                     and row.get("output") == relative))):
            if row is None:  # done by a run that did not get to write its index
                row = index_row(song.name, relative, "ok", **probe_output(task["output"]))
            rows[song.name] = row
            summary.skipped += 1
        else:
            pending.append((song, task, relative))
    # Before any render: an output a killed run leaves is known to be its song's.
    new_claims = dict(claims)
    new_claims.update((stems[song.name], song_key(song)) for song in songs)
    if new_claims != claims or earlier_settings is None:
        write_record(settings.out, output_settings, new_claims)

    if pending:
        from distributed import as_completed

        with _client(settings, len(pending)) as client:
            workers = len(client.scheduler_info()["workers"])
            _say(settings, f"fmres-corpus: {len(pending)} song{'s' if len(pending) != 1 else ''} "
                           f"to render on {workers} "
                           f"worker{'s' if workers != 1 else ''} ({summary.skipped} already done)")
            render_settings = settings.render_settings()
            futures = {}
            for number, (song, task, relative) in enumerate(pending):
                future = client.submit(render_song, task, render_settings, retries=1,
                                       pure=False, key=f"fmres-render-{number}-{stems[song.name]}")
                futures[future] = (song, task, relative)
            start = time.monotonic()
            for count, future in enumerate(as_completed(futures), 1):
                song, task, relative = futures[future]
                if future.status == "finished":
                    rows[song.name] = index_row(song.name, relative, "ok", **future.result())
                    summary.rendered += 1
                    state = "ok"
                else:
                    message = _future_failure(future)
                    rows[song.name] = index_row(song.name, relative, "failed", message=message)
                    summary.failed += 1
                    state = f"FAILED: {message}"
                _say(settings, f"[{count}/{len(pending)}] {song.name}: {state} "
                               f"({time.monotonic() - start:.1f} s)")
        # Writers a killed worker cut short leave temporary files; nothing writes them now.
        for _, task, _ in pending:
            for final in (task["output"], task["log"]):
                if final is not None:
                    for part in leftover_parts(final):
                        remove_quietly(part)

    write_index(index_path, [rows[song.name] for song in songs])
    _say(settings, f"fmres-corpus: {summary.rendered} rendered, {summary.skipped} already done, "
                   f"{summary.failed} failed; index {index_path}")
    return summary
