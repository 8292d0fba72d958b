#!/usr/bin/env python3
"""The LV2 plug-in in a real host: jalv on a dummy JACK server.

Loaded without an editor (and without a display), the plug-in's threads must
sleep while there is nothing to do. Then, in jalv's GTK variant, MIDI sent into the plug-in's input must come out of its MIDI output unchanged,
its audio output must be silence, and its web UI must show the notes arriving
on "DAW (host track)". Runs on the display in $DISPLAY.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import x11  # noqa: E402
from checks import check  # noqa: E402

URI = "urn:lutewyrm:lutewyrm-rpg"
CLIENT = "Lutewyrm RPG"
# A server of this run's own: a run beside another (the tests beside a
# mutation run) does not meet its server.
SERVER = f"lutewyrm-test-{os.getpid()}"


def jack(*args, check=True):
    return subprocess.run(list(args), capture_output=True, text=True, check=check)


def wait_for_port(name, timeout=30.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if name in jack("jack_lsp", check=False).stdout.splitlines():
            return True
        time.sleep(0.2)
    return False


def thread_wakes(pid):
    """Voluntary sleeps so far of each thread of a process, by thread id."""
    wakes = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            status = open(f"/proc/{pid}/task/{tid}/status").read()
        except FileNotFoundError:
            continue  # the thread ended meanwhile
        wakes[tid] = int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status, re.M).group(1))
    return wakes


def second_busiest_thread_settles(pid, limit, interval=3.0, tries=6):
    """Whether, in one of `tries` intervals, no thread but the busiest woke
    more than `limit` times. The busiest is the host's audio thread, woken
    once per period; start-up work ends, while a thread that polls on a
    schedule never settles. Returns the last interval's counts too."""
    counts = []
    for _ in range(tries):
        before = thread_wakes(pid)
        time.sleep(interval)  # the interval measured
        after = thread_wakes(pid)
        counts = sorted((after[t] - before.get(t, 0) for t in after), reverse=True)
        if len(counts) < 2 or counts[1] <= limit:
            return True, counts
    return False, counts


def screen_pixels(path):
    x11.screenshot(path)
    rgb = subprocess.run(["/usr/bin/convert", path, "rgb:-"], capture_output=True, check=True).stdout
    return rgb


# ViewGoneNotice's background: what the editor shows in place of a web view
# whose process has gone.
VIEW_GONE_COLOUR = bytes((0x1e, 0x1e, 0x24))


def count_pixels(rgb, colour):
    return sum(1 for i in range(0, len(rgb) - 2, 3) if rgb[i:i + 3] == colour)


