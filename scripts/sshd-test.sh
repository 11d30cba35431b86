#!/usr/bin/env bash
# A private SFTP server for the tests: sshd on 127.0.0.1 with its own host key and configuration in DIR,
# serving only the local account "arkeltest" by password. Needs root (it creates the account and sshd
# must read the shadow file).
#
#   sshd-test.sh start DIR   start (reusing DIR's port and host key when DIR has them); prints
#                            port=, user=, password=, home= lines
#   sshd-test.sh rekey DIR   restart on the same port with a new host key; prints the same lines
#   sshd-test.sh stop DIR    stop it and lock the account's password again
#
# The account gets a fresh random password at every start and has no login shell, so it opens nothing
# outside these runs. The server also ends, and the account is locked, once the process that started
# it (SSHD_TEST_OWNER, else the caller) is gone, so a crashed test leaves nothing open.
set -euo pipefail

user=arkeltest
cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|rekey|stop DIR" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "sshd-test.sh needs root" >&2
  exit 77
fi

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

stop() {
  if [ -f "$dir/sshd.pid" ]; then
    pid=$(cat "$dir/sshd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/sshd.pid"
  fi
}

start() {
  mkdir -p -m 700 "$dir"
  mkdir -p -m 755 /run/sshd
  if ! getent passwd "$user" >/dev/null; then
    useradd --create-home --shell /usr/sbin/nologin "$user"
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s:%s\n' "$user" "$password" | chpasswd
  usermod --unlock "$user" >/dev/null 2>&1 || true
  [ -f "$dir/host_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -C arkel-test -f "$dir/host_ed25519"

  port=$(cat "$dir/port" 2>/dev/null || true)
  if [ -z "$port" ]; then
    for _ in $(seq 1 100); do
      candidate=$((20000 + RANDOM % 40000))
      if ! listening "$candidate"; then port=$candidate; break; fi
    done
    [ -n "$port" ] || { echo "no free port" >&2; exit 1; }
    echo "$port" >"$dir/port"
  fi

  cat >"$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
AllowUsers $user
PermitRootLogin no
UsePAM no
PasswordAuthentication yes
PermitEmptyPasswords no
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
StrictModes no
AllowTcpForwarding no
X11Forwarding no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
LogLevel VERBOSE
EOF
  /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
  owner=${SSHD_TEST_OWNER:-$PPID}
  pidfile="$dir/sshd.pid"
  setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
    if [ -f "$2" ]; then kill "$(cat "$2")" 2>/dev/null; usermod --lock "$3" >/dev/null 2>&1; fi' \
    watch "$owner" "$pidfile" "$user" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    if [ -f "$dir/sshd.pid" ] && listening "$port"; then
      echo "port=$port"
      echo "user=$user"
      echo "password=$password"
      echo "home=$(getent passwd "$user" | cut -d: -f6)"
      return 0
    fi
    sleep 0.1
  done
  echo "sshd did not start; see $dir/sshd.log" >&2
  exit 1
}

case "$cmd" in
  start) stop; start ;;
  rekey) stop; rm -f "$dir/host_ed25519" "$dir/host_ed25519.pub"; start ;;
  stop) stop; usermod --lock "$user" >/dev/null 2>&1 || true ;;
  *) echo "usage: $0 start|rekey|stop DIR" >&2; exit 2 ;;
esac
