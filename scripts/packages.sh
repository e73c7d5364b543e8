# Sourced by the set-up scripts: collects the Debian packages whose test
# fails and installs them in one apt run.
#   need <package> <test command...>    the package, unless the test passes
#   install_needed <script name>        installs what was collected
packages=()
need() {
  local package=$1; shift
  if ! "$@" >/dev/null 2>&1 && [[ " ${packages[*]} " != *" $package "* ]]; then
    packages+=("$package")
  fi
}
have_header() { [ -e "/usr/include/$1" ]; }
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
as_root() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# Another package manager may hold apt's or dpkg's lock, as a fresh
# machine's daily update often does right after boot: each apt-get run waits
# for it, all in all up to DISCROBOT_APT_LOCK_WAIT seconds (300), then gives
# up saying so. dpkg's lock apt-get waits for itself (DPkg::Lock::Timeout);
# the lock of the package lists, which apt-get update takes, it does not, so
# a run refused that lock is tried again here until the time is up.
apt_lock_wait=${DISCROBOT_APT_LOCK_WAIT:-300}
apt_lock_poll=${DISCROBOT_APT_LOCK_POLL:-5}
apt_lock_refused() { grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg' <<<"$1"; }

# apt_waiting <script name> <apt-get arguments...>: leaves apt-get's words in
# $log; fails as apt-get does, or when the lock stays taken too long.
apt_waiting() {
  local script=$1 waited=no left
  shift
  local deadline=$((SECONDS + apt_lock_wait))
  while :; do
    left=$((deadline - SECONDS))
    ((left > 0)) || left=0
    # env, not export: sudo would drop an exported variable.
    log=$(as_root env DEBIAN_FRONTEND=noninteractive "${DISCROBOT_APT_GET:-apt-get}" -qq \
            -o DPkg::Lock::Timeout="$left" "$@" 2>&1) && return 0
    apt_lock_refused "$log" || return 1
    if ((SECONDS >= deadline)); then
      log+=$'\n'"$script: another package manager held apt's lock for all of ${apt_lock_wait} s;"
      log+=" gave up (let it finish, or set DISCROBOT_APT_LOCK_WAIT to wait longer)"
      return 1
    fi
    if [ "$waited" = no ]; then
      echo "$script: another package manager holds apt's lock; waiting for it (up to ${apt_lock_wait} s)" >&2
      waited=yes
    fi
    sleep "$apt_lock_poll"
  done
}

install_needed() {
  [ ${#packages[@]} -gt 0 ] || return 0
  echo "$1: installing ${packages[*]}"
  # Packages of another architecture need it added first.
  local package
  for package in "${packages[@]}"; do
    if [[ $package == *:* ]] &&
        ! dpkg --print-foreign-architectures | grep -qx "${package#*:}"; then
      as_root dpkg --add-architecture "${package#*:}"
    fi
  done
  # apt and dpkg report every package they unpack, even with -qq: their
  # words are shown only when they fail.
  local log
  if ! apt_waiting "$1" update || ! apt_waiting "$1" install -y --no-install-recommends "${packages[@]}"; then
    echo "$log" >&2
    echo "$1: could not install ${packages[*]}" >&2
    exit 1
  fi
}
