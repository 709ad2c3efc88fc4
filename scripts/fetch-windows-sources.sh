#!/usr/bin/env bash
# Fetches the Debian source packages of the compression libraries that the
# Windows build compiles itself (Debian packages them for Linux only), the
# same versions the Linux build links, into DEST/<package>, unpacked with
# Debian's patches applied. The machine's apt configuration is left as it
# is: a private source list and package lists, in DEST, are used instead.
# Usage: scripts/fetch-windows-sources.sh DEST
set -euo pipefail

dest=${1:?usage: $0 DEST}
packages=(libzstd xz-utils bzip2 libisal)
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

have_all=true
for p in "${packages[@]}"; do
  [ -f "$dest/$p.ready" ] || have_all=false
done
$have_all && exit 0

apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial"
sources=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=$(sed 's/^Types: deb$/Types: deb-src/' "$f")$'\n\n'
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
fi
printf '%s' "$sources" >"$apt_dir/debian.sources"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
touch "$apt_dir/sources.list"
apt-get "${apt_options[@]}" update -qq

for p in "${packages[@]}"; do
  [ -f "$dest/$p.ready" ] && continue
  work="$dest/$p.unpack"
  rm -rf "$work" "$dest/$p"
  mkdir -p "$work"
  # The archive's versions, newest first, until one can be had (a mirror may
  # lack a security update's sources); apt-get source unpacks it and applies
  # Debian's patches.
  for v in $(apt-cache "${apt_options[@]}" showsrc "$p" | sed -n 's/^Version: //p' | sort -urV); do
    (cd "$work" && apt-get "${apt_options[@]}" source -qq "$p=$v" >/dev/null 2>&1) && break
    rm -rf "${work:?}"/*
  done
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || {
    echo "could not fetch the Debian source package $p" >&2
    exit 1
  }
  mv "$tree" "$dest/$p"
  rm -rf "$work"
  touch "$dest/$p.ready"
done
