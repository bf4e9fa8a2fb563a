#!/usr/bin/env python3
"""Digests of the compiled images of the end-to-end cases and the examples.

Runs zav on every case under tests/scripts/ and tests/driver/cases/ (as the
case runner lays them out, each in a scratch folder of its own under
build/image_digest/) and compiles every script under examples/ and every
program of bench/script_peers.py without running it, then prints one
line per image file written: the case, the file's path inside its scratch
folder and a SHA-256 of the image and its dependency block. The file's header stamps, its body digest and its trailer
(which carry clock times and the engine's own hash) are left out, so two
engines that generate the same code print the same lines.

Usage: tools/image_digest.py [--arch arm64] [zav] > digests.txt
       diff old.txt new.txt   (no output: every image is byte for byte the same)

With --arch arm64 every case, example and program is compiled for ARM64
(its run is refused on this machine once the image is written), so the
ARM64 generators' images are digested the same way.
"""
import hashlib
import os
import resource
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRATCH = os.path.join(ROOT, "build", "image_digest")


def parse_case(path):
    blocks = []
    header = {}
    open_block = None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        if line.startswith("--- "):
            head = line[4:]
            drop = head.endswith(" -n")
            if drop:
                head = head[:-3]
            kind, _, name = head.partition(" ")
            open_block = {"kind": kind, "name": name, "text": "", "drop": drop}
            blocks.append(open_block)
            continue
        if open_block is not None:
            open_block["text"] += line + "\n"
            continue
        if line.startswith("cwd: "):
            header["cwd"] = line[5:]
        if line.startswith("memory: "):
            header["memory"] = int(line[8:])
    for b in blocks:
        if b["drop"] and b["text"]:
            b["text"] = b["text"][:-1]
    return header, blocks


def image_part(data):
    """The image and the dependency block of a .bin file, or None."""
    if len(data) < 64 or data[:4] != b"ZAV ":
        return None
    trailer = data[-32:]
    if trailer[24:32] != b"ZAVDEPS1":
        return data[32:]
    end = len(data) - 32
    if data[end - 8:end] == b"ZAVBODY1":
        end -= 16
    return data[32:end]


def digest_tree(folder):
    out = []
    for dirpath, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(dirpath, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            part = image_part(data)
            if part is None:
                continue
            out.append((os.path.relpath(path, folder), hashlib.sha256(part).hexdigest()))
    return sorted(out)


def run_env(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZAV_")}
    env.update(extra)
    return env


ARCH = []  # the target words put before every run's own (--arch)


def run_case(zav, case_path, label):
    header, blocks = parse_case(case_path)
    scratch = os.path.join(SCRATCH, label)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    src = os.path.dirname(case_path)

    # A case's held port is the runner's to find; a digest needs only the
    # same number in both engines' images (nothing listens on it here).
    def subst(text):
        return text.replace("@TMP@", scratch).replace("@SRC@", src).replace("@FREE_PORT@", "28711")

    args = []
    first_run = None  # the words of the first run's own block, when a case has one
    extra = {}
    for b in blocks:
        if b["kind"] == "file":
            path = os.path.join(scratch, b["name"])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(subst(b["text"]))
        elif b["kind"] == "args" and b["name"] in ("", "1"):
            words = subst(b["text"]).split("\n")[:-1] if b["text"] else []
            if b["name"]:
                first_run = (first_run or []) + words
            else:
                args += words
        elif b["kind"] == "env":
            for line in subst(b["text"]).split("\n"):
                if "=" in line:
                    k, _, v = line.partition("=")
                    extra[k] = v
    if first_run is not None:
        args = first_run  # a case of several runs is digested after its first
    cwd = os.path.join(scratch, header["cwd"]) if "cwd" in header else scratch
    os.makedirs(cwd, exist_ok=True)
    limit = None
    if header.get("memory", 0) > 0:  # 0, as for the case runner, sets no cap
        # The case's own cap on the address space, as the case runner sets it:
        # without it a run that grows until memory runs out takes the machine's.
        cap = header["memory"] * 1024 * 1024

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    try:
        subprocess.run([zav] + ARCH + args, cwd=cwd, env=run_env(extra), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, preexec_fn=limit)
    except subprocess.TimeoutExpired:
        return [(label, "-", "timeout")]
    return [(label, rel, d) for rel, d in digest_tree(scratch)]


def run_example(zav, script, label):
    scratch = os.path.join(SCRATCH, label)
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(os.path.dirname(script), scratch,
                    ignore=shutil.ignore_patterns("Bin", "*.bin"))
    name = os.path.basename(script)
    try:
        subprocess.run([zav] + ARCH + ["-quiet", "-compile-only", "-", name], cwd=scratch, env=run_env({}),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
    except subprocess.TimeoutExpired:
        return [(label, "-", "timeout")]
    return [(label, rel, d) for rel, d in digest_tree(scratch)]


def bench_programs():
    """The zav programs of bench/script_peers.py, by tag."""
    import importlib.util
    bench = os.path.join(ROOT, "bench")
    if bench not in sys.path:
        sys.path.insert(0, bench)  # script_peers imports its helpers beside it (peak_run)
    spec = importlib.util.spec_from_file_location("script_peers", os.path.join(bench, "script_peers.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {name.replace(" ", "_"): p["zav"] for name, p in module.PROGRAMS.items()}


def run_bench(zav, tag, source):
    scratch = os.path.join(SCRATCH, "bench", tag)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    with open(os.path.join(scratch, tag + ".zav"), "w") as f:
        f.write(source)
    subprocess.run([zav] + ARCH + ["-quiet", "-compile-only", "-", tag + ".zav"], cwd=scratch, env=run_env({}),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)
    return [("bench/" + tag, rel, d) for rel, d in digest_tree(scratch)]


def main():
    argv = sys.argv[1:]
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return
    if argv[:1] == ["--arch"] and len(argv) > 1:
        ARCH.extend(["-arch", argv[1]])
        argv = argv[2:]
    # Anything else that looks like a switch is a mistake, not an engine's
    # path: refuse it before a scratch folder is made.
    if len(argv) > 1 or (argv and argv[0].startswith("-")):
        sys.exit("usage: tools/image_digest.py [--arch arm64] [zav] > digests.txt")
    zav = os.path.abspath(argv[0] if argv else os.path.join(ROOT, "build", "bin", "zav"))
    if not os.access(zav, os.X_OK):
        sys.exit(f"image_digest: {zav}: no engine there")
    lines = []
    for folder, tag in (("tests/scripts", "script"), ("tests/driver/cases", "driver")):
        base = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(base)):
            if name.endswith(".case"):
                path = os.path.join(base, name)
                lines += run_case(zav, path, tag + "/" + name[:-5])
    examples = os.path.join(ROOT, "examples")
    for dirpath, _, files in sorted(os.walk(examples)):
        for name in sorted(files):
            if name.endswith(".zav"):
                rel = os.path.relpath(os.path.join(dirpath, name), examples)
                lines += run_example(zav, os.path.join(dirpath, name), "example/" + rel[:-4])
    for tag, source in sorted(bench_programs().items()):
        lines += run_bench(zav, tag, source)
    for label, rel, d in lines:
        print(label, rel, d)
    shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    main()
