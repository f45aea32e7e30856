# A fleet of up to 64 hosts on this machine for Ansible: sshd listening on the
# loopback addresses 127.0.0.2 to 127.0.0.65 (one sshd for each 16 of them,
# sshd's limit of listening sockets), with a host key and a user key made for
# the run, and for each host a simulated reader (kdxsim on a pseudo-terminal)
# with a device folder of its own and a kdxctl that looks only there. Sourced
# by tools/test-ansible.sh and tools/bench-ansible.sh.
#
#   fleet_start WORK_DIR [HOSTS] starts sshd for hosts 1..HOSTS (4, at most 64);
#                                its files go under WORK_DIR/fleet
#   fleet_sim HOST [options]     starts (or restarts) HOST's kdxsim
#   fleet_inventory FILE [HOSTS] writes an inventory of hosts 1..HOSTS (4)
#   fleet_stop                   ends the SSH connections, sshd and the readers
#
# Each host's reader is its device folder's ttyUSB0 (fleet_devdir HOST), and
# the host's variable kdx_kdxctl names the kdxctl that looks for devices
# there, so that a task with all: true, or the port doctor, sees that reader
# alone and never the machine's own serial ports.
#
# Nothing is installed or changed outside WORK_DIR, except /run/sshd (sshd's
# privilege separation folder), which is made when missing and removed again.
# Needs: kdxsim and kdxctl (paths in $kdxsim and $kdxctl), /usr/sbin/sshd, ssh,
# ssh-keygen, python3.

fleet_max=64
fleet_addresses=()
for fleet_i in $(seq "$fleet_max"); do fleet_addresses+=("127.0.0.$((fleet_i + 1))"); done
unset fleet_i
fleet_hosts=0
fleet_dir=""
fleet_port=""
fleet_sshd_pids=()
fleet_made_run_sshd=""
declare -A fleet_sim_pid=() fleet_pty=()

fleet_fail() {
    echo "fleet: $*" >&2
    exit 1
}

# A TCP port that is free on every address of the fleet.
fleet_free_port() {
    python3 - "${fleet_addresses[@]:0:$fleet_hosts}" <<'PY'
import socket, sys
for _ in range(50):
    first = socket.socket()
    first.bind((sys.argv[1], 0))
    port = first.getsockname()[1]
    held = [first]
    try:
        for address in sys.argv[2:]:
            s = socket.socket()
            held.append(s)
            s.bind((address, port))
    except OSError:
        continue
    finally:
        for s in held:
            s.close()
    print(port)
    sys.exit(0)
sys.exit("no free port")
PY
}

fleet_start() {
    local work=$1
    fleet_hosts=${2:-4}
    [ "$fleet_hosts" -ge 1 ] && [ "$fleet_hosts" -le "$fleet_max" ] ||
        fleet_fail "from 1 to $fleet_max hosts, not $fleet_hosts"
    fleet_dir="$work/fleet"
    mkdir -p "$fleet_dir/cp" "$fleet_dir/remote-tmp"
    chmod 700 "$fleet_dir"
    for p in /usr/sbin/sshd ssh ssh-keygen python3; do
        command -v "$p" >/dev/null || fleet_fail "$p is missing (openssh-server, openssh-client)"
    done
    ssh-keygen -q -t ed25519 -N '' -C "kdxcfg fleet host" -f "$fleet_dir/host_key"
    ssh-keygen -q -t ed25519 -N '' -C "kdxcfg fleet user" -f "$fleet_dir/user_key"
    cp "$fleet_dir/user_key.pub" "$fleet_dir/authorized_keys"
    chmod 600 "$fleet_dir/authorized_keys"
    fleet_user=$(id -un)
    local addresses=("${fleet_addresses[@]:0:$fleet_hosts}")
    fleet_port=$(fleet_free_port) || fleet_fail "no free port on ${addresses[*]}"

    if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
        mkdir -p /run/sshd
        chmod 755 /run/sshd
        fleet_made_run_sshd=1
    fi
    # sshd listens on at most 16 sockets: one sshd for each 16 addresses.
    local first n config
    for ((first = 0; first < fleet_hosts; first += 16)); do
        n=$((first / 16 + 1))
        config="$fleet_dir/sshd$n.config"
        {
            echo "Port $fleet_port"
            for a in "${addresses[@]:$first:16}"; do echo "ListenAddress $a"; done
            echo "HostKey $fleet_dir/host_key"
            echo "PidFile $fleet_dir/sshd$n.pid"
            echo "AuthorizedKeysFile $fleet_dir/authorized_keys"
            echo "AllowUsers $fleet_user"
            echo "PubkeyAuthentication yes"
            echo "PasswordAuthentication no"
            echo "KbdInteractiveAuthentication no"
            echo "UsePAM no"
            # The key files live under a temporary folder that others may enter.
            echo "StrictModes no"
            [ "$(id -u)" -eq 0 ] && echo "PermitRootLogin prohibit-password"
            echo "AllowTcpForwarding no"
            echo "X11Forwarding no"
            echo "Subsystem sftp internal-sftp"
            # Every host of a play connects at once (forks as many as hosts):
            # sshd's default drops unauthenticated connections beyond 10.
            echo "MaxStartups 200"
            echo "MaxSessions 50"
            echo "LogLevel VERBOSE"
        } >"$config"
        /usr/sbin/sshd -t -f "$config" || fleet_fail "sshd refuses its configuration $config"
        /usr/sbin/sshd -D -f "$config" -E "$fleet_dir/sshd$n.log" </dev/null >/dev/null 2>&1 &
        fleet_sshd_pids+=($!)
    done

    local host_key
    host_key=$(cut -d' ' -f1,2 "$fleet_dir/host_key.pub")
    : >"$fleet_dir/known_hosts"
    for a in "${addresses[@]}"; do
        echo "[$a]:$fleet_port $host_key" >>"$fleet_dir/known_hosts"
    done

    # Ready when every address answers with the host's key (looked at side
    # by side).
    local a pids=() i
    for a in "${addresses[@]}"; do
        fleet_wait_ssh "$a" &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || {
            cat "$fleet_dir"/sshd*.log | sed 's/^/     /' >&2
            fleet_fail "sshd does not answer on ${addresses[$i]}:$fleet_port"
        }
    done
}

