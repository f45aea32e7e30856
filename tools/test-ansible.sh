#!/usr/bin/env bash
# Tests the Ansible collection kdxcfg.kdx7704 (contrib/ansible/ansible_collections/
# kdxcfg/kdx7704): ansible-test sanity on a copy of it, its unit tests (pytest,
# kdxctl's runs answered by the tests), ansible-galaxy collection build and
# install; then its modules through ansible-playbook. First against localhost,
# with simulated readers (kdxsim) on pseudo-terminals of its own: a setup file,
# some settings as the task's parameters and a text setup from the controller;
# the first run changes the reader and the second finds it as the setup says,
# check mode only reads, diff mode shows the settings in words, bad settings or
# text and a reader that falls silent fail the task; all: true on a device
# folder of the test's own with a reader, a port another program holds and a
# port where nobody answers; YAML's booleans, backups, a port the user may not
# open (as nobody), the old name kdx_reader, and reader_info. Then a fleet on
# the real transport: four hosts reached over SSH (an sshd of the test's own on
# 127.0.0.2 to 127.0.0.5, tools/fleet.sh), each with a reader of its own,
# played with forks 4, reader_info and reader in one play.
#   tools/test-ansible.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
kdxctl="$build/src/ctl/kdxctl"
kdxsim="$build/kdxsim"
collection="$PWD/contrib/ansible/ansible_collections/kdxcfg/kdx7704"
for p in ansible-playbook ansible-doc ansible-galaxy ansible-test python3 setpriv "$kdxctl" "$kdxsim"; do
    command -v "$p" >/dev/null || { echo "test-ansible: $p is missing" >&2; exit 1; }
done
# What ansible-test sanity and the unit tests run with (Debian's packages
# python3-pytest, pylint, pycodestyle, yamllint, python3-voluptuous).
/usr/bin/python3 -c 'import pytest, pylint, pycodestyle, yamllint, voluptuous' 2>/dev/null || {
    echo "test-ansible: python3-pytest, pylint, pycodestyle, yamllint or python3-voluptuous is missing" >&2
    exit 1
}

