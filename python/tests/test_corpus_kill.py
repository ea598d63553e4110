"""fmres-corpus spread over a running scheduler's workers: killing one worker in the middle of
the run still completes the set (its song goes to the other worker)."""

import os
import signal
import subprocess
import sys
import time
import unittest

import support

support.require("numpy", "soundfile", "distributed")
support.require_freedoom()

import corpus_support  # noqa: E402

SONGS = 12
CAP = 20


def _start(*arguments, log):
    return subprocess.Popen([sys.executable, "-m", *arguments], stdout=log, stderr=log,
                            stdin=subprocess.DEVNULL)


class KilledWorkerTest(unittest.TestCase):
    def setUp(self):
        self.folder = support.scratch("python-corpus-kill")
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        support.remove(self.folder)

    def start_cluster(self):
        """A scheduler on the loopback and two single-thread workers without nannies (a killed
        worker stays dead); gives the scheduler's address and the workers."""
        from distributed import Client

        address_file = os.path.join(self.folder, "scheduler.json")
        log = open(os.path.join(self.folder, "cluster.log"), "wb")
        self.addCleanup(log.close)
        self.processes.append(_start("distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                     "--port", "0", "--no-dashboard", "--scheduler-file",
                                     address_file, log=log))
        workers = [_start("distributed.cli.dask_worker", "--scheduler-file", address_file,
                          "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host",
                          "127.0.0.1", "--name", f"worker-{n}", "--local-directory",
                          os.path.join(self.folder, f"worker-{n}"), log=log) for n in (1, 2)]
        self.processes += workers
        deadline = time.monotonic() + 120
        while not os.path.exists(address_file):
            self.assertLess(time.monotonic(), deadline, "the scheduler did not start")
            time.sleep(0.1)
        with Client(scheduler_file=address_file, timeout=60) as client:
            client.wait_for_workers(2, timeout=120)
            address = client.scheduler.address
        return address, workers

    def test_a_killed_worker_does_not_lose_songs(self):
        list_file, songs = corpus_support.freedoom_list(self.folder, SONGS)
        out = os.path.join(self.folder, "out")
        address, workers = self.start_cluster()
        run = subprocess.Popen(
            [sys.executable, "-m", "fmres.corpus", "render", list_file, "-o", out, "--gm",
             "--cap", str(CAP), "--scheduler", address],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.processes.append(run)
        from distributed import Client

        with Client(address, timeout=60) as client:
            victim = next(worker for worker, info in client.scheduler_info()["workers"].items()
                          if info["name"] == "worker-1")
            # Mid-run: as soon as the worker about to die holds a song (waiting for a song to
            # finish as well could let a fast machine end the run first).
            deadline = time.monotonic() + 300
            while not client.processing(victim)[victim]:
                self.assertLess(time.monotonic(), deadline, "the worker was given no song")
                self.assertIsNone(run.poll(), "the run ended before the worker was killed")
                time.sleep(0.02)
            os.kill(workers[0].pid, signal.SIGKILL)
            workers[0].wait()
        _, stderr = run.communicate(timeout=400)
        self.assertEqual(run.returncode, 0, stderr)
        rows = corpus_support.read_index(out)
        self.assertEqual([row["song"] for row in rows], songs)
        self.assertEqual({row["status"] for row in rows}, {"ok"})
        for row in rows:
            self.assertEqual(float(row["duration_seconds"]), CAP)
            self.assertTrue(os.path.isfile(os.path.join(out, row["output"])))
        self.assertIn(f"{SONGS} rendered, 0 already done, 0 failed", stderr)
        self.assertEqual([name for _, _, files in os.walk(out) for name in files
                          if name.endswith(".part")], [])


if __name__ == "__main__":
    support.run_tests()
