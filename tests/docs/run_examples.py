#!/usr/bin/env python3
"""Runs the examples of a page of the documentation as they are written,
against the emulator, and checks what they give.

    run_examples.py --source SRC --build BUILD PAGE.md

What counts as an example:
- a fenced block marked python, csharp, c, cpp, sh, bash or console, and an
  indented block whose first command starts one of the project's programs
  (./build/bin/..., python3 python/..., mono ..., mcs ...); other blocks
  (files, output, formats) are text;
- in a shell block, a line starting with "$ " or with a command is run; the
  lines after a command that are no command are what it prints, and each of
  them must come out of it as a line (exactly). Without "$ " every command
  must end with status 0; a "$ " command may fail when the page shows its
  message. A warning that the page does not show fails the example.
- a Python block is run as a program (PYTHONPATH=python); a comment line
  right after a print() line is what that print gives.

An HTML comment on the line before a block says more (several separated by
" | "):
    <!-- example: file NAME -->        write the block to NAME; a later block runs it
    <!-- example: with COMMAND; ... --> run COMMANDs (emulators) in the background
                                        while the block runs, then stop them
    <!-- example: check NAME ARGS -->  a check of the answer (CHECKS below)
    <!-- example: not run: REASON -->  not run, and the reason is printed

A command that names a serial port of a real sensor (/dev/ttyUSB0, COM3...)
or a Windows program is not run, and is listed with why. Builds and installs
(cmake, sudo, pip, scripts/) are not run. All blocks of a
page run in order in one working folder, in a /tmp and a network of their
own (a user and mount namespace), so that /tmp/lx5 and port 8090 of one page
meet nothing else.
"""

import argparse
import json
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

RUNNABLE = re.compile(r"^(\./build/bin/|build/bin/|python3 python/|python3 [\w./-]+\.py|mono |mcs |cp |kill )")
COMMAND = re.compile(r"^(\./build/bin/|build/bin/|python3 |mono |mcs |cp |kill |sudo |cmake |ctest |pip |bash |sh |"
                     r"~/|\./|[\w.-]+\.exe\b|(lxcapture|lxsim|lxview|lx5test)(\s|$)|rsvg-convert |npm |node |"
                     r"export |cd )")
REAL_PORT = re.compile(r"(/dev/tty(USB|ACM|S)\d|(?<![/\w])ttyUSB\d|\bCOM\d|\\\\\.\\COM|--probe\b|--list\b|"
                       r"--serial-number\b)")
EXE = re.compile(r"^[\w.-]+\.exe\b|^bin\\")
WARNING = re.compile(r"(: warning: |Warning: )")
SETUP = "sets up the machine: builds, installs, services"
LANGUAGES = {"python", "csharp", "c", "cpp", "sh", "bash", "console"}


class Block:
    def __init__(self, page, line, lang, text, marks):
        self.page, self.line, self.lang, self.text, self.marks = page, line, lang, text, marks

    def where(self):
        return f"{os.path.basename(self.page)}:{self.line}"


def marks_of(comment):
    marks = []
    for part in comment.split(" | "):
        part = part.strip()
        if part:
            word, _, rest = part.partition(" ")
            if part.startswith("not run:"):
                marks.append(("not run", part[len("not run:"):].strip()))
            else:
                marks.append((word, rest.strip()))
    return marks


