# Debian's own source packages of this release, for the scripts that build
# libraries from them for another platform (scripts/windows-deps.sh,
# scripts/wasm-deps.sh). The sources
# come through a private apt configuration (a deb-src list of this release and its
# updates under ROOT/apt), so that the machine's own apt set-up is left as it is.
# Sourced, not run:
#
#   . scripts/debian-sources.sh
#   debian_sources NAME ROOT PACKAGE...
#   [ "$sources_fetched" ] || exit 0   # built already: nothing to do
#   cmake -S "$(source_dir PACKAGE)" ...  # build into ROOT/prefix
#   debian_sources_done
#
# ROOT/prefix/.built names the versions built, the calling script's text and this
# file's: a new version of a package or a change to either script builds anew.

# The stamp the libraries built from versions (PACKAGE=VERSION ...) would have.
_debian_sources_stamp() {
  printf '%s\n' "$@" "$(cat "$0" "${BASH_SOURCE[0]}" | sha256sum | cut -c1-16)"
}

# sources_fetched empty when ROOT/prefix holds what the packages' current versions build;
# else "yes", with their sources unpacked under ROOT/src, ROOT/prefix made empty and the
# array versions naming them. NAME begins the lines it writes on standard error. (It
# returns 0 whatever it finds, so that set -e holds inside it.)
debian_sources() {
  local name=$1 root=$2
  shift 2
  sources_fetched=
  _debian_sources_root=$root
  _debian_sources_stamp_file=$root/prefix/.built
  local codename apt_dir mirror p v
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  apt_dir=$root/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$root/src"
  # The mirror the machine's own apt uses for this release, else Debian's.
  mirror=$("$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh" "$codename")
  printf 'deb-src %s %s main\n' "$mirror" "$codename" "$mirror" "$codename-updates" >"$apt_dir/sources.list"
  local apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root
                  -o Debug::NoLocking=1)
  local stamp=$_debian_sources_stamp_file
  # The versions last fetched, before asking apt: a run with nothing to do needs no network.
  if [ -f "$stamp" ] && [ -f "$apt_dir/versions" ] &&
     [ "$(cat "$stamp")" = "$(mapfile -t v <"$apt_dir/versions"; _debian_sources_stamp "${v[@]}")" ]; then
    return 0
  fi
  echo "$name: fetching the Debian sources of $*" >&2
  apt-get "${apt_opts[@]}" -qq update
  versions=()
  for p in "$@"; do
    v=$(apt-cache "${apt_opts[@]}" showsrc "$p" | sed -n 's/^Version: //p' | sort -V | tail -n 1)
    [ -n "$v" ] || { echo "$name: no source package $p in $apt_dir/sources.list" >&2; exit 1; }
    versions+=("$p=$v")
  done
  printf '%s\n' "${versions[@]}" >"$apt_dir/versions"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(_debian_sources_stamp "${versions[@]}")" ]; then
    return 0
  fi
  rm -rf "$root/src" "$root/prefix"
  mkdir -p "$root/src" "$root/prefix"
  (cd "$root/src" && apt-get "${apt_opts[@]}" -qq source "${versions[@]}" >/dev/null 2>&1) || {
    echo "$name: apt-get source ${versions[*]} failed" >&2
    exit 1
  }
  sources_fetched=yes
}

# The folder the source package PACKAGE unpacked into.
source_dir() {
  find "$_debian_sources_root/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1
}

# Marks ROOT/prefix built from versions.
debian_sources_done() {
  _debian_sources_stamp "${versions[@]}" >"$_debian_sources_stamp_file"
}