# fleet_wait_ssh ADDRESS: waits up to 10 s for ADDRESS to answer.
fleet_wait_ssh() {
    local pid
    for _ in $(seq 200); do
        fleet_ssh "$1" true 2>/dev/null && return 0
        for pid in "${fleet_sshd_pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
        sleep 0.05
    done
    return 1
}

fleet_ssh_options() {
    echo "-o UserKnownHostsFile=$fleet_dir/known_hosts -o GlobalKnownHostsFile=/dev/null" \
        "-o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o BatchMode=yes" \
        "-o IdentityFile=$fleet_dir/user_key"
}

# fleet_ssh ADDRESS COMMAND...: one command on a fleet host, without Ansible.
fleet_ssh() {
    local a=$1
    shift
    # shellcheck disable=SC2046
    ssh -F /dev/null $(fleet_ssh_options) -p "$fleet_port" -l "$fleet_user" "$a" "$@" </dev/null
}

# fleet_devdir HOST: HOST's device folder, whose ttyUSB0 is its reader.
fleet_devdir() { echo "$fleet_dir/host$1/dev"; }

# fleet_sim HOST [kdxsim options]: HOST's reader, started anew; its port's path
# goes into fleet_pty[HOST] and its device folder's ttyUSB0 leads there, its
# log (one line per command) goes to $fleet_dir/simHOST.log. The host's kdxctl,
# $fleet_dir/hostHOST/kdxctl, is $kdxctl looking for devices and lock files in
# the host's folder alone.
fleet_sim() {
    fleet_sim_start "$@"
    fleet_sim_ready "$1"
}

# fleet_sims FIRST LAST [kdxsim options]: fleet_sim for hosts FIRST to LAST,
# started side by side.
fleet_sims() {
    local first=$1 last=$2 host
    shift 2
    for host in $(seq "$first" "$last"); do fleet_sim_start "$host" "$@"; done
    for host in $(seq "$first" "$last"); do fleet_sim_ready "$host"; done
}

fleet_sim_start() {
    local host=$1
    shift
    if [ -n "${fleet_sim_pid[$host]:-}" ]; then
        kill "${fleet_sim_pid[$host]}" 2>/dev/null || true
        wait "${fleet_sim_pid[$host]}" 2>/dev/null || true
    fi
    local log="$fleet_dir/sim$host.log"
    mkdir -p "$(fleet_devdir "$host")" "$fleet_dir/host$host/lock"
    rm -f "$log"
    "$kdxsim" "$@" >"$log" 2>&1 &
    fleet_sim_pid[$host]=$!
}

