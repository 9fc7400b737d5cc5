# shellcheck shell=bash
# What the fleet's benchmarks share, sourced on the controller of
# tests/fleet/fleet (its FLEET_* variables set). The caller defines die.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
files=$FLEET_FILES/update/Linux

now() { date +%s.%N; }
elapsed() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.2f}")' "$1" "$2"; }

publish() {  # COMPONENT PROGRAM MANIFEST BUILD MIB: a stand-in program that waits
  # Padding after the exec, which the shell never reads, gives the program its
  # size: base64, so that it stays text.
  { printf '#!/bin/sh\n# build %s\nexec sleep 3600\n' "$4"; head -c "$(( $5 * 786432 ))" /dev/urandom | base64; } \
    >"$files/$1/$2.new"
  mv "$files/$1/$2.new" "$files/$1/$2"
  printf '{"hash256": "%s"}\n' "$(sha256sum "$files/$1/$2" | cut -d' ' -f1)" >"$files/$1/$3"
  # Signed as the maker signs, with the key whose public half the bench's build carries.
  if [[ -n "${VESMAR_TEST_SIGNING_KEY:-}" ]]; then
    openssl pkeyutl -sign -rawin -inkey "$VESMAR_TEST_SIGNING_KEY" -in "$files/$1/$3" | base64 -w0 >"$files/$1/$3.sig"
  fi
}
published_digest() { sha256sum "$files/Vesmar/Vesmar.lin" | cut -d' ' -f1; }

# Every kiosk's application must be the published one.
check_converged() {  # WHAT
  local digest kiosk
  digest=$(published_digest)
  for kiosk in $FLEET_KIOSKS; do
    [[ "$(sha256sum "$FLEET_DIR/kiosks/$kiosk/home/$FLEET_USER/.vesmar/Vesmar" | cut -d' ' -f1)" == "$digest" ]] ||
      die "$1: $kiosk is not on the published build"
  done
}

# SSH as Ansible logs in: its user, key and options.
ansible_settings=$(ansible-config dump -t all 2>/dev/null)
ssh_setting() {  # NAME: the ssh connection's setting as Ansible resolves it, "" for none
  sed -n '/^ssh:$/,/^$/p' <<<"$ansible_settings" | sed -n "s/^$1([^)]*) = //p" | head -n1 | sed 's/^None$//'
}
ansible_forks=$(sed -n 's/^DEFAULT_FORKS([^)]*) = //p' <<<"$ansible_settings")
ssh_user=$(ssh_setting remote_user)
ssh_key=$(ssh_setting private_key_file)
read -r -a ssh_options <<<"$(ssh_setting ssh_args) $(ssh_setting ssh_common_args) $(ssh_setting ssh_extra_args)"
# Options given first win over Ansible's own (ssh takes an option's first value).
# Multiplexed over masters of our own, beside Ansible's, which the harness
# closes at its end: for the commands that accompany a measurement.
ssh_control=$FLEET_DIR/controller/cp
kiosk_ssh() {  # KIOSK COMMAND...
  ssh -o ControlMaster=auto -o ControlPersist=600 -o "ControlPath=$ssh_control/bench-%h" \
    "${ssh_options[@]}" -o BatchMode=yes ${ssh_key:+-i "$ssh_key"} -l "${ssh_user:-root}" "$@"
}
# A connection of its own, as a technician's loop over the kiosks makes: the
# bare work pays its handshake, as a rollout on a real fleet does.
fresh_ssh() {  # KIOSK COMMAND...
  ssh -o ControlMaster=no -o ControlPath=none "${ssh_options[@]}" -o BatchMode=yes \
    ${ssh_key:+-i "$ssh_key"} -l "${ssh_user:-root}" "$@"
}
# ARGUMENTS run as the kiosk user with the environment the role gives it,
# over SSH (kiosk_ssh or fresh_ssh).
as_kiosk_user() {  # SSH KIOSK ARGUMENT...
  local ssh=$1 kiosk=$2 uid
  shift 2
  uid=$(cat "$FLEET_DIR/kiosks/$kiosk/uid")
  "$ssh" "$kiosk" "$(printf '%q ' sudo -n -u "$FLEET_USER" env "XDG_RUNTIME_DIR=/run/user/$uid" \
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus" "$@")"
}

# The download host's requests and bytes from line FROM of its log on.
served_since() {  # FROM: prints "REQUESTS BYTES"
  tail -n "+$1" "$FLEET_ACCESS_LOG" | awk '{ n++; bytes += $4 } END { printf "%d %d\n", n, bytes }'
}
log_lines() { wc -l <"$FLEET_ACCESS_LOG"; }
