#!/usr/bin/env bash
# Checks the documentation: README.md, docs/*.md and bench/README.md.
#   tools/test-docs.sh [build folder]
# - Every relative link leads to a file that exists, and a #anchor to a heading
#   of that file (GitHub's anchors: lower case, punctuation dropped, spaces to
#   dashes, -1, -2 ... for repeated headings).
# - Every ```toml and ```json block reads as a setup (kdxctl diff against
#   data/default.kdx exits 0 or 1, not 5), and so do the settings: of each
#   kdx_reader task in a ```yaml block.
# - Every ```console block runs as shown, in a scratch folder of its page's own:
#   each "$ " line is a command (a trailing "\" continues it), run by bash with
#   build/ and build/src/ctl on PATH; it must exit 0, or N when the line ends
#   with "# exit status N". Lines after a command are its output: standard
#   output, then standard error without the plain progress lines
#   ("kdxctl: PORT: reading"); a last line "..." means more may follow. Runs
#   of two or more blanks compare equal (columns padded to a path's width).
#   A block after <!-- example: file NAME --> is written to NAME in every
#   scratch folder first; shop.KDX there is tests/data/shop.kdx.
# No example reaches a device of the machine: kdxctl runs through a wrapper
# that gives it a made-up device folder (--dev-dir, --by-id-dir, --lock-dir)
# whose names are links to simulated readers of this test's own (kdxsim on
# pseudo-terminals), turns every --port /dev/NAME into that folder's NAME, and
# refuses any other argument under /dev; a command that names a device (or a
# variable set to one) anywhere else is not run at all. A "$ kdxsim" line starts the
# simulator in the background; the path it prints stands for the path the
# page shows. kdxcfg itself is never started.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
for p in "$build/kdxsim" "$build/src/ctl/kdxctl"; do
    [ -x "$p" ] || { echo "test-docs: $p is not built" >&2; exit 1; }
done
exec python3 - "$build" <<'PYTHON'
import os, re, shutil, signal, subprocess, sys, tempfile, time

tree = os.getcwd()
build = sys.argv[1]
pages = ["README.md"] + sorted(
    os.path.join("docs", f) for f in os.listdir("docs") if f.endswith(".md")) + ["bench/README.md"]
failures = []

def fail(where, what):
    failures.append(f"{where}: {what}")
    print(f"FAIL {where}: {what}")

# ---- Markdown: fenced blocks, headings, links ----

