"""fmres-corpus render DIR_OR_LIST... -o OUT: the command line."""

import argparse
import os
import sys

from ..durations import parse_duration
from .run import RunSettings, run_corpus
from .songs import InputError, corpus_songs


def _duration(text):
    try:
        return parse_duration(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text}: must be 1 or more")
    return value


def _parser():
    parser = argparse.ArgumentParser(
        prog="fmres-corpus",
        description="Renders many songs on a Dask cluster: one task per song, outputs written by "
                    "the workers, an index (OUT/index.csv) of every song.")
    commands = parser.add_subparsers(dest="command", required=True)
    render = commands.add_parser(
        "render", help="render songs into a folder",
        description="Renders songs into OUT: MIDI files, WADs (every MIDI lump), FILE.wad:LUMP, "
                    "directories (searched for .mid files and WADs) or list files of those, one "
                    "a line. Songs an earlier run into OUT rendered (with the same settings: other "
                    "settings are refused) are not rendered again; a failed song is "
                    "retried once and reported in the index. OUT must be on storage the "
                    "workers share with this command.")
    render.add_argument("inputs", nargs="+", metavar="DIR_OR_LIST")
    render.add_argument("-o", "--out", required=True, metavar="OUT", help="output folder")
    render.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (tcp://HOST:PORT); default: a local "
                             "cluster")
    render.add_argument("--workers", type=_positive, metavar="N",
                        help="workers of the local cluster (default: one per core)")
    render.add_argument("--format", choices=("flac", "wav"), default="flac")
    render.add_argument("--log", action="store_true",
                        help="also write each song's register log (SONG.log, 'TIME REG VAL')")
    render.add_argument("--gm", action="store_true",
                        help="convert from General MIDI for the driver, as render --gm")
    render.add_argument("--bank", metavar="FILE", help="instrument bank for --gm")
    render.add_argument("--percussive", action="store_true", help="percussive mode for --gm")
    render.add_argument("--emulator", default="nuked",
                        choices=("nuked", "mame", "woody", "ken", "silent"))
    render.add_argument("--rate", type=int, default=44100, metavar="HZ")
    render.add_argument("--loop", type=int, metavar="N",
                        help="looping on, N plays in all (0: until the cap)")
    render.add_argument("--tail", type=_duration, default=1.5, metavar="DURATION")
    render.add_argument("--cap", type=_duration, metavar="DURATION",
                        help="hard limit on each song's time (default 1 h)")
    render.add_argument("-q", "--quiet", action="store_true", help="only errors")
    return parser


def main(argv=None):
    arguments = _parser().parse_args(argv)
    if arguments.loop is not None and arguments.loop < 0:
        print("fmres-corpus: --loop takes 0 or more", file=sys.stderr)
        return 2
    if (arguments.bank or arguments.percussive) and not arguments.gm:
        print("fmres-corpus: --bank and --percussive go with --gm", file=sys.stderr)
        return 2
    try:
        songs = corpus_songs(arguments.inputs)
    except (InputError, OSError, ValueError) as error:
        print(f"fmres-corpus: {error}", file=sys.stderr)
        return 2
    if not songs:
        print("fmres-corpus: no songs found", file=sys.stderr)
        return 2
    # Workers may run elsewhere, in other folders: every path they see is absolute.
    settings = RunSettings(out=os.path.abspath(arguments.out), format=arguments.format,
                           log=arguments.log, gm=arguments.gm, emulator=arguments.emulator,
                           rate=arguments.rate, loop=arguments.loop, tail=arguments.tail,
                           cap=arguments.cap,
                           bank=arguments.bank and os.path.abspath(arguments.bank),
                           percussive=arguments.percussive, scheduler=arguments.scheduler,
                           workers=arguments.workers, quiet=arguments.quiet)
    try:
        summary = run_corpus(songs, settings)
    except InputError as error:
        print(f"fmres-corpus: {error}", file=sys.stderr)
        return 2
    return 1 if summary.failed else 0
