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
  # env, not export: sudo would drop an exported variable. apt and dpkg
  # report every package they unpack, even with -qq: their words are shown
  # only when they fail.
  local apt=(as_root env DEBIAN_FRONTEND=noninteractive apt-get -qq) log
  if ! log=$("${apt[@]}" update 2>&1 &&
             "${apt[@]}" install -y --no-install-recommends "${packages[@]}" 2>&1); then
    echo "$log" >&2
    echo "$1: could not install ${packages[*]}" >&2
    exit 1
  fi
}
