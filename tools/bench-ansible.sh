#!/usr/bin/env bash
# The Ansible collection on a fleet: plays against 1, 4, 16 and 64 hosts
# reached over SSH (tools/fleet.sh: sshd on 127.0.0.2 to 127.0.0.65), forks as
# many as the hosts, with Ansible's pipelining; each host has a simulated
# reader paced at 9600 baud and a kdxctl that sees that reader alone. Prints
# the medians of RUNS plays of each kind, the sizes alternated, and one table.
#   tools/bench-ansible.sh [RUNS]        (default 5; builds Release in build-bench)
#   BUILD=DIR tools/bench-ansible.sh     (use the programs of build folder DIR)
#   HOSTS="1 4" tools/bench-ansible.sh   (other fleet sizes, up to 64)
#   ANSIBLE_PIPELINING=False tools/bench-ansible.sh   (without pipelining: five
#                                        SSH exchanges a task instead of one)
# Every play of the module starts on freshly started readers that hold zeros,
# so the first play of a pair writes every reader (all: true, readers: 1) and
# the second finds them as the setup says; a third plays Ansible's ping
# instead, what Ansible and SSH cost alone. A play before the measured ones
# opens the SSH connections to all the hosts, which the measured plays then
# share (ControlPersist, kept for 10 minutes here).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
read -r -a sizes <<<"${HOSTS:-1 4 16 64}"
if [ -n "${BUILD:-}" ]; then
    build=$(cd "$BUILD" && pwd)
else
    build="$PWD/build-bench"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j4 --target kdxctl kdxsim >/dev/null
fi
kdxctl="$build/src/ctl/kdxctl"
kdxsim="$build/kdxsim"
for p in ansible-playbook "$kdxctl" "$kdxsim"; do
    command -v "$p" >/dev/null || { echo "bench-ansible: $p is missing" >&2; exit 1; }
done
largest=0
for n in "${sizes[@]}"; do [ "$n" -le "$largest" ] || largest=$n; done

work=$(mktemp -d)
# shellcheck source=tools/fleet.sh
. tools/fleet.sh
trap 'fleet_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export ANSIBLE_COLLECTIONS_PATH="$PWD/contrib/ansible" ANSIBLE_NOCOLOR=1 ANSIBLE_HOME="$work/ansible" \
    ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_RETRY_FILES_ENABLED=false \
    ANSIBLE_PIPELINING="${ANSIBLE_PIPELINING:-True}" \
    ANSIBLE_SSH_ARGS="-C -o ControlMaster=auto -o ControlPersist=600s"
unset ANSIBLE_STDOUT_CALLBACK ANSIBLE_CONFIG

zero="$work/zero.kdx"
for _ in $(seq 10); do printf ' 0 0 0 0 0 0 0 0\r\n'; done >"$zero"
cat >"$work/play.yml" <<YAML
- hosts: tills
  gather_facts: false
  tasks:
    - name: the till's reader holds the shop's setup
      kdxcfg.kdx7704.reader:
        src: "$PWD/tests/data/shop.kdx"
        all: true
        readers: 1
        kdxctl: "{{ kdx_kdxctl }}"
YAML
# The same play with Ansible's own ping in place of the module: what Ansible
# and SSH cost by themselves.
cat >"$work/ping.yml" <<YAML
- hosts: tills
  gather_facts: false
  tasks:
    - ansible.builtin.ping:
YAML

fleet_start "$work" "$largest"
fleet_ansible_env

# fresh HOSTS: readers holding zeros on hosts 1..HOSTS, and their inventory.
fresh() {
    local i
    fleet_sims 1 "$1" --paced --image "$zero"
    fleet_inventory "$work/inventory" "$1"
}

# timed HOSTS EXPECTED [PLAYBOOK]: one play; prints its wall time in seconds.
# Every host's recap must say EXPECTED ("changed=1" or "changed=0").
timed() {
    local hosts=$1 want=$2 book=${3:-$work/play.yml} start end
    start=$(date +%s.%N)
    ansible-playbook -f "$hosts" -i "$work/inventory" "$book" >"$work/out" 2>&1 || {
        [ $? -ne 99 ] || exit 130 # Ctrl+C
        cat "$work/out" >&2
        echo "bench-ansible: the play failed" >&2
        exit 1
    }
    end=$(date +%s.%N)
    local n
    n=$(grep -cE "^till[0-9]+ +: ok=1 +$want +unreachable=0 +failed=0" "$work/out" || true)
    if [ "$n" -ne "$hosts" ]; then
        cat "$work/out" >&2
        echo "bench-ansible: wanted $want on $hosts hosts" >&2
        exit 1
    fi
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm-up: the SSH connections to all the hosts, and Ansible's caches.
fresh "$largest"
timed "$largest" changed=1 >/dev/null

for n in "${sizes[@]}"; do : >"$work/w$n" && : >"$work/o$n" && : >"$work/p$n"; done
: >"$work/load"
for r in $(seq "$runs"); do
    for n in "${sizes[@]}"; do
        fresh "$n"
        timed "$n" changed=1 >>"$work/w$n"
        timed "$n" changed=0 >>"$work/o$n"
        timed "$n" changed=0 "$work/ping.yml" >>"$work/p$n"
    done
    cut -d' ' -f1 /proc/loadavg >>"$work/load"
    echo "run $r of $runs done" >&2
done

case "${ANSIBLE_PIPELINING}" in
[Tt]rue | [Yy]es | 1 | [Oo]n) how="SSH with pipelining" ;;
*) how="SSH" ;;
esac
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
first=${sizes[0]}
w1=$(median <"$work/w$first")
o1=$(median <"$work/o$first")
p1=$(median <"$work/p$first")

echo
echo "Programs of $(basename "$build"), $(nproc) CPUs, Ansible over $how, forks as many as hosts," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (1-minute load after each run:" \
    "$(tr '\n' ' ' <"$work/load" | sed 's/ $//')), $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs plays"
echo
echo "| Hosts | Readers written | Readers already as the setup | Ping in place of the module | Written, of $first host(s) | As the setup, of $first | Ping, of $first |"
echo "|---|---|---|---|---|---|---|"
for n in "${sizes[@]}"; do
    w=$(median <"$work/w$n")
    o=$(median <"$work/o$n")
    p=$(median <"$work/p$n")
    printf '| %d | %.2f s | %.2f s | %.2f s | %s | %s | %s |\n' "$n" "$w" "$o" "$p" \
        "$(ratio "$w" "$w1")" "$(ratio "$o" "$o1")" "$(ratio "$p" "$p1")"
done