def blocks_of(page):
    """The code blocks of a Markdown page, with the marks before them."""
    lines = open(page, encoding="utf-8").read().split("\n")
    found, i = [], 0
    marker = re.compile(r"^\s*<!--\s*example:(.*?)-->\s*$")

    def marks_before(k):
        j = k - 1
        while j >= 0 and not lines[j].strip():
            j -= 1
        m = marker.match(lines[j]) if j >= 0 else None
        return marks_of(m.group(1)) if m else []

    while i < len(lines):
        fence = re.match(r"^(\s*)(```+|~~~+)\s*([\w+-]*)", lines[i])
        if fence:
            indent, ticks, lang = len(fence.group(1)), fence.group(2), fence.group(3).lower()
            j = i + 1
            while j < len(lines) and not lines[j].strip().startswith(ticks):
                j += 1
            body = [line[indent:] if line[:indent].strip() == "" else line.lstrip() for line in lines[i + 1:j]]
            found.append(Block(page, i + 1, lang, "\n".join(body), marks_before(i)))
            i = j + 1
            continue
        if lines[i].startswith("    ") and lines[i].strip() and (i == 0 or not lines[i - 1].strip()
                                                                      or marker.match(lines[i - 1])):
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                j += 1
            while not lines[j - 1].strip():
                j -= 1
            body = lines[i:j]
            cut = min(len(line) - len(line.lstrip()) for line in body if line.strip())
            found.append(Block(page, i + 1, "", "\n".join(line[cut:] for line in body), marks_before(i)))
            i = j
            continue
        i += 1
    return found


# --- shell blocks ---

def shell_steps(text):
    """[(command, [expected lines], prompted)] of a shell block."""
    lines = text.split("\n")
    prompted = any(line.startswith("$ ") for line in lines)
    steps, continued = [], False
    for line in lines:
        if continued:
            steps[-1][0] += "\n" + line
            continued = line.rstrip().endswith("\\")
            continue
        if prompted:
            is_command = line.startswith("$ ")
            command = line[2:] if is_command else line
        else:
            is_command = bool(COMMAND.match(line))
            command = line
        if is_command:
            steps.append([command, [], prompted])
            continued = command.rstrip().endswith("\\")
        elif line.strip() and steps:
            steps[-1][1].append(line.rstrip())
    return [tuple(step) for step in steps]


def is_shell_example(block):
    if block.lang not in ("", "sh", "bash", "console"):
        return False
    steps = shell_steps(block.text)
    return bool(steps) and bool(COMMAND.match(steps[0][0]))


def why_not_run(command):
    first = command.split("\n")[0]
    if EXE.match(first):
        return "a Windows program (scripts/windows.sh runs the Windows build under Wine)"
    if REAL_PORT.search(command):
        return "needs a real sensor on a serial port"
    if re.search(r"\blxview\b.*--open\b", first):
        return "opens a browser"
    if not RUNNABLE.match(first):
        return SETUP
    return None


def program_of(command):
    word = shlex.split(command.split("\n")[0].replace("\\", ""), comments=True)[0]
    return os.path.basename(word)


class Failed(Exception):
    pass


