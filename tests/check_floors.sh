#!/usr/bin/env bash
# The sources' floors, top first: a file may include its own folder's
# headers and those of floors below it, never one above. Prints every
# include that runs back up and fails when there is one.
set -euo pipefail
src=${1:-src}
floors=(cli conversion pipeline stack numbers io/decode io io/os)

floor_of() { # the floor index of a path below src/: its longest floor
  local i found=unknown length=0
  for i in "${!floors[@]}"; do
    case "$1" in "${floors[$i]}"/*)
      if ((${#floors[$i]} > length)); then
        found=$i
        length=${#floors[$i]}
      fi
      ;;
    esac
  done
  echo "$found"
}

status=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  from=$(floor_of "$rel")
  if [[ $from == unknown ]]; then
    echo "$rel: in no floor" >&2
    status=1
    continue
  fi
  while IFS= read -r included; do
    to=$(floor_of "$included")
    if [[ $to == unknown || $to -lt $from ]]; then
      echo "$rel includes $included, above its floor" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -name '*.h' -o -name '*.cpp' | sort)

# The operating system is reached through io/os/ alone: no other file
# includes a system's own headers.
system_headers='<(unistd|fcntl|poll|signal|spawn|sched|termios|pthread|windows|io|direct|share)\.h>|<sys/'
while IFS= read -r hit; do
  echo "${hit#"$src"/}: a system header outside io/os/" >&2
  status=1
done < <(grep -rEn "^#include $system_headers" "$src" --include='*.h' --include='*.cpp' | grep -v "^$src/io/os/")
exit "$status"