work=$(mktemp -d)
sims=()
# shellcheck source=tools/fleet.sh
. tools/fleet.sh
cleanup() {
    fleet_stop
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"; [ -z "${KEEP_WORK:-}" ] || echo "work in $work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts kdxsim with the given options; its log goes to $work/$1.log and its
# port's path into the variable pty.
start_sim() {
    local name=$1
    shift
    "$kdxsim" "$@" >"$work/$name.log" 2>&1 &
    sims+=($!)
    for _ in $(seq 100); do
        pty=$(head -n1 "$work/$name.log" 2>/dev/null || true)
        [ -n "$pty" ] && [ -e "$pty" ] && return 0
        sleep 0.05
    done
    echo "test-ansible: kdxsim did not start" >&2
    exit 1
}

# The collection from the source tree, and the old name as the kdxctl package
# has it: a link in a module folder to the collection's module.
mkdir -p "$work/library"
ln -s "$collection/plugins/modules/reader.py" "$work/library/kdx_reader.py"
export ANSIBLE_COLLECTIONS_PATH="$PWD/contrib/ansible" ANSIBLE_LIBRARY="$work/library" ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=false \
    ANSIBLE_INVENTORY_UNPARSED_WARNING=false ANSIBLE_HOME="$work/ansible" \
    ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_RETRY_FILES_ENABLED=false
unset ANSIBLE_STDOUT_CALLBACK ANSIBLE_CONFIG

fails=0
passes=0
# Ansible ends with 99 when Ctrl+C stopped it; the test stops then too.
interrupted() { [ "$1" -ne 99 ] || exit 130; }
pass() { passes=$((passes + 1)); }
fail() {
    echo "FAIL $*"
    fails=$((fails + 1))
}

# local_play FILE TASK-ARGUMENTS [MODULE]: a play of one task of MODULE
# (kdxcfg.kdx7704.reader) on localhost, the arguments as YAML lines (indented
# by 8).
local_play() {
    cat >"$1" <<YAML
- hosts: localhost
  connection: local
  gather_facts: false
  vars:
    ansible_python_interpreter: /usr/bin/python3
  tasks:
    - name: the reader holds the setup
      ${3:-kdxcfg.kdx7704.reader}:
$2
        kdxctl: "${kdxctl_of_task:-$kdxctl}"
YAML
}

# play NAME EXPECTED-RECAP PLAYBOOK [ansible-playbook options]: the recap of
# every host of the play must contain EXPECTED-RECAP; the output goes to
# $work/NAME.out.
play() {
    local name=$1 want=$2 book=$3
    shift 3
    local status=0
    ansible-playbook -i localhost, "$book" "$@" >"$work/$name.out" 2>&1 || status=$?
    interrupted $status
    local recap
    recap=$(grep -E '^localhost +:' "$work/$name.out" | sed -E 's/ +/ /g' || true)
    if [[ "$recap" == *"$want"* ]]; then
        echo "ok   $name: $want"
        pass
    else
        fail "$name: wanted '$want', got '$recap' (status $status)"
        sed 's/^/     /' "$work/$name.out"
    fi
}

# expect_lines NAME FILE LINE...: every LINE is a whole line of FILE.
expect_lines() {
    local name=$1 file=$2 line missing=0
    shift 2
    for line in "$@"; do
        if ! grep -qxF -- "$line" "$file"; then
            fail "$name: no line '$line'"
            missing=1
        fi
    done
    if [ "$missing" -eq 0 ]; then
        pass
    else
        sed 's/^/     /' "$file"
    fi
}

# writes LOG: how many writes (8200) the simulated reader of LOG received.
writes() { grep -c '^8200' "$1" || true; }
# differing A B: how many of the 80 values of setup files A and B differ: what
# an apply writes to a reader that held A to make it B (it writes only those).
differing() {
    python3 -c 'import sys
a, b = ([int(v) for v in open(f).read().split()[:80]] for f in sys.argv[1:3])
print(sum(x != y for x, y in zip(a, b)))' "$1" "$2"
}

# reader_image PTY: the reader's 80 bytes, as a .KDX file's text.
reader_image() { "$kdxctl" read --port "$1" -q; }

zero="$work/zero.kdx"
for _ in $(seq 10); do printf ' 0 0 0 0 0 0 0 0\r\n'; done >"$zero"
shop="$PWD/tests/data/shop.kdx"
shop_task="        src: \"$shop\"
        port: [\"{{ kdx_port }}\"]"

# ansible-test sanity on a copy of the collection (it wants one at
# .../ansible_collections/NS/NAME, outside git). Its tests run in virtual
# environments it fills from PyPI, which this machine cannot reach: each one
# it asks for is made instead from the system's Python with its packages
# (Debian's pylint, pycodestyle, yamllint, voluptuous, PyYAML, Jinja2), marked
# as filled. The changelog test needs antsibull-changelog, which is not in
# Debian, and is left out.
sanity_root="$work/sanity/ansible_collections/kdxcfg"
mkdir -p "$sanity_root"
cp -r "$collection" "$sanity_root/"
find "$sanity_root" -name __pycache__ -prune -exec rm -rf {} +
python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
sanity() {
    (cd "$sanity_root/kdx7704" && env HOME="$work/home" PATH="/usr/bin:/bin:$PATH" LC_ALL=C.UTF-8 \
        ansible-test sanity --python "$python" --skip-test changelog "$@")
}
# The environments are made first (--prime-venvs runs no test), then used.
sanity_ok=""
for _ in $(seq 20); do
    if sanity --prime-venvs >"$work/sanity.out" 2>&1; then
        sanity_ok=1
        break
    fi
    venv=$(sed -nE 's|^FATAL: Python [0-9.]+ at "(.*)/bin/python" does not have pip available\.$|\1|p' \
        "$work/sanity.out")
    [ -n "$venv" ] || break
    rm -rf "$venv"
    /usr/bin/python3 -m venv --without-pip --system-site-packages "$venv"
    echo '[]' >"$venv/meta.install.json"
    /usr/bin/python3 -c 'import yaml; print("true" if hasattr(yaml, "CLoader") else "false")' \
        >"$venv/meta.yaml.json"
    : >"$venv/marker.txt"
done
if [ -n "$sanity_ok" ] && sanity >"$work/sanity.out" 2>&1 &&
    grep -q 'Running sanity test "validate-modules"' "$work/sanity.out"; then
    echo "ok   ansible-test sanity"
    pass
else
    fail "ansible-test sanity"
    sed 's/^/     /' "$work/sanity.out"
fi

# The unit tests of the modules.
if PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider "$collection/tests/unit" \
    >"$work/pytest.out" 2>&1; then
    echo "ok   unit tests: $(tail -n1 "$work/pytest.out")"
    pass
else
    fail "unit tests"
    sed 's/^/     /' "$work/pytest.out"
fi

# The collection built as Ansible Galaxy builds it and installed from the
# tarball: ansible-doc finds both modules there.
if (cd "$collection" && ansible-galaxy collection build --output-path "$work/galaxy") \
    >"$work/build.out" 2>&1 &&
    ansible-galaxy collection install -p "$work/installed" "$work/galaxy/kdxcfg-kdx7704-1.0.0.tar.gz" \
        >>"$work/build.out" 2>&1 &&
    ANSIBLE_COLLECTIONS_PATH="$work/installed" ansible-doc kdxcfg.kdx7704.reader_info \
        kdxcfg.kdx7704.reader >"$work/doc.out" 2>&1 &&
    grep -q "(.*$work/installed/ansible_collections/kdxcfg/kdx7704/plugins/modules/reader_info.py)" \
        "$work/doc.out" && grep -q 'ATTRIBUTES' "$work/doc.out" &&
    grep -q 'REQUIREMENTS' "$work/doc.out" && grep -q 'RETURN VALUES' "$work/doc.out"; then
    echo "ok   ansible-galaxy collection build and install, ansible-doc"
    pass
else
    fail "the collection built and installed"
    sed 's/^/     /' "$work/build.out" "$work/doc.out"
fi

# A .KDX file on the host.
local_play "$work/shop.yml" "$shop_task"
start_sim differs --image "$zero"
play "check mode on a reader that differs" "ok=1 changed=1 unreachable=0 failed=0" \
    "$work/shop.yml" -e kdx_port="$pty" --check --diff
[ "$(writes "$work/differs.log")" -eq 0 ] && pass || fail "check mode wrote to the reader"
# The differences in words, the reader before, the file after.
expect_lines "diff in check mode" "$work/check mode on a reader that differs.out" \
    "--- before: reader $pty" "+++ after: $shop" \
    "-Buzzer Volume : Off" "+Buzzer Volume : Medium" \
    "-Inter-Character Delay : 0" "+Inter-Character Delay : 10" \
    "-Transmit Start/Stop Characters : Off" "+Transmit Start/Stop Characters : On"
if grep -q '^[-+]Capital Lock Auto-Detection' "$work/check mode on a reader that differs.out"; then
    fail "diff names a setting that is equal"
else
    pass
fi
play "first run" "ok=1 changed=1 unreachable=0 failed=0" "$work/shop.yml" -e kdx_port="$pty" --diff
expect_lines "diff of a run that writes" "$work/first run.out" \
    "-Buzzer Volume : Off" "+Buzzer Volume : Medium"
play "second run" "ok=1 changed=0 unreachable=0 failed=0" "$work/shop.yml" -e kdx_port="$pty" --diff
# The second run read the reader once and wrote nothing, and shows no diff.
# Only the bytes of the shop's setup that differ from the reader's zeros.
want=$(differing "$zero" "$shop")
[ "$(writes "$work/differs.log")" -eq "$want" ] && pass ||
    fail "expected $want writes in all, saw $(writes "$work/differs.log")"
if grep -q '^--- before' "$work/second run.out"; then
    fail "a reader as the file says shows a diff"
else
    pass
fi
if diff <(reader_image "$pty") "$shop" >/dev/null; then pass; else
    fail "the reader does not hold the file after the run"
fi
play "check mode on a reader as the file says" "ok=1 changed=0 unreachable=0 failed=0" \
    "$work/shop.yml" -e kdx_port="$pty" --check

start_sim silent --silent-from 20
play "a silent reader" "ok=0 changed=0 unreachable=0 failed=1" "$work/shop.yml" -e kdx_port="$pty"
grep -q "address 20" "$work/a silent reader.out" && pass ||
    fail "the failure does not name the address"

# What the module returns is what its RETURN documents: rc as Ansible modules
# return it, and each port's report. Read with the json callback.
start_sim returned --image "$zero"
# returned NAME ARGUMENTS [ansible options]: the module run once, ad hoc; its
# result goes to $work/NAME/localhost as JSON.
returned() {
    local name=$1 arguments=$2
    shift 2
    ansible localhost -i localhost, -c local -e ansible_python_interpreter=/usr/bin/python3 \
        -m "${module:-kdxcfg.kdx7704.reader}" -a "$arguments" --tree "$work/$name" "$@" \
        >"$work/$name.out" 2>&1 || interrupted $?
}
# check NAME PYTHON-EXPRESSION: the expression, of the result r of the run NAME
# and the string w (the work folder), is true.
check() {
    if python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); w = sys.argv[3]
sys.exit(0 if eval(sys.argv[2]) else 1)' "$work/$1/localhost" "$2" "$work" 2>"$work/check.err"; then
        pass
    else
        fail "$1: not $2"
        sed 's/^/     /' "$work/$1.out" "$work/check.err"
    fi
}

arguments() { printf '{"src": "%s", "port": ["%s"], "kdxctl": "%s"}' "$1" "$2" "$kdxctl"; }
returned check "$(arguments "$shop" "$pty")" --check
returned run "$(arguments "$shop" "$pty")"
returned missing "$(arguments "$work/no-such.kdx" "$pty")"
returned silent "$(arguments "$shop" "$(head -n1 "$work/silent.log")")"
if python3 - "$collection/plugins/modules/reader.py" "$work" "$pty" <<'PY'; then pass; else fail "returned values"; fi
import json, sys, yaml
module, work, pty = sys.argv[1:]
text = open(module).read()
ns = {}
exec(text[text.index("RETURN = "):text.index("'''", text.index("RETURN = ") + 12) + 3], ns)
documented = yaml.safe_load(ns["RETURN"])
port_keys = set(documented["ports"]["contains"])
always = {k for k, v in documented.items() if v["returned"] in ("always", "when kdxctl ran")}
ansible_own = {"invocation", "msg", "changed", "stderr_lines", "_ansible_no_log", "warnings",
               "deprecations"}
ok = True

def result(name):
    r = json.load(open("%s/%s/localhost" % (work, name)))
    # The tree leaves "failed" out; the line the run printed has it.
    r["failed"] = open("%s/%s.out" % (work, name)).readline().startswith("localhost | FAILED!")
    return r

def expect(name, what, got, want):
    global ok
    if got != want:
        print("     %s: %s is %r, not %r" % (name, what, got, want))
        ok = False

for name, rc, failed, changed, outcome in [("run", 0, False, True, "ok"),
                                            ("check", 1, False, True, "different"),
                                            ("missing", 5, True, False, None),
                                            ("silent", 4, True, False, "communication-error")]:
    r = result(name)
    extra = set(r) - set(documented) - ansible_own - {"failed"}
    expect(name, "undocumented keys", sorted(extra), [])
    expect(name, "missing keys", sorted(always - set(r)), [])
    expect(name, "rc", r.get("rc"), rc)
    expect(name, "failed", bool(r.get("failed")), failed)
    expect(name, "changed", r.get("changed"), changed)
    for p in r.get("ports", []):
        expect(name, "keys of a port", sorted(set(p) - port_keys), [])
    if outcome:
        expect(name, "outcomes", [p["outcome"] for p in r["ports"]], [outcome])
    else:
        expect(name, "ports", r.get("ports"), [])
r = result("run")
expect("run", "device", r["ports"][0]["device"], pty)
expect("run", "command", r["cmd"][1], "apply")
expect("check", "command", result("check")["cmd"][1], "verify")
expect("missing", "message names the file", "no-such.kdx" in result("missing")["msg"], True)
expect("silent", "message", "address 20" in result("silent")["msg"], True)
sys.exit(0 if ok else 1)
PY

# settings: some settings as the task's own parameters, put on top of what
# the reader holds. The reader holds the shop's setup; bytes 0 (the delay),
# 1 (options and volume), 2 (the prefix's first code: [STX] is 2 in RS232's
# names) and 15 (format 1's Min Length) change, no other.
local_play "$work/settings.yml" '        settings:
          buzzer_volume: Maximum
          capital_lock_auto_detection: yes
          inter_character_delay: 25
          interface: RS232
          prefix_code: "[STX]"
          format1:
            min_length: 3
        port: ["{{ kdx_port }}"]'
start_sim settings --image "$shop"
play "settings, check mode" "ok=1 changed=1 unreachable=0 failed=0" "$work/settings.yml" \
    -e kdx_port="$pty" --check --diff
[ "$(writes "$work/settings.log")" -eq 0 ] && pass || fail "settings: check mode wrote"
expect_lines "settings, diff" "$work/settings, check mode.out" \
    "--- before: reader $pty" "+++ after: settings" \
    "-Buzzer Volume : Medium" "+Buzzer Volume : Maximum" \
    "-Inter-Character Delay : 10" "+Inter-Character Delay : 25" \
    "-Capital Lock Auto-Detection : Off" "+Capital Lock Auto-Detection : On" \
    "-Format 1 Min Length : 10" "+Format 1 Min Length : 3" \
    "-Prefix Code : [A]" "+Prefix Code : [STX]"
lines=$(grep -cE '^[-+][A-Z]' "$work/settings, check mode.out" || true)
[ "$lines" -eq 10 ] && pass || fail "settings: the diff has $lines lines of settings, not 10"
play "settings, first run" "ok=1 changed=1 unreachable=0 failed=0" "$work/settings.yml" \
    -e kdx_port="$pty"
{
    printf ' 25 51 2 0 0 0 9 0\r\n 0 0 13 0 0 0 114 3\r\n'
    tail -n +3 "$shop"
} >"$work/settings-expected.kdx"
if diff <(reader_image "$pty") "$work/settings-expected.kdx" >"$work/settings.diff"; then
    pass
else
    fail "settings: the reader holds other bytes than the shop's with the settings named"
    sed 's/^/     /' "$work/settings.diff"
fi
play "settings, second run" "ok=1 changed=0 unreachable=0 failed=0" "$work/settings.yml" \
    -e kdx_port="$pty"
want=$(differing "$shop" "$work/settings-expected.kdx")
[ "$(writes "$work/settings.log")" -eq "$want" ] && pass ||
    fail "settings: expected $want writes in all, saw $(writes "$work/settings.log")"
# A key that does not exist: the task fails with the nearest key, and no
# reader is written to.
local_play "$work/bad-settings.yml" '        settings:
          buzzer_volum: Maximum
        port: ["{{ kdx_port }}"]'
play "settings, unknown key" "ok=0 changed=0 unreachable=0 failed=1" "$work/bad-settings.yml" \
    -e kdx_port="$pty"
grep -qF 'settings: buzzer_volum: unknown key; did you mean \"buzzer_volume\"?' \
    "$work/settings, unknown key.out" && pass ||
    fail "settings: the message does not name the key and the nearest one"
local_play "$work/bad-value.yml" '        settings:
          buzzer_volume: Loud
        port: ["{{ kdx_port }}"]'
play "settings, a value it does not take" "ok=0 changed=0 unreachable=0 failed=1" \
    "$work/bad-value.yml" -e kdx_port="$pty"
grep -qF '\"Off\", \"Minimum\", \"Medium\", \"Maximum\"; not \"Loud\"' \
    "$work/settings, a value it does not take.out" && pass ||
    fail "settings: the message does not give the values"
[ "$(writes "$work/settings.log")" -eq "$want" ] && pass || fail "settings: a bad setting wrote"

# content: a text setup kept beside the playbook on the controller. In RS232
# the prefix [STX] is code 2.
cat >"$work/tills.toml" <<'TOML'
# The shop's tills
interface = "RS232"
buzzer_volume = "Off"
prefix_code = "[STX] "

[format1.field1]
length = 7
TOML
local_play "$work/content.yml" "        content: \"{{ lookup('file', '$work/tills.toml') }}\"
        port: [\"{{ kdx_port }}\"]"
start_sim content --image "$shop"
play "content, check mode" "ok=1 changed=1 unreachable=0 failed=0" "$work/content.yml" \
    -e kdx_port="$pty" --check --diff
expect_lines "content, diff" "$work/content, check mode.out" \
    "--- before: reader $pty" "+++ after: content" \
    "-Buzzer Volume : Medium" "+Buzzer Volume : Off" \
    "-Format 1 Field 1 Field Length : 5" "+Format 1 Field 1 Field Length : 7"
play "content, first run" "ok=1 changed=1 unreachable=0 failed=0" "$work/content.yml" \
    -e kdx_port="$pty"
{
    printf ' 10 2 2 0 0 0 9 0\r\n'
    sed -n 2,3p "$shop"
    printf ' 0 135 0 0 0 61 0 0\r\n'
    tail -n +5 "$shop"
} >"$work/content-expected.kdx"
if diff <(reader_image "$pty") "$work/content-expected.kdx" >"$work/content.diff"; then
    pass
else
    fail "content: the reader holds other bytes than the shop's with the text's settings"
    sed 's/^/     /' "$work/content.diff"
fi
play "content, second run" "ok=1 changed=0 unreachable=0 failed=0" "$work/content.yml" \
    -e kdx_port="$pty"
# Bad text: the error line names the place in the text.
printf 'buzzer_volume = "Off"\nprefix_code = [1, 2, 3, 4, 5]\n' >"$work/bad.toml"
local_play "$work/bad-content.yml" "        content: \"{{ lookup('file', '$work/bad.toml') }}\"
        port: [\"{{ kdx_port }}\"]"
play "content, bad text" "ok=0 changed=0 unreachable=0 failed=1" "$work/bad-content.yml" \
    -e kdx_port="$pty"
grep -qE '"msg": "content:2:[0-9]+: prefix_code: ' "$work/content, bad text.out" && pass ||
    fail "content: the message does not name the line of the text"
want=$(differing "$shop" "$work/content-expected.kdx")
[ "$(writes "$work/content.log")" -eq "$want" ] && pass ||
    fail "content: bad text wrote ($(writes "$work/content.log") writes, not $want)"

# src: a whole text setup on the host, as kdxctl export writes it.
"$kdxctl" export "$shop" -o "$work/shop.toml"
local_play "$work/toml.yml" "        src: \"$work/shop.toml\"
        port: [\"{{ kdx_port }}\"]"
start_sim toml --image "$zero"
play "a text setup file" "ok=1 changed=1 unreachable=0 failed=0" "$work/toml.yml" -e kdx_port="$pty"
if diff <(reader_image "$pty") "$shop" >/dev/null; then pass; else
    fail "a text setup file: the reader does not hold the setup exported"
fi
play "a text setup file, second run" "ok=1 changed=0 unreachable=0 failed=0" "$work/toml.yml" \
    -e kdx_port="$pty"

# The old name, kdx_reader, as playbooks written for it have it.
start_sim legacy --image "$zero"
local_play "$work/legacy.yml" "$shop_task" kdx_reader
play "the old name kdx_reader" "ok=1 changed=1 unreachable=0 failed=0" "$work/legacy.yml" -e kdx_port="$pty"
if diff <(reader_image "$pty") "$shop" >/dev/null; then pass; else
    fail "kdx_reader: the reader does not hold the file after the run"
fi
# and within the collection, kdxcfg.kdx7704.kdx_reader (meta/runtime.yml).
module=kdxcfg.kdx7704.kdx_reader returned redirect "$(arguments "$shop" "$pty")"
check redirect "r['rc'] == 0 and not r['changed'] and r['msg'] == '1 reader: 1 ok'"

# YAML's booleans, unquoted: Off is a value of the buzzer's volume, and no is
# Off for an on/off setting; the reader held the shop's setup (Medium, track 1
# on).
start_sim booleans --image "$shop"
local_play "$work/booleans.yml" '        settings:
          buzzer_volume: Off
          enable_track1_reading: no
        port: ["{{ kdx_port }}"]'
play "YAML's booleans as On and Off" "ok=1 changed=1 unreachable=0 failed=0" "$work/booleans.yml" \
    -e kdx_port="$pty"
"$kdxctl" show --reader --port "$pty" >"$work/booleans.show"
expect_lines "booleans: the reader's setup" "$work/booleans.show" "Buzzer Volume : Off" \
    "Enable Track 1 Reading : Off" "Enable Track 2 Reading : On" "Inter-Character Delay : 10"
# A setting with no Off among its values: kdxctl's line and the hint.
local_play "$work/boolean-number.yml" '        settings:
          inter_character_delay: off
        port: ["{{ kdx_port }}"]'
play "a boolean for a number" "ok=0 changed=0 unreachable=0 failed=1" "$work/boolean-number.yml" \
    -e kdx_port="$pty"
grep -qF '"msg": "settings: inter_character_delay: expected a number from 0 to 255; not \"Off\"; YAML read an unquoted yes, no, on, off, true or false as a boolean: quote the value"' \
    "$work/a boolean for a number.out" && pass || fail "a boolean for a number: no hint to quote it"
# The volume and track 1's bit lie in two bytes: two writes.
[ "$(writes "$work/booleans.log")" -eq 2 ] && pass || fail "booleans: $(writes "$work/booleans.log") writes, not 2"

# content over 1 MB (a long comment): kdxctl's own refusal, named after it.
{
    printf '# %s\n' "$(head -c 1200000 /dev/zero | tr '\0' x)"
    printf 'buzzer_volume = "Maximum"\n'
} >"$work/big.toml"
local_play "$work/big.yml" "        content: \"{{ lookup('file', '$work/big.toml') }}\"
        port: [\"{{ kdx_port }}\"]"
play "content over 1 MB" "ok=0 changed=0 unreachable=0 failed=1" "$work/big.yml" -e kdx_port="$pty"
grep -qF '"msg": "content: more than 1048576 bytes, too big for a text setup"' "$work/content over 1 MB.out" &&
    pass || fail "content over 1 MB: not kdxctl's line"

# src "-" is refused before kdxctl runs.
returned dash "{\"src\": \"-\", \"port\": [\"$pty\"], \"kdxctl\": \"$kdxctl\"}"
check dash "r['msg'] == 'src: \"-\" would be the module\\'s own standard input; give the text of the setup as content' and 'rc' not in r"
# kdxctl: null is kdxctl from PATH.
PATH="$(dirname "$kdxctl"):$PATH" returned null-kdxctl "{\"src\": \"$shop\", \"port\": [\"$pty\"], \"kdxctl\": null}"
check null-kdxctl "r['cmd'][0] == '$kdxctl' and r['rc'] == 0 and r['changed']"

# backup: the reader's setup before the change, in a timestamped file that
# undoes it; none when nothing is written.
start_sim backup --image "$zero"
backup_args="\"port\": [\"$pty\"], \"backup\": true, \"backup_dir\": \"$work/backups\", \"kdxctl\": \"$kdxctl\""
returned backup "{\"src\": \"$shop\", $backup_args}"
check backup "r['changed'] and r['backup_file'] == r['ports'][0]['backup_file'] and __import__('re').fullmatch(w + '/backups/' + __import__('os').path.basename('$pty') + r'\.KDX\.[0-9]+\.[0-9]{4}-[0-9]{2}-[0-9]{2}@[0-9]{2}:[0-9]{2}:[0-9]{2}~', r['backup_file'])"
backup_file=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("backup_file", ""))' \
    "$work/backup/localhost")
if [ -n "$backup_file" ] && cmp -s "$backup_file" "$zero"; then pass; else
    fail "backup: $backup_file does not hold the reader's setup as it was"
fi
returned backup-again "{\"src\": \"$shop\", $backup_args}"
check backup-again "not r['changed'] and 'backup_file' not in r and len(__import__('os').listdir(w + '/backups')) == 1"
returned undo "{\"src\": \"$backup_file\", \"port\": [\"$pty\"], \"kdxctl\": \"$kdxctl\"}"
if diff <(reader_image "$pty") "$zero" >/dev/null; then pass; else
    fail "backup: the reader is not as it was after its backup was put back"
fi

# all: true on a device folder of the test's own, which the kdxctl of these
# tasks looks in (never /dev): ttyUSB0 a reader, ttyUSB1 a reader that another
# program holds (the till's own program; sleep here), ttyUSB2 a port where
# nobody answers (a pseudo-terminal whose other end is never read).
devdir="$work/dev"
mkdir -p "$devdir" "$work/lock"
start_sim found --image "$zero"
ln -s "$pty" "$devdir/ttyUSB0"
start_sim held --image "$zero"
ln -s "$pty" "$devdir/ttyUSB1"
# shellcheck disable=SC2217 # sleep only holds the port open
sleep 600 <"$pty" &
sims+=($!)
holder=$!
python3 -c 'import os, pty, time
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
os.close(slave)
time.sleep(600)' >"$work/nobody-there.log" &
sims+=($!)
for _ in $(seq 100); do [ -s "$work/nobody-there.log" ] && break; sleep 0.05; done
ln -s "$(head -n1 "$work/nobody-there.log")" "$devdir/ttyUSB2"
wrapper="$work/kdxctl-devdir"
printf '#!/bin/bash\nexec %q "$@" --dev-dir %q --lock-dir %q\n' "$kdxctl" "$devdir" "$work/lock" >"$wrapper"
chmod 755 "$wrapper"
returned all "{\"src\": \"$shop\", \"all\": true, \"kdxctl\": \"$wrapper\"}"
check all "r['changed'] and [p['device'] for p in r['ports']] == [w + '/dev/ttyUSB0'] and r['msg'] == '1 reader: 1 ok; passed over: ' + w + '/dev/ttyUSB1 (busy: held by $holder (sleep))' and r['skipped_ports'] == [dict(device=w + '/dev/ttyUSB1', com=None, why='busy: held by $holder (sleep)')] and r['merged'] == []"
tr '\n' ' ' <"$work/all.out" | grep -qF "[WARNING]: $devdir/ttyUSB1 passed over: busy: held by $holder (sleep)" && pass ||
    fail "all: no warning of the port passed over"
returned too-few "{\"src\": \"$shop\", \"all\": true, \"readers\": 2, \"kdxctl\": \"$wrapper\"}"
check too-few "r['msg'] == '2 readers wanted, 1 found (' + w + '/dev/ttyUSB0); passed over: ' + w + '/dev/ttyUSB1 (busy: held by $holder (sleep))' and not r['changed'] and r['rc'] == 0"
grep -q '^localhost | FAILED!' "$work/too-few.out" && pass || fail "too few readers: the task did not fail"
# Neither port nor all: nothing is tried.
returned neither "{\"src\": \"$shop\", \"kdxctl\": \"$wrapper\"}"
check neither "r['msg'] == 'port or all: true is needed; without them kdxctl would try COM1 to COM4 of the host, one of which may be its printer'"
[ "$(wc -l <"$work/held.log")" -eq 1 ] && pass || fail "the port another program holds got commands"
want=$(differing "$zero" "$shop")
[ "$(writes "$work/found.log")" -eq "$want" ] && pass ||
    fail "all: the reader got $(writes "$work/found.log") writes, not $want"

# reader_info on the same folder: the ports, which of them has a reader, and
# (setup: true) the reader's setup as text keys; it writes nothing.
module=kdxcfg.kdx7704.reader_info returned info "{\"setup\": true, \"kdxctl\": \"$wrapper\"}" --check
check info "[(p['name'], p['state'], (p['probe'] or {}).get('reader')) for p in r['ports']] == [('ttyUSB0', 'opens', True), ('ttyUSB1', 'busy', None), ('ttyUSB2', 'opens', False)] and [x['device'] for x in r['readers']] == [w + '/dev/ttyUSB0'] and r['readers'][0]['settings']['buzzer_volume'] == 'Medium' and r['readers'][0]['settings']['format1.field1.length'] == 5 and r['readers'][0]['interface'] == 'KBD Wedge' and r['msg'] == '3 ports, 1 reader (' + w + '/dev/ttyUSB0)' and not r['changed']"
[ "$(writes "$work/found.log")" -eq "$want" ] && pass || fail "reader_info wrote to the reader"
[ "$(wc -l <"$work/held.log")" -eq 1 ] && pass || fail "reader_info sent commands to the port another program holds"

# A port the user may not open: as nobody, a reader whose device belongs to
# group dialout (mode 0660). The task says what kdxctl ports says, and become.
start_sim denied --image "$zero"
chgrp dialout "$pty"
chmod 660 "$pty"
chmod 711 "$work"
mkdir -p "$work/nobody/dev"
chmod 777 "$work/nobody"
ln -s "$pty" "$work/nobody/dev/ttyUSB0"
printf '#!/bin/bash\nexec %q "$@" --dev-dir %q --lock-dir %q\n' "$kdxctl" "$work/nobody/dev" "$work/lock" \
    >"$work/nobody/kdxctl"
chmod 755 "$work/nobody/kdxctl"
(cd "$work/nobody" && setpriv --reuid nobody --regid nogroup --clear-groups env HOME="$work/nobody" \
    ANSIBLE_HOME="$work/nobody/ansible" ANSIBLE_LOCAL_TEMP="$work/nobody/tmp" \
    ANSIBLE_REMOTE_TEMP="$work/nobody/remote-tmp" \
    ansible localhost -i localhost, -c local -e ansible_python_interpreter=/usr/bin/python3 \
    -m kdxcfg.kdx7704.reader -a "{\"src\": \"$shop\", \"port\": [\"$work/nobody/dev/ttyUSB0\"], \"kdxctl\": \"$work/nobody/kdxctl\"}" \
    --tree "$work/nobody/tree") >"$work/denied.out" 2>&1 || interrupted $?
mkdir -p "$work/denied"
cp "$work/nobody/tree/localhost" "$work/denied/localhost" 2>/dev/null || true
check denied "r['msg'] == w + '/nobody/dev/ttyUSB0: cannot open the port: Permission denied (user nobody): owned by group dialout, which nobody is not in; sudo adduser nobody dialout, then log out and in again; or run the task as root (become: true)'"

# A fleet on the real transport: four hosts over SSH, forks 4, of the 64 that
# sshd listens for. Each host's kdxctl sees its own reader alone
# (tools/fleet.sh), so all: true finds it.
fleet_start "$work" 64
for i in 1 2 3 4; do fleet_sim "$i" --image "$zero"; done
fleet_ansible_env
sshd_lines=$(wc -l <"$fleet_dir/sshd1.log")
cat >"$work/fleet.yml" <<YAML
- hosts: tills
  gather_facts: false
  tasks:
    - name: the till's reader
      kdxcfg.kdx7704.reader_info:
        kdxctl: "{{ kdx_kdxctl }}"
      register: kdx
    - name: the till has one reader
      ansible.builtin.assert:
        that:
          - kdx.readers | map(attribute='device') | list == [kdx_devdir + '/ttyUSB0']
          - kdx.ports | length == 1
    - name: the till's reader as the shop wants it
      kdxcfg.kdx7704.reader:
        settings:
          buzzer_volume: Medium
          enable_track2_reading: true
          prefix_code: "[A]"
          direct_scan_code: false
        all: true
        readers: 1
        kdxctl: "{{ kdx_kdxctl }}"
YAML

# fleet_play NAME EXPECTED-RECAP-1 .. EXPECTED-RECAP-4
fleet_play() {
    local name=$1 status=0 i bad=0
    shift
    fleet_inventory "$work/fleet.ini"
    ansible-playbook -f 4 -i "$work/fleet.ini" "$work/fleet.yml" >"$work/$name.out" 2>&1 ||
        status=$?
    interrupted $status
    for i in 1 2 3 4; do
        local want=${!i} recap
        recap=$(grep -E "^till$i +:" "$work/$name.out" | sed -E 's/ +/ /g' || true)
        if [[ "$recap" != *"$want"* ]]; then
            fail "$name: till$i: wanted '$want', got '$recap' (status $status)"
            bad=1
        fi
    done
    if [ "$bad" -eq 0 ]; then
        echo "ok   $name"
        pass
    else
        sed 's/^/     /' "$work/$name.out"
    fi
}
changed="ok=3 changed=1 unreachable=0 failed=0"
unchanged="ok=3 changed=0 unreachable=0 failed=0"
failed="ok=2 changed=0 unreachable=0 failed=1"

# Zeros with the settings: byte 1 has the volume Medium (0x20), byte 2 the
# prefix's [A] (65 as a key name), byte 14 Track 2 (0x20).
{
    printf ' 0 32 65 0 0 0 0 0\r\n 0 0 0 0 0 0 32 0\r\n'
    tail -n +3 "$zero"
} >"$work/fleet-expected.kdx"
want=$(differing "$zero" "$work/fleet-expected.kdx")
fleet_play "fleet over SSH, first run" "$changed" "$changed" "$changed" "$changed"
for i in 1 2 3 4; do
    [ "$(writes "$fleet_dir/sim$i.log")" -eq "$want" ] && pass ||
        fail "fleet: till$i's reader got $(writes "$fleet_dir/sim$i.log") writes, not $want"
done
# Each host was reached through the test's sshd, on its own address.
for a in "${fleet_addresses[@]:0:4}"; do
    tail -n +"$((sshd_lines + 1))" "$fleet_dir/sshd1.log" | grep -q "on $a port $fleet_port" && pass ||
        fail "fleet: no SSH connection to $a during the play"
done
fleet_play "fleet over SSH, second run" "$unchanged" "$unchanged" "$unchanged" "$unchanged"
for i in 1 2 3 4; do
    [ "$(writes "$fleet_dir/sim$i.log")" -eq "$want" ] && pass ||
        fail "fleet: the second run wrote to till$i's reader"
done
for i in 1 2 4; do
    if ! diff <(reader_image "${fleet_pty[$i]}") "$work/fleet-expected.kdx" >/dev/null; then
        fail "fleet: till$i's reader does not hold the settings"
    else
        pass
    fi
done
# till3's reader falls silent: it fails, the others are done.
fleet_sim 3 --image "$shop" --silent-from 20
fleet_play "fleet over SSH, one reader silent" "$unchanged" "$unchanged" "$failed" "$unchanged"
grep -q 'till3.*address 20' "$work/fleet over SSH, one reader silent.out" && pass ||
    fail "fleet: the failure of till3 does not name the address"

# All 64 hosts at once (forks 64, four sshd, each for 16 addresses): each
# one's reader_info finds its own reader.
fleet_sims 5 64 --image "$zero"
fleet_inventory "$work/fleet64.ini" 64
cat >"$work/fleet64.yml" <<YAML
- hosts: tills
  gather_facts: false
  tasks:
    - name: the till's reader
      kdxcfg.kdx7704.reader_info:
        kdxctl: "{{ kdx_kdxctl }}"
      register: kdx
    - name: the till has its own reader
      ansible.builtin.assert:
        that: kdx.readers | map(attribute='device') | list == [kdx_devdir + '/ttyUSB0']
YAML
status=0
# With pipelining, as a fleet this size is played.
ANSIBLE_PIPELINING=True ansible-playbook -f 64 -i "$work/fleet64.ini" "$work/fleet64.yml" \
    >"$work/fleet64.out" 2>&1 || status=$?
interrupted $status
n=$(grep -cE '^till[0-9]+ +: ok=2 +changed=0 +unreachable=0 +failed=0' "$work/fleet64.out" || true)
if [ "$n" -eq 64 ]; then
    echo "ok   fleet of 64 hosts over SSH, forks 64"
    pass
else
    fail "fleet of 64: $n hosts ok, not 64 (status $status)"
    grep -E '^till[0-9]+ +:' "$work/fleet64.out" | grep -vE 'ok=2 +changed=0 +unreachable=0 +failed=0' |
        head -5 | sed 's/^/     /'
    grep -m3 -E 'UNREACHABLE|FAILED' "$work/fleet64.out" | cut -c1-300 | sed 's/^/     /'
fi
unseen=""
for a in "${fleet_addresses[@]}"; do
    grep -q "on $a port $fleet_port" "$fleet_dir"/sshd*.log || unseen="$unseen $a"
done
[ -z "$unseen" ] && pass || fail "fleet: no SSH connection to$unseen"

# sshd, its sessions and the readers are gone once the fleet is stopped.
[ -n "$(fleet_running)" ] && pass || fail "fleet: no sshd found running before the fleet was stopped"
# The SSH sessions Ansible keeps open (ControlPersist) are sshd's children.
sessions=$(fleet_children "${fleet_sshd_pids[@]}")
[ -n "$sessions" ] && pass || fail "fleet: sshd has no sessions while Ansible keeps its connections"
left=("${fleet_sim_pid[@]}" $sessions)
fleet_stop
# The sessions, which are not this shell's children, are given up to 5 s to
# be gone.
for pid in "${left[@]}"; do
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    ! kill -0 "$pid" 2>/dev/null || fail "fleet: process $pid still runs after the fleet was stopped"
done
if [ -n "$(fleet_running)" ]; then
    fail "fleet: sshd still runs after the fleet was stopped"
else
    pass
fi

if [ "$fails" -gt 0 ]; then
    echo "$passes passed, $fails failed"
    exit 1
fi
echo "$passes passed, 0 failed"