def silent_wav(path):
    """True when every sample of the (16-bit PCM) WAV file is zero."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"data")
    assert at > 0, "no data chunk"
    (size,) = struct.unpack("<I", data[at + 4:at + 8])
    samples = data[at + 8:at + 8 + size]
    assert len(samples) > 1000, f"only {len(samples)} bytes recorded"
    return samples.count(0) == len(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2-dir", help="folder holding the .lv2 bundle; without it, the host's own "
                        "search path (where packages install plug-ins)")
    parser.add_argument("--expect-bundle-in", help="the folder the host must find the bundle in")
    parser.add_argument("--port", type=int, required=True, help="port of the local page")
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--helper-cannot-run", help="a library that, preloaded, makes the web view's helper "
                        "impossible to run; with it, the editor is opened once more that way")
    args = parser.parse_args()

    os.environ["JACK_DEFAULT_SERVER"] = SERVER
    os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"
    work = tempfile.mkdtemp(prefix="lutewyrm-jalv-")
    # A hardened system's temporary folder: noexec, where this test may mount
    # one. The editor's web view must not need to run anything from it.
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "noexec,size=64m", "tmpfs", tmp],
                             capture_output=True).returncode == 0
    print("TMPDIR is a noexec tmpfs" if mounted else "TMPDIR is a plain folder (no mount allowed here)")
    env = dict(os.environ, HOME=work, TMPDIR=tmp)
    env.pop("LV2_PATH", None)
    if args.lv2_dir:
        env["LV2_PATH"] = os.path.abspath(args.lv2_dir)
    if args.expect_bundle_in:
        with check("the host's search path finds the plug-in where it is expected"):
            info = subprocess.run(["lv2info", URI], env=env, capture_output=True, text=True).stdout
            bundle = re.search(r"^\s*Bundle:\s*file://(\S+)", info, re.M)
            assert bundle, "the host's search path does not find " + URI + ":\n" + info
            path = urllib.parse.unquote(bundle.group(1))
            assert path.startswith(args.expect_bundle_in.rstrip("/") + "/"), f"found in {path}"
            print("the host finds the plug-in in", path)
    processes = []

    def start(*command, **kwargs):
        p = subprocess.Popen(list(command), stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                             stderr=subprocess.STDOUT, **kwargs)
        processes.append(p)
        return p

    try:
        start("jackd", "-n", SERVER, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256")
        assert wait_for_port("system:playback_1"), "jackd did not start"
        page_log = os.path.join(work, "page-requests.txt")
        start(sys.executable, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "serve_page.py"),
              str(args.port), "--log", page_log)

        # Loaded without an editor, the plug-in runs a message thread of its
        # own. It sleeps until there is something to do (at most 100 ms at a
        # time), where it used to look a thousand times a second.
        with check("without an editor, the plug-in's threads sleep"):
            idle = start("jalv", "-n", "lutewyrm-idle", URI, stdin=subprocess.PIPE,
                         env={k: v for k, v in env.items() if k != "DISPLAY"})
            assert wait_for_port("lutewyrm-idle:in"), "jalv without an editor did not load the plug-in"
            settled, counts = second_busiest_thread_settles(idle.pid, limit=100)
            assert settled, f"a thread of the plug-in's host woke more than 100 times in 3 s: {counts}"
            print(f"without an editor, the host's threads woke {counts} times in 3 s (the first: its audio thread)")
            idle.terminate()
            idle.wait(timeout=30)

        with check("MIDI comes back unchanged, the audio is silent and the page shows the notes"):
            x11.prepare_display()
            jalv = start("jalv.gtk3", URI, env=env)
            assert wait_for_port(f"{CLIENT}:in"), "jalv did not load the plug-in"
            assert x11.find_windows(".*Lutewyrm.*", timeout=30), "no plug-in window"
            # The editor's page once it is painted.
            before_path = args.screenshot.replace(".png", "-before.png")
            assert x11.wait_for_painted_page(before_path) >= 200, "the editor's page did not show"

            dump_file = open(os.path.join(work, "dump.txt"), "w")
            start("jack_midi_dump", stdout=dump_file)
            assert wait_for_port("midi-monitor:input")
            # Notes 60 and 64, each on for 12000 samples, every 24000 samples.
            start("jack_midiseq", "seq", "24000", "0", "60", "12000", "6000", "64", "12000")
            assert wait_for_port("seq:out")
            jack("jack_connect", "seq:out", f"{CLIENT}:in")
            jack("jack_connect", f"{CLIENT}:out", "midi-monitor:input")

            wav = os.path.join(work, "out.wav")
            jack("jack_rec", "-f", wav, "-d", "2", "-b", "16", f"{CLIENT}:audio_out_1", f"{CLIENT}:audio_out_2")

            # Until the page has received the notes (it tells its server how
            # many it has), and all four kinds came back out.
            wanted = {"90 3c 40", "80 3c 40", "90 40 40", "80 40 40"}
            deadline = time.monotonic() + 60
            while True:
                dump_file.flush()
                dump = open(os.path.join(work, "dump.txt")).read()
                events = re.findall(r":\s+([0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2})\s", dump)
                counts = [int(n) for n in re.findall(r"/rpg/received\?count=(\d+)", open(page_log).read())] if os.path.exists(page_log) else []
                received = max(counts, default=0)
                if (received >= 4 and wanted <= set(events)) or time.monotonic() > deadline:
                    break
                time.sleep(0.25)
            x11.screenshot(args.screenshot)
            assert jalv.poll() is None, "jalv died"
            assert events, "no MIDI came out of the plug-in:\n" + dump[:2000]
            assert set(events) <= {"90 3c 40", "80 3c 40", "90 40 40", "80 40 40"}, set(events)
            assert {"90 3c 40", "80 3c 40", "90 40 40", "80 40 40"} <= set(events), set(events)
            print(f"{len(events)} MIDI events came back unchanged")

            assert silent_wav(wav), "the audio output is not silent"
            print("the audio output is silence")

            assert received >= 4, f"the page received {received} messages of the track's notes"
            print(f"the page received {received} messages; screenshot: {args.screenshot}")

        if args.helper_cannot_run:
            # On a system that forbids running the web view's helper, the host
            # lives on (no X error) and the editor shows a plain message, in
            # the notice's own colour, where the page would be.
            with check("with a helper that cannot run, jalv lives and its editor shows the message"):
                jalv.terminate()
                jalv.wait(timeout=30)
                forked_exits = os.path.join(work, "forked-exits.log")
                broken = start("jalv.gtk3", URI, env=dict(env, LD_PRELOAD=args.helper_cannot_run,
                                                          LUTEWYRM_FORKED_EXIT_LOG=forked_exits))
                assert wait_for_port(f"{CLIENT}:in"), "jalv did not load the plug-in"
                assert x11.find_windows(".*Lutewyrm.*", timeout=30), "no plug-in window"
                notice_path = args.screenshot.replace(".png", "-view-gone.png")
                # Until the message shows (each look, a screenshot and its count,
                # takes about a second), jalv dies, or a minute has gone.
                deadline = time.monotonic() + 60
                while True:
                    notice_pixels = count_pixels(screen_pixels(notice_path), VIEW_GONE_COLOUR)
                    if notice_pixels >= 200000 or time.monotonic() > deadline or broken.poll() is not None:
                        break
                assert broken.poll() is None, "jalv died when the web view's helper could not run"
                assert notice_pixels >= 200000, f"no message in place of the page ({notice_pixels} pixels of its colour)"
                # The copy forked for the helper has left by now (its pipe's
                # end is what the message stands for), and without running
                # the host's exit handlers.
                assert not os.path.exists(forked_exits), open(forked_exits).read().strip()
                print(f"with a helper that cannot run, jalv lives and its editor shows the message; screenshot: {notice_path}")
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if mounted:
            subprocess.run(["umount", "-l", tmp])
        subprocess.run(["rm", "-rf", work])
    print("PASS")


if __name__ == "__main__":
    main()