def parse(page):
    """Headings, links (line, target) and fenced blocks (line, info, text, marker)."""
    lines = open(page, encoding="utf-8").read().split("\n")
    headings, links, blocks = [], [], []
    fence, info, body, start, marker, prev = None, "", [], 0, None, None
    for n, line in enumerate(lines, 1):
        if fence:
            if line.strip().startswith(fence):
                blocks.append((start, info, "\n".join(body) + "\n", marker))
                fence, marker = None, None
            else:
                body.append(line)
            continue
        m = re.match(r"^\s*(```+|~~~+)\s*([\w+-]*)", line)
        if m:
            fence, info, body, start = m.group(1), m.group(2), [], n
            mk = re.match(r"^<!-- example: (.*) -->$", prev or "")
            marker = mk.group(1) if mk else None
            continue
        if line.strip():
            prev = line.strip()
        if line.startswith("    ") or line.startswith("\t"):
            continue  # an indented code block (or a list's continuation: no links there)
        h = re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", line)
        if h:
            headings.append(h.group(2))
        text = re.sub(r"`[^`]*`", "", line)
        for l in re.finditer(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", text):
            links.append((n, l.group(1)))
    return headings, links, blocks

def anchors(headings):
    seen, out = {}, set()
    for h in headings:
        h = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", h)  # a link's text
        slug = re.sub(r"[^\w\- ]", "", h.replace("`", "").lower()).replace(" ", "-")
        k = seen.get(slug, 0)
        seen[slug] = k + 1
        out.add(slug if k == 0 else f"{slug}-{k}")
    return out

parsed = {p: parse(p) for p in pages}
anchor_cache = {}

def anchors_of(path):
    if path not in anchor_cache:
        anchor_cache[path] = anchors(parse(path)[0]) if path.endswith(".md") else set()
    return anchor_cache[path]

links_checked = 0
for page, (headings, links, blocks) in parsed.items():
    for n, target in links:
        if re.match(r"^[a-z]+:", target):
            continue  # https:, mailto:
        links_checked += 1
        path, _, anchor = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(dest):
            fail(f"{page}:{n}", f"link to {target}: {dest} does not exist")
        elif anchor and anchor not in anchors_of(dest):
            fail(f"{page}:{n}", f"link to {target}: {dest} has no heading with the anchor #{anchor}")
print(f"links: {links_checked} relative links checked")

# ---- The examples ----

scratch_root = tempfile.mkdtemp(prefix="kdx-docs-")
wrappers = os.path.join(scratch_root, "bin")
os.mkdir(wrappers)
kdxctl = os.path.join(build, "src", "ctl", "kdxctl")
kdxsim = os.path.join(build, "kdxsim")

with open(os.path.join(wrappers, "kdxctl"), "w") as f:
    f.write(f"""#!/usr/bin/env python3
# kdxctl, on the made-up device folder of the docs test.
import os, sys
dev = os.environ["KDX_DOCS_DEV"]
out, args, i = [], sys.argv[1:], 0
while i < len(args):
    a = args[i]
    value = None
    if a in ("--port", "-p") and i + 1 < len(args):
        out.append(a); value = args[i + 1]; i += 2
    elif a.startswith("--port="):
        out.append("--port"); value = a[len("--port="):]; i += 1
    else:
        if "/dev/" in a or a == "/dev":
            sys.exit(f"test-docs: an example gives kdxctl a device outside --port: {{a}}")
        out.append(a); i += 1
        continue
    if value.startswith("/dev/"):
        value = os.path.join(dev, value[len("/dev/"):])
    elif value.startswith("/"):
        sys.exit(f"test-docs: an example's --port is not under /dev: {{value}}")
    out.append(value)
hooks = ["--dev-dir", dev, "--by-id-dir", os.path.join(dev, "serial", "by-id"),
         "--lock-dir", os.environ["KDX_DOCS_LOCK"]]
at = out.index("--") if "--" in out else len(out)
os.execv({kdxctl!r}, [{kdxctl!r}] + out[:at] + hooks + out[at:])
""")
with open(os.path.join(wrappers, "kdxsim"), "w") as f:
    f.write(f"""#!/usr/bin/env bash
for a in "$@"; do
    case "$a" in --device*|-d) echo "test-docs: an example serves a device with kdxsim" >&2; exit 99;; esac
done
exec {kdxsim!r} "$@"
""")
for name in ("kdxcfg",):
    with open(os.path.join(wrappers, name), "w") as f:
        f.write(f"#!/bin/sh\necho 'test-docs: an example starts {name}, which looks at the machine'\"'\"'s own ports' >&2\nexit 99\n")
for name in os.listdir(wrappers):
    os.chmod(os.path.join(wrappers, name), 0o755)

# The files the pages write, for every page's scratch folder.
files = {}
for page, (_, _, blocks) in parsed.items():
    for line, info, text, marker in blocks:
        m = re.match(r"^file (\S+)$", marker or "")
        if m:
            files[m.group(1)] = text

sims = []  # every simulator started, ended at the end of its page

def start_sim(args, cwd, env):
    log = tempfile.NamedTemporaryFile(dir=scratch_root, delete=False, prefix="sim-")
    p = subprocess.Popen(args, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    sims.append(p)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(log.name) as r:
            first = r.readline()
        if first.endswith("\n"):
            return first.rstrip("\n")
        if p.poll() is not None:
            break
        time.sleep(0.02)
    return None

def end_sims():
    for p in sims:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
    sims.clear()

def link(dev, name, target):
    path = os.path.join(dev, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.remove(path)
    os.symlink(target, path)

def commands(text):
    """(command, expected lines) of a console block."""
    out, cmd = [], None
    lines = text.rstrip("\n").split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("$ "):
            cmd = line[2:]
            while cmd.endswith("\\") and i + 1 < len(lines):
                i += 1
                cmd = cmd + "\n" + lines[i]
            out.append([cmd, []])
        elif out:
            out[-1][1].append(line)
        i += 1
    return out

dev_vars = set()  # variables the pages set to a device path

def touches_devices(cmd):
    """Why the command might reach a device other than through kdxctl --port, or None."""
    rest = re.sub(r"(--port[= ]|-p )\"?/dev/[^\s\"]*\"?", " ", cmd)
    for m in re.finditer(r"\b([A-Za-z_]\w*)=[\"']?/dev/", rest):
        dev_vars.add(m.group(1))
    rest = re.sub(r"\b[A-Za-z_]\w*=[\"']?/dev/[^\s\"']*[\"']?", " ", rest)
    rest = re.sub(r"[0-9&]?>\s*/dev/null\b", " ", rest)
    if "/dev" in rest:
        return "it names a device outside kdxctl --port"
    for v in dev_vars:
        rest = re.sub(r"(--port[= ]|-p )\"?\$\{?" + v + r"\b\}?\"?", " ", rest)
        if re.search(r"\$\{?" + v + r"\b", rest):
            return f"it uses ${v}, a device, outside kdxctl --port"
    if re.search(r"--device\b", cmd):
        return "it serves a device with kdxsim"
    return None

progress = re.compile(r"^kdxctl: \S+: [a-z][a-z -]*$")
device_names = re.compile(r"(?:^|[\s='\"])(/dev/[\w./+-]+)")
bare_ports = re.compile(r"(?:--port[= ]|-p )([A-Za-z][\w.+-]*)")
examples = 0

for page, (_, _, blocks) in parsed.items():
    runnable = [b for b in blocks if b[1] == "console"]
    setups = [b for b in blocks if b[1] in ("toml", "json")]
    if not runnable and not setups and not any(b[1] == "yaml" for b in blocks):
        continue
    scratch = tempfile.mkdtemp(prefix=page.replace("/", "-") + "-", dir=scratch_root)
    work = os.path.join(scratch, "work")
    dev = os.path.join(scratch, "dev")
    lock = os.path.join(scratch, "lock")
    home = os.path.join(scratch, "home")
    for d in (work, dev, lock, home, os.path.join(dev, "serial", "by-id")):
        os.makedirs(d, exist_ok=True)
    for d in ("build", "data", "tests", "man"):
        os.symlink(os.path.join(tree, d), os.path.join(work, d))
    shutil.copy(os.path.join(tree, "tests", "data", "shop.kdx"), os.path.join(work, "shop.KDX"))
    for name, text in files.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    base_path = ":".join([wrappers, os.path.join(build), os.path.join(build, "src", "ctl"),
                          "/usr/local/bin", "/usr/bin", "/bin"])
    env = {"PATH": base_path, "HOME": home, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
           "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": scratch, "PWD": work,
           "KDX_DOCS_DEV": dev, "KDX_DOCS_LOCK": lock, "TERM": "dumb", "USER": os.environ.get("USER", "root")}

    # The settings of a playbook's reader tasks (by the collection's name or
    # the old one) are a setup too.
    for line, info, text, marker in (b for b in blocks if b[1] == "yaml"):
        import json, yaml
        for play in yaml.safe_load(text) or []:
            for task in play.get("tasks", []):
                module = task.get("kdxcfg.kdx7704.reader") or task.get("kdx_reader") or {}
                settings = module.get("settings")
                if settings is not None:
                    setups.append((line, "json", json.dumps(settings), None))
    # The setups shown are setups.
    for line, info, text, marker in setups:
        examples += 1
        path = os.path.join(scratch, f"setup-{line}.{info}")
        with open(path, "w") as f:
            f.write(text)
        r = subprocess.run([kdxctl, "diff", os.path.join(tree, "data", "default.kdx"), path],
                           cwd=work, env=env, capture_output=True, text=True, timeout=60)
        if r.returncode not in (0, 1):
            fail(f"{page}:{line}", f"the {info} block is not a setup: {r.stderr.strip()}")

    # A simulated reader for every device the page names.
    everything = "\n".join(b[2] for b in runnable)
    names = set()
    for m in device_names.finditer(everything):
        names.add(m.group(1)[len("/dev/"):].rstrip("."))
    for m in bare_ports.finditer(everything):
        n = m.group(1)
        names.add(n if n.startswith("tty") else os.path.join("serial", "by-id", n))
    shown_sim = any(re.match(r"^\$ (build/)?kdxsim(\s|$)(?!.*--(help|version))", l)
                    for b in runnable for l in b[2].split("\n"))
    spare = (f"ttyUSB{k}" for k in range(100) if f"ttyUSB{k}" not in names)
    for n in sorted(names):
        if n.startswith("pts/") and shown_sim:
            continue  # the page's own simulator, once it is started
        pty = start_sim([kdxsim, "--image", os.path.join(tree, "data", "default.kdx")], work, env)
        if not pty:
            fail(page, f"kdxsim did not start for /dev/{n}")
            continue
        if n.startswith("serial/by-id/"):
            # A by-id name leads to an adapter's ttyUSB device, as udev makes it.
            tty = next(spare)
            link(dev, tty, pty)
            link(dev, n, os.path.join(dev, tty))
        else:
            link(dev, n, pty)

    for line, info, text, marker in runnable:
        for cmd, expected in commands(text):
            examples += 1
            where = f"{page}:{line}: $ {cmd.splitlines()[0]}"
            why = touches_devices(cmd)
            if why:
                fail(where, f"not run: {why}")
                continue
            if re.match(r"^(build/)?kdxsim(\s|$)", cmd) and not re.search(r"--(help|version)", cmd):
                args = cmd.split("#")[0].split()
                args[0] = kdxsim
                pty = start_sim(args, work, env)
                shown = expected[0] if expected else ""
                if not pty or not re.match(r"^/dev/pts/\d+$", pty):
                    fail(where, f"kdxsim printed no terminal first ({pty!r})")
                elif not re.match(r"^/dev/pts/\d+$", shown):
                    fail(where, f"the page shows no terminal after kdxsim: {shown!r}")
                else:
                    link(dev, shown[len("/dev/"):], pty)
                continue
            m = re.search(r"#\s*exit status (\d+)\s*$", cmd)
            want = int(m.group(1)) if m else 0
            script = re.sub(r"(^|[\s;&|(])(build/src/ctl/|build/)(kdxctl|kdxsim)\b", r"\1\3", cmd)
            state = os.path.join(scratch, "state")
            wrapped = f"set -a\n{script}\n__status=$?\nenv -0 >{state}\nexit $__status\n"
            try:
                r = subprocess.run(["bash", "-c", wrapped], cwd=env["PWD"], env=env,
                                   capture_output=True, text=True, timeout=120,
                                   stdin=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                fail(where, "did not end within 120 s")
                continue
            if os.path.exists(state):
                with open(state) as f:
                    for item in f.read().split("\0"):
                        k, sep, v = item.partition("=")
                        if sep and not k.startswith("__") and k not in ("SHLVL", "_", "OLDPWD"):
                            env[k] = v
                os.remove(state)
            # The wrappers stay first, whatever an example does to PATH.
            env["PATH"] = wrappers + ":" + ":".join(
                p for p in env.get("PATH", "").split(":") if p != wrappers)
            def shown(s):
                return s.replace(dev + "/", "/dev/").replace(work + "/", "").replace(work, ".")
            out = shown(r.stdout).split("\n")
            err = [l for l in shown(r.stderr).split("\n") if not progress.match(l)]
            if out and out[-1] == "":
                out.pop()
            while err and err[-1] == "":
                err.pop()
            got = out + err
            if r.returncode != want:
                fail(where, f"exit status {r.returncode}, not {want}\n" +
                     "\n".join("    " + l for l in got))
                continue
            if expected:
                exp = list(expected)
                while exp and exp[-1] == "":
                    exp.pop()
                more = bool(exp) and exp[-1] == "..."
                if more:
                    exp.pop()
                # Columns are padded to the widest path, which is the made-up
                # folder's here: runs of blanks count as one gap of two.
                def gaps(ls):
                    return [re.sub(r"  +", "  ", l) for l in ls]
                if gaps(got[:len(exp)] if more else got) != gaps(exp):
                    fail(where, "the output is not the one shown:\n" +
                         "\n".join("    " + l for l in got) + "\n  shown:\n" +
                         "\n".join("    " + l for l in exp))
    end_sims()

shutil.rmtree(scratch_root, ignore_errors=True)
print(f"examples: {examples} commands and setups checked")
if failures:
    print(f"test-docs: {len(failures)} failures", file=sys.stderr)
    sys.exit(1)
print("test-docs: all passed")
PYTHON
