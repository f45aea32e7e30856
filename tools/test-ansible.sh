#!/usr/bin/env bash
# Runs the Ansible module contrib/ansible/kdx_reader.py through ansible-playbook
# against localhost with a simulated reader (kdxsim) on a pseudo-terminal:
# the first run changes the reader, the second finds it as the file says, check
# mode only reads, and a reader that falls silent fails the task.
#   tools/test-ansible.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
kdxctl="$build/src/ctl/kdxctl"
kdxsim="$build/kdxsim"
for p in ansible-playbook "$kdxctl" "$kdxsim"; do
    command -v "$p" >/dev/null || { echo "test-ansible: $p is missing" >&2; exit 1; }
done

work=$(mktemp -d)
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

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

setup="$PWD/tests/data/shop.kdx"
cat >"$work/play.yml" <<YAML
- hosts: localhost
  connection: local
  gather_facts: false
  vars:
    ansible_python_interpreter: /usr/bin/python3
  tasks:
    - name: the reader holds the shop's setup
      kdx_reader:
        src: "$setup"
        port: ["{{ port }}"]
        kdxctl: "$kdxctl"
YAML

export ANSIBLE_LIBRARY="$PWD/contrib/ansible" ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=false \
    ANSIBLE_INVENTORY_UNPARSED_WARNING=false ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/tmp"

fails=0
passes=0
# play NAME EXPECTED-RECAP [ansible-playbook options]
play() {
    local name=$1 want=$2
    shift 2
    local status=0
    ansible-playbook -i localhost, "$work/play.yml" "$@" >"$work/$name.out" 2>&1 || status=$?
    local recap
    recap=$(grep -E '^localhost +:' "$work/$name.out" | sed -E 's/ +/ /g' || true)
    if [[ "$recap" == *"$want"* ]]; then
        echo "ok   $name: $want"
        passes=$((passes + 1))
    else
        echo "FAIL $name: wanted '$want', got '$recap' (status $status)"
        sed 's/^/     /' "$work/$name.out"
        fails=$((fails + 1))
    fi
}

start_sim differs
play "check mode on a reader that differs" "ok=1 changed=1 unreachable=0 failed=0" -e port="$pty" --check
if grep -q '^8200' "$work/differs.log"; then
    echo "FAIL check mode wrote to the reader"
    fails=$((fails + 1))
else
    passes=$((passes + 1))
fi
play "first run" "ok=1 changed=1 unreachable=0 failed=0" -e port="$pty"
play "second run" "ok=1 changed=0 unreachable=0 failed=0" -e port="$pty"
# The second run read the reader once and wrote nothing.
writes=$(grep -c '^8200' "$work/differs.log" || true)
if [ "$writes" -eq 80 ]; then
    passes=$((passes + 1))
else
    echo "FAIL expected 80 writes in all, saw $writes"
    fails=$((fails + 1))
fi
play "check mode on a reader as the file says" "ok=1 changed=0 unreachable=0 failed=0" -e port="$pty" --check

start_sim silent --silent-from 20
play "a silent reader" "ok=0 changed=0 unreachable=0 failed=1" -e port="$pty"
if grep -q "address 20" "$work/a silent reader.out"; then
    passes=$((passes + 1))
else
    echo "FAIL the failure does not name the address"
    fails=$((fails + 1))
fi

if [ "$fails" -gt 0 ]; then
    echo "$passes passed, $fails failed"
    exit 1
fi
echo "$passes passed, 0 failed"