fleet_sim_ready() {
    local host=$1 log="$fleet_dir/sim$1.log" dev pty=""
    dev=$(fleet_devdir "$host")
    for _ in $(seq 200); do
        pty=$(head -n1 "$log" 2>/dev/null || true)
        [ -n "$pty" ] && [ -e "$pty" ] && break
        pty=""
        sleep 0.05
    done
    [ -n "$pty" ] || fleet_fail "kdxsim of host $host did not start"
    fleet_pty[$host]=$pty
    ln -sfn "$pty" "$dev/ttyUSB0"
    printf '#!/bin/bash\nexec %q "$@" --dev-dir %q --lock-dir %q\n' "$kdxctl" "$dev" \
        "$fleet_dir/host$host/lock" >"$fleet_dir/host$host/kdxctl"
    chmod 755 "$fleet_dir/host$host/kdxctl"
}

# fleet_inventory FILE [HOSTS]: hosts till1..tillHOSTS in group "tills", each
# with its reader's port in the variable "kdx_port", its device folder in
# "kdx_devdir" and its kdxctl in "kdx_kdxctl".
fleet_inventory() {
    local file=$1 count=${2:-4} i
    [ "$count" -le "$fleet_hosts" ] || fleet_fail "an inventory of $count hosts, of $fleet_hosts started"
    {
        echo "[tills]"
        for i in $(seq "$count"); do
            echo "till$i ansible_host=${fleet_addresses[$((i - 1))]} kdx_port=${fleet_pty[$i]}" \
                "kdx_devdir=$(fleet_devdir "$i") kdx_kdxctl=$fleet_dir/host$i/kdxctl"
        done
        echo
        echo "[tills:vars]"
        echo "ansible_connection=ssh"
        echo "ansible_port=$fleet_port"
        echo "ansible_user=$fleet_user"
        echo "ansible_ssh_private_key_file=$fleet_dir/user_key"
        echo "ansible_ssh_common_args=-F /dev/null $(fleet_ssh_options)"
        echo "ansible_python_interpreter=/usr/bin/python3"
        echo "ansible_remote_tmp=$fleet_dir/remote-tmp"
    } >"$file"
}

# The environment for ansible-playbook against the fleet: its SSH master
# connections live in the fleet's folder, under names fleet_stop can find.
fleet_ansible_env() {
    export ANSIBLE_SSH_CONTROL_PATH_DIR="$fleet_dir/cp"
    export ANSIBLE_SSH_CONTROL_PATH='%(directory)s/%%h-%%p'
}

# fleet_children PID...: the processes whose parent is one of PID (read from
# /proc in one go; the field after the command's name, which may hold spaces
# and parentheses, is the state, then the parent).
fleet_children() {
    awk -v parents=" $* " 'FNR == 1 {
            rest = $0
            sub(/^.*\) /, "", rest)
            split(rest, f, " ")
            if (index(parents, " " f[2] " ")) { split(FILENAME, p, "/"); print p[3] }
        }' /proc/[0-9]*/stat 2>/dev/null
    return 0
}

# fleet_running: the processes that still run with one of the fleet's sshd
# configurations on their command line (the pattern does not match its own
# text, so grep does not find itself).
fleet_running() {
    grep -laE -- "$fleet_dir/ss[h]d[0-9]+\.config" /proc/[0-9]*/cmdline 2>/dev/null |
        sed -E 's|^/proc/([0-9]+)/cmdline$|\1|'
    return 0
}

fleet_stop() {
    [ -n "$fleet_dir" ] || return 0
    local a pid
    if [ -n "$fleet_port" ]; then
        # The master connections, side by side.
        local exits=()
        for a in "${fleet_addresses[@]:0:$fleet_hosts}"; do
            if [ -S "$fleet_dir/cp/$a-$fleet_port" ]; then
                ssh -F /dev/null -o ControlPath="$fleet_dir/cp/$a-$fleet_port" -O exit \
                    -p "$fleet_port" "$a" >/dev/null 2>&1 &
                exits+=($!)
            fi
        done
        for pid in "${exits[@]}"; do wait "$pid" 2>/dev/null || true; done
    fi
    if [ "${#fleet_sshd_pids[@]}" -gt 0 ]; then
        # The sessions' own sshd processes first, then the listeners.
        for pid in $(fleet_children "${fleet_sshd_pids[@]}"); do
            kill "$pid" 2>/dev/null || true
        done
        for pid in "${fleet_sshd_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
        for pid in "${fleet_sshd_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    fi
    fleet_sshd_pids=()
    for pid in "${fleet_sim_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${fleet_sim_pid[@]}"; do wait "$pid" 2>/dev/null || true; done
    fleet_sim_pid=()
    if [ -n "$fleet_made_run_sshd" ]; then
        rmdir /run/sshd 2>/dev/null || true
        fleet_made_run_sshd=""
    fi
}