class Page:
    def __init__(self, page, source, build, work):
        self.page, self.source, self.build, self.work = page, source, build, work
        self.ran, self.not_run, self.failures = 0, [], []
        self.env = dict(os.environ)
        self.env["PYTHONPATH"] = os.path.join(source, "python")
        self.env["LXSENSORS_LIB_DIR"] = os.path.join(build, "lib")
        self.env["PYTHONDONTWRITEBYTECODE"] = "1"
        self.env.pop("LD_LIBRARY_PATH", None)
        self.count = 0
        self.lines = None

    def fail(self, block, text):
        self.failures.append(f"{block.where()}: {text}")

    def output_file(self, name):
        return os.path.join(self.work, ".out", name)

    # The commands of one shell block, in one bash, with the jobs it starts.
    def run_shell(self, block, steps):
        script = ["set +m", "cd " + shlex.quote(self.work)]
        runs = []
        for command, expected, prompted in steps:
            reason = why_not_run(command)
            if reason == SETUP:
                continue  # the machine's setup, which the build and its tests have done
            if reason:
                self.not_run.append(f"{block.where()}: {command.splitlines()[0]}  ({reason})")
                continue
            self.count += 1
            n = self.count
            out, err, rc = (self.output_file(f"{n}.{x}") for x in ("out", "err", "rc"))
            body = command.rstrip()
            # A job started with `&`, a comment after it or not.
            bare = re.sub(r"\s+#[^'\"]*$", "", body)
            if bare.endswith("&"):
                body = bare[:-1].rstrip()
                script.append(f"{body} >{out} 2>{err} &")
                link = re.search(r"--link[ =](\S+)", body)
                if link:  # as a person would: the emulator's port is there before the next command
                    script.append(f"for i in $(seq 200); do [ -e {link.group(1)} ] && break; sleep 0.05; done")
                continue
            if body.startswith("kill "):
                script.append(f"{body}; wait {body.split(None, 1)[1].split('#')[0]} 2>/dev/null")
                continue
            if program_of(body) == "lxview" and "--help" not in body and "--version" not in body:
                script.append(f"python3 {shlex.quote(__file__)} --serve {out} {err} {rc} -- bash -c "
                              f"{shlex.quote(body)}")
            else:
                script.append(f"{{ {body}\n}} >{out} 2>{err} </dev/null; echo $? >{rc}")
            runs.append((body, expected, prompted, out, err, rc))
        script.append("kill $(jobs -p) 2>/dev/null; wait")
        if not runs:
            return None
        subprocess.run(["bash", "-c", "\n".join(script)], env=self.env, timeout=600)
        for body, expected, prompted, out, err, rc in runs:
            self.ran += 1
            stdout = read(out)
            stderr = read(err)
            status = read(rc).strip()
            said = stdout.split("\n") + stderr.split("\n")
            missing = [line for line in expected if line not in said and line != "..."]
            first = body.splitlines()[0]
            if missing:
                self.fail(block, f"{first}\n    does not print, as the page shows:\n      " + "\n      ".join(missing)
                          + f"\n    it printed:\n      " + "\n      ".join((stdout + stderr).strip().split("\n")[-12:]))
            if status != "0" and not (prompted and expected and not missing):
                self.fail(block, f"{first}\n    ended with status {status}: {stderr.strip()[-600:]}")
            warned = [line for line in stderr.split("\n") if WARNING.search(line) and line not in expected]
            if warned:
                self.fail(block, f"{first}\n    warns, and the page does not show it: {warned[0]}")
        return "".join(read(out) for _, _, _, out, _, _ in runs)

    def run_python(self, block):
        lines = block.text.split("\n")
        expected = []
        for k in range(1, len(lines)):
            if lines[k].startswith("# ") and "print(" in lines[k - 1]:
                expected.append(lines[k][2:].rstrip())
        self.count += 1
        path = os.path.join(self.work, f"example_{self.count}.py")
        with open(path, "w") as f:
            f.write(block.text + "\n")
        run = subprocess.run([sys.executable, path], cwd=self.work, env=self.env, capture_output=True, text=True,
                             timeout=600)
        self.ran += 1
        first = f"the Python block at line {block.line}"
        if run.returncode != 0:
            self.fail(block, f"{first} ended with status {run.returncode}:\n{run.stderr[-1500:]}")
        said = run.stdout.split("\n")
        missing = [line for line in expected if line not in said]
        if missing:
            self.fail(block, f"{first} does not print {missing}; it printed {run.stdout[-600:]!r}")
        warned = [line for line in run.stderr.split("\n") if WARNING.search(line)]
        if warned:
            self.fail(block, f"{first} warns: {warned[0]}")
        return run

    def run(self):
        os.makedirs(os.path.join(self.work, ".out"), exist_ok=True)
        for block in blocks_of(self.page):
            marks = dict(block.marks)
            if self.lines and block.line not in self.lines and "file" not in marks:
                continue
            if "not run" in marks:
                self.not_run.append(f"{block.where()}: the {block.lang or 'shell'} block  ({marks['not run']})")
                continue
            if "file" in marks:
                with open(os.path.join(self.work, marks["file"]), "w") as f:
                    f.write(block.text + "\n")
                continue
            shell = is_shell_example(block)
            if not shell and block.lang not in LANGUAGES - {"sh", "bash", "console"}:
                continue
            background = start(marks.get("with", ""), self.work, self.env)
            stdout = ""
            try:
                if shell:
                    stdout = self.run_shell(block, shell_steps(block.text))
                    if stdout is None:
                        continue
                elif block.lang == "python":
                    stdout = self.run_python(block).stdout
                else:
                    self.fail(block, f"a {block.lang} block that nothing runs: give it a file mark and a command "
                                     "that builds and runs it, or say why it is not run")
                    continue
            finally:
                stop(background)
            if "check" in marks:
                name, *args = marks["check"].split()
                try:
                    CHECKS[name](self.work, stdout, *args)
                except (Failed, OSError, ValueError, KeyError, IndexError) as e:
                    self.fail(block, f"check {marks['check']}: {e}")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def start(commands, work, env):
    procs = []
    for command in filter(None, (c.strip() for c in commands.split(";"))):
        procs.append(subprocess.Popen(["bash", "-c", "exec " + command], cwd=work, env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        link = re.search(r"--link[ =](\S+)", command)
        deadline = time.monotonic() + 10
        while link and not os.path.exists(link.group(1)) and time.monotonic() < deadline:
            time.sleep(0.05)
    return procs


def stop(procs):
    for p in procs:
        p.send_signal(signal.SIGTERM)
    for p in procs:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()


def serve(out, err, rc, command):
    """A program that serves until stopped (lxview): started, its page
    fetched from the address it prints, then ended with Ctrl-C (SIGINT)."""
    with open(out, "w") as o, open(err, "w") as e:
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=e, text=True, start_new_session=True)
        status = 1
        try:
            first = proc.stdout.readline()  # a bound against a hang: the test's own timeout
            o.write(first)
            address = re.search(r"http://\S+", first)
            if address:
                for _ in range(100):
                    try:
                        with urllib.request.urlopen(address.group(0), timeout=5) as page:
                            status = 0 if page.status == 200 else 1
                        break
                    except OSError:
                        time.sleep(0.1)
            if status:
                e.write(f"no page at the address it printed: {first!r}\n")
        finally:
            os.killpg(proc.pid, signal.SIGINT)
            try:
                end = proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                end = "killed"
            o.write(proc.stdout.read())
            if status == 0 and end != 0:
                e.write(f"ended with status {end} after Ctrl-C\n")
                status = 1
    with open(rc, "w") as r:
        r.write(f"{status}\n")


# --- the checks of an answer ---

def numbers_csv(path):
    """The header and rows of a CSV written by lxcapture (comment lines
    skipped); empty cells are None."""
    def cell(v):
        try:
            return float(v) if v else None
        except ValueError:
            return v  # a time

    rows = [line for line in open(path).read().split("\n") if line and not line.startswith("#")]
    header = rows[0].split(",")
    return header, [[cell(v) for v in row.split(",")] for row in rows[1:]]


def check_band(work, stdout, path_or_stdout, nm, depth):
    """An absorbance band where it was put: the highest absorbance within
    2 nm of NM and within 5 % of DEPTH, from a CSV of lxcapture's or from the
    first line printed that starts with two numbers (wavelength, height)."""
    nm, depth = float(nm), float(depth)
    if path_or_stdout == "stdout":
        for line in stdout.split("\n"):
            values = re.findall(r"-?\d+(?:\.\d+)?(?:e-?\d+)?", line)
            if len(values) >= 2:
                at, height = float(values[0]), float(values[1])
                break
        else:
            raise Failed(f"no band printed: {stdout[-300:]!r}")
    else:
        header, rows = numbers_csv(os.path.join(work, path_or_stdout))
        if header[2] != "absorbance":
            raise Failed(f"{path_or_stdout} holds {header[2]}, not absorbance")
        top = max(rows, key=lambda r: r[2])
        at, height = top[1], top[2]
    if abs(at - nm) > 2.0 or abs(height - depth) > 0.05 * depth:
        raise Failed(f"the band is at {at:.1f} nm with absorbance {height:.3f}, put at {nm} nm with {depth}")


def check_response(work, stdout, response, jcamp=None, series=None):
    """A response made from a lamp: finite at 95 % of the pixels and
    positive; the spectrum divided by it finite and positive (no missing
    points in the JCAMP-DX file); the series' band columns finite and
    positive."""
    made = json.load(open(os.path.join(work, response)))
    values = made["response"]
    finite = [v for v in values if v is not None]
    if len(finite) < 0.95 * len(values) or min(finite) <= 0:
        raise Failed(f"{response}: {len(values) - len(finite)} of {len(values)} pixels without a response, "
                     f"lowest {min(finite) if finite else None}")
    if jcamp:
        text = open(os.path.join(work, jcamp)).read()
        miny = float(re.search(r"##MINY=(\S+)", text).group(1))
        data = text.split("##XYDATA=", 1)[1]
        if "?" in data or miny <= 0:
            raise Failed(f"{jcamp}: MINY {miny}, {data.count('?')} missing points")
    if series:
        header, rows = numbers_csv(os.path.join(work, series))
        bands = [k for k, name in enumerate(header) if name.startswith(("integral_", "mean_"))]
        if not bands or not rows:
            raise Failed(f"{series}: no band columns or no rows")
        bad = [r[k] for r in rows for k in bands if r[k] is None or not math.isfinite(r[k]) or r[k] <= 0]
        if bad:
            raise Failed(f"{series}: band values {bad[:4]}")


def check_lines(work, stdout, count):
    """COUNT spectra, numbered 1 to COUNT, each reported once."""
    got = [int(m) for m in re.findall(r"^spectrum (\d+)", stdout, re.M)]
    if got != list(range(1, int(count) + 1)):
        raise Failed(f"spectra {got}, expected 1 to {count}")


def check_irradiance_print(work, stdout):
    """Printed: a band's mean, the highest and the lowest value of relative
    irradiance on a grid: all positive numbers (nan is none)."""
    values = [float(v) for v in stdout.split()[:3]]
    if len(values) < 3 or not all(math.isfinite(v) and v > 0 for v in values):
        raise Failed(f"relative irradiance printed as {stdout.strip()[:200]!r}")


CHECKS = {"band": check_band, "response": check_response, "irradiance-print": check_irradiance_print,
          "spectra": check_lines}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--serve":
        serve(*sys.argv[2:5], sys.argv[6:])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--line", type=int, action="append", help="only the blocks at these lines (and files)")
    parser.add_argument("page")
    args = parser.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    page = os.path.abspath(args.page)
    if os.environ.get("LX_EXAMPLES_ISOLATED") != "1":
        # A /tmp, a loopback and a user of their own; where the system gives
        # no namespaces, the page runs as it is (the tests share a lock).
        again = "exec env LX_EXAMPLES_ISOLATED=1 " + " ".join(
            shlex.quote(a) for a in [sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
        # A checkout or build under /tmp stays in sight: the old /tmp is held
        # open (fd 3) while the new one covers it, and each such folder is
        # bound back from it.
        kept = sorted({p.split("/")[2] for p in (source, build, os.path.abspath(__file__), sys.executable)
                       if p.startswith("/tmp/") and len(p.split("/")) > 2})
        own_tmp = "exec 3</tmp && mount -t tmpfs tmpfs /tmp" + "".join(
            f" && mkdir -p /tmp/{shlex.quote(name)} && mount --no-canonicalize --bind /proc/self/fd/3/{shlex.quote(name)} "
            f"/tmp/{shlex.quote(name)}" for name in kept) + " && exec 3<&-"
        for flags, setup in (("-rmn", f"{own_tmp} && ip link set lo up"), ("-rm", own_tmp)):
            try:
                probe = subprocess.run(["unshare", flags, "sh", "-c", setup], capture_output=True)
            except FileNotFoundError:
                break
            if probe.returncode == 0:
                return subprocess.run(["unshare", flags, "sh", "-c", f"{setup} && {again}"]).returncode
    work = tempfile.mkdtemp(prefix="lx-doc-", dir="/tmp")
    for name, target in (("build", build), ("python", os.path.join(source, "python")),
                         ("bindings", os.path.join(source, "bindings"))):
        os.symlink(target, os.path.join(work, name))
    run = Page(page, source, build, work)
    run.lines = args.line
    try:
        run.run()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    name = os.path.basename(page)
    for line in run.not_run:
        print(f"not run: {line}")
    print(f"{name}: {run.ran} examples run, {len(run.not_run)} not run, {len(run.failures)} failed")
    for failure in run.failures:
        print(f"FAILED {failure}", file=sys.stderr)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
