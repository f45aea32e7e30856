#!/usr/bin/env bash
# The Ansible module on a fleet: a play against four hosts reached over SSH
# (forks 4), beside the same play against one of them, each host with a
# simulated reader paced at 9600 baud (tools/fleet.sh sets them up). Prints
# the medians of RUNS plays of each kind, alternated, and one table.
#   tools/bench-ansible.sh [RUNS]        (default 5; builds Release in build-bench)
#   BUILD=DIR tools/bench-ansible.sh     (use the programs of build folder DIR)
#   ANSIBLE_PIPELINING=True tools/bench-ansible.sh   (Ansible's pipelining: one SSH
#                                        exchange a task instead of five)
# Every play starts on freshly started readers that hold zeros, so the first
# play of a pair writes every reader and the second finds them as the setup
# says; a third plays Ansible's ping instead, what Ansible and SSH cost alone. A play before the measured ones opens the SSH connections, which the
# measured plays then share (as Ansible's ControlPersist does in a fleet's run).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
if [ -n "${BUILD:-}" ]; then
    build=$(cd "$BUILD" && pwd)
else
    build="$PWD/build-bench"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target kdxctl kdxsim >/dev/null
fi
kdxctl="$build/src/ctl/kdxctl"
kdxsim="$build/kdxsim"
for p in ansible-playbook "$kdxctl" "$kdxsim"; do
    command -v "$p" >/dev/null || { echo "bench-ansible: $p is missing" >&2; exit 1; }
done

work=$(mktemp -d)
# shellcheck source=tools/fleet.sh
. tools/fleet.sh
trap 'fleet_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export ANSIBLE_LIBRARY="$PWD/contrib/ansible" ANSIBLE_NOCOLOR=1 ANSIBLE_HOME="$work/ansible" \
    ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_RETRY_FILES_ENABLED=false
unset ANSIBLE_STDOUT_CALLBACK ANSIBLE_CONFIG

zero="$work/zero.kdx"
for _ in $(seq 10); do printf ' 0 0 0 0 0 0 0 0\r\n'; done >"$zero"
cat >"$work/play.yml" <<YAML
- hosts: tills
  gather_facts: false
  tasks:
    - name: the till's reader holds the shop's setup
      kdx_reader:
        src: "$PWD/tests/data/shop.kdx"
        port: ["{{ kdx_port }}"]
        kdxctl: "$kdxctl"
YAML
# The same play with Ansible's own ping in place of the module: what Ansible
# and SSH cost by themselves.
cat >"$work/ping.yml" <<YAML
- hosts: tills
  gather_facts: false
  tasks:
    - ansible.builtin.ping:
YAML

fleet_start "$work"
fleet_ansible_env

# fresh HOSTS: readers holding zeros on hosts 1..HOSTS, and their inventory.
fresh() {
    local i
    for i in $(seq "$1"); do fleet_sim "$i" --paced --image "$zero"; done
    fleet_inventory "$work/inventory" "$1"
}

# timed HOSTS EXPECTED [PLAYBOOK]: one play; prints its wall time in seconds.
# Every host's recap must say EXPECTED ("changed=1" or "changed=0").
timed() {
    local hosts=$1 want=$2 book=${3:-$work/play.yml} start end
    start=$(date +%s.%N)
    ansible-playbook -f 4 -i "$work/inventory" "$book" >"$work/out" 2>&1 || {
        [ $? -ne 99 ] || exit 130 # Ctrl+C
        cat "$work/out" >&2
        echo "bench-ansible: the play failed" >&2
        exit 1
    }
    end=$(date +%s.%N)
    local n
    n=$(grep -cE "^till[0-9] +: ok=1 +$want +unreachable=0 +failed=0" "$work/out" || true)
    if [ "$n" -ne "$hosts" ]; then
        cat "$work/out" >&2
        echo "bench-ansible: wanted $want on $hosts hosts" >&2
        exit 1
    fi
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm-up: the SSH connections to all four hosts, and Ansible's caches.
fresh 4
timed 4 changed=1 >/dev/null

: >"$work/w1" && : >"$work/w4" && : >"$work/o1" && : >"$work/o4" && : >"$work/p1" && : >"$work/p4"
for r in $(seq "$runs"); do
    for hosts in 1 4; do
        fresh "$hosts"
        timed "$hosts" changed=1 >>"$work/w$hosts"
        timed "$hosts" changed=0 >>"$work/o$hosts"
        timed "$hosts" changed=0 "$work/ping.yml" >>"$work/p$hosts"
    done
    echo "run $r of $runs done" >&2
done

w1=$(median <"$work/w1")
w4=$(median <"$work/w4")
o1=$(median <"$work/o1")
o4=$(median <"$work/o4")
p1=$(median <"$work/p1")
p4=$(median <"$work/p4")
case "${ANSIBLE_PIPELINING:-}" in
[Tt]rue | [Yy]es | 1 | [Oo]n) how="SSH with pipelining" ;;
*) how="SSH" ;;
esac
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v r="$1" 'BEGIN { print (r <= 1.3) ? "yes" : "NO" }'; }
rw=$(ratio "$w4" "$w1")
ro=$(ratio "$o4" "$o1")
rp=$(ratio "$p4" "$p1")

echo
echo "Programs of $(basename "$build"), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
    "$(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs plays"
echo
echo "| Measured | Figure | Beside it, same run | Ratio | Goal | Met |"
echo "|---|---|---|---|---|---|"
printf '| Ansible over %s, 4 hosts (forks 4), readers written | %.2f s | one host %.2f s | %s | <= 1.3 | %s |\n' \
    "$how" "$w4" "$w1" "$rw" "$(met "$rw")"
printf '| Ansible over %s, 4 hosts (forks 4), readers already as the setup | %.2f s | one host %.2f s | %s | <= 1.3 | %s |\n' \
    "$how" "$o4" "$o1" "$ro" "$(met "$ro")"
printf '| Ansible over %s, 4 hosts (forks 4), ping in place of the module | %.2f s | one host %.2f s | %s | - | - |\n' \
    "$how" "$p4" "$p1" "$rp"
