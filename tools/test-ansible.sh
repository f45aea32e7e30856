#!/usr/bin/env bash
# Runs the Ansible module contrib/ansible/kdx_reader.py through ansible-playbook.
# First against localhost, with simulated readers (kdxsim) on pseudo-terminals
# of its own: a setup file, some settings as the task's parameters and a text
# setup from the controller; the first run changes the reader and the second
# finds it as the setup says, check mode only reads, diff mode shows the
# settings in words, bad settings or text and a reader that falls silent fail
# the task. Then a fleet on the real transport: four hosts reached over SSH
# (an sshd of the test's own on 127.0.0.2 to 127.0.0.5, tools/fleet.sh), each
# with a reader of its own, played with forks 4.
#   tools/test-ansible.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
kdxctl="$build/src/ctl/kdxctl"
kdxsim="$build/kdxsim"
for p in ansible-playbook ansible-doc python3 "$kdxctl" "$kdxsim"; do
    command -v "$p" >/dev/null || { echo "test-ansible: $p is missing" >&2; exit 1; }
done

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

export ANSIBLE_LIBRARY="$PWD/contrib/ansible" ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=false \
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

# local_play FILE TASK-ARGUMENTS: a play of one kdx_reader task on localhost,
# the arguments as YAML lines (indented by 8).
local_play() {
    cat >"$1" <<YAML
- hosts: localhost
  connection: local
  gather_facts: false
  vars:
    ansible_python_interpreter: /usr/bin/python3
  tasks:
    - name: the reader holds the setup
      kdx_reader:
$2
        kdxctl: "$kdxctl"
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

# reader_image PTY: the reader's 80 bytes, as a .KDX file's text.
reader_image() { "$kdxctl" read --port "$1" -q; }

zero="$work/zero.kdx"
for _ in $(seq 10); do printf ' 0 0 0 0 0 0 0 0\r\n'; done >"$zero"
shop="$PWD/tests/data/shop.kdx"
shop_task="        src: \"$shop\"
        port: [\"{{ kdx_port }}\"]"

# The documentation is whole: ansible-doc reads it, and it has what a module's
# page needs.
if ansible-doc -M "$PWD/contrib/ansible" kdx_reader >"$work/doc.out" 2>&1 &&
    grep -q 'ATTRIBUTES' "$work/doc.out" && grep -q 'REQUIREMENTS' "$work/doc.out" &&
    grep -q 'RETURN VALUES' "$work/doc.out"; then
    echo "ok   ansible-doc shows the module's documentation"
    pass
else
    fail "ansible-doc cannot show the module's documentation"
    sed 's/^/     /' "$work/doc.out"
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
[ "$(writes "$work/differs.log")" -eq 80 ] && pass ||
    fail "expected 80 writes in all, saw $(writes "$work/differs.log")"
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
        -m kdx_reader -a "$arguments" --tree "$work/$name" "$@" >"$work/$name.out" 2>&1 ||
        interrupted $?
}
arguments() { printf '{"src": "%s", "port": ["%s"], "kdxctl": "%s"}' "$1" "$2" "$kdxctl"; }
returned check "$(arguments "$shop" "$pty")" --check
returned run "$(arguments "$shop" "$pty")"
returned missing "$(arguments "$work/no-such.kdx" "$pty")"
returned silent "$(arguments "$shop" "$(head -n1 "$work/silent.log")")"
if python3 - "$PWD/contrib/ansible/kdx_reader.py" "$work" "$pty" <<'PY'; then pass; else fail "returned values"; fi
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
[ "$(writes "$work/settings.log")" -eq 80 ] && pass ||
    fail "settings: expected 80 writes in all, saw $(writes "$work/settings.log")"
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
[ "$(writes "$work/settings.log")" -eq 80 ] && pass || fail "settings: a bad setting wrote"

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
[ "$(writes "$work/content.log")" -eq 80 ] && pass || fail "content: bad text wrote"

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

# A fleet on the real transport: four hosts over SSH, forks 4.
fleet_start "$work"
for i in 1 2 3 4; do fleet_sim "$i" --image "$zero"; done
fleet_ansible_env
sshd_lines=$(wc -l <"$fleet_dir/sshd.log")
cat >"$work/fleet.yml" <<YAML
- hosts: tills
  gather_facts: false
  tasks:
    - name: the till's reader as the shop wants it
      kdx_reader:
        settings:
          buzzer_volume: Medium
          enable_track2_reading: true
          prefix_code: "[A]"
          direct_scan_code: false
        port: ["{{ kdx_port }}"]
        kdxctl: "$kdxctl"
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
changed="ok=1 changed=1 unreachable=0 failed=0"
unchanged="ok=1 changed=0 unreachable=0 failed=0"
failed="ok=0 changed=0 unreachable=0 failed=1"

# Zeros with the settings: byte 1 has the volume Medium (0x20), byte 2 the
# prefix's [A] (65 as a key name), byte 14 Track 2 (0x20).
{
    printf ' 0 32 65 0 0 0 0 0\r\n 0 0 0 0 0 0 32 0\r\n'
    tail -n +3 "$zero"
} >"$work/fleet-expected.kdx"
fleet_play "fleet over SSH, first run" "$changed" "$changed" "$changed" "$changed"
for i in 1 2 3 4; do
    [ "$(writes "$fleet_dir/sim$i.log")" -eq 80 ] && pass ||
        fail "fleet: till$i's reader got $(writes "$fleet_dir/sim$i.log") writes, not 80"
done
# Each host was reached through the test's sshd, on its own address.
for a in "${fleet_addresses[@]}"; do
    tail -n +"$((sshd_lines + 1))" "$fleet_dir/sshd.log" | grep -q "on $a port $fleet_port" && pass ||
        fail "fleet: no SSH connection to $a during the play"
done
fleet_play "fleet over SSH, second run" "$unchanged" "$unchanged" "$unchanged" "$unchanged"
for i in 1 2 3 4; do
    [ "$(writes "$fleet_dir/sim$i.log")" -eq 80 ] && pass ||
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

# sshd, its sessions and the readers are gone once the fleet is stopped.
[ -n "$(fleet_running)" ] && pass || fail "fleet: no sshd found running before the fleet was stopped"
# The SSH sessions Ansible keeps open (ControlPersist) are sshd's children.
sessions=$(fleet_children "$fleet_sshd_pid")
[ -n "$sessions" ] && pass || fail "fleet: sshd has no sessions while Ansible keeps its connections"
left=("${fleet_sim_pid[@]}" $sessions)
fleet_stop
for pid in "${left[@]}"; do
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
