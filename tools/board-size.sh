#!/usr/bin/env bash
# Compiles the firmware's own sources for the board (Cortex-M33, -Os) against the platform layer's
# headers, fails when a firmware source reaches outside src/ or includes a host-only header, and
# prints the size of each unit and the flash and RAM they take.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${ARM_CXX:-arm-none-eabi-g++}
SIZE=${ARM_SIZE:-arm-none-eabi-size}
out=${1:-build-board}

# The firmware may include its own headers and the C library's; nothing of the host.
allowed='^(stdint|stddef|stdlib|string|limits|math|stdio|stdarg|ctype|float|inttypes|stdbool)\.h$'
fail=0
while IFS= read -r src; do
  dir=$(dirname "$src")
  while IFS= read -r inc; do
    name=$(sed -E 's/^\s*#\s*include\s*[<"]([^>"]+)[>"].*/\1/' <<<"$inc")
    if grep -qE '^\s*#\s*include\s*<' <<<"$inc"; then
      grep -qE "$allowed" <<<"$name" && continue
      echo "board build: $src includes the host-only header <$name>" >&2
      fail=1
    else
      target=$(realpath -m "$dir/$name")
      case "$target" in
        "$PWD"/src/*) ;;
        *) echo "board build: $src includes $name, outside the firmware's sources" >&2; fail=1 ;;
      esac
    fi
  done < <(grep -E '^\s*#\s*include' "$src" || true)
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
[ "$fail" = 0 ] || exit 1

rm -rf "$out" && mkdir -p "$out"
flags=(-mcpu=cortex-m33 -mthumb -Os -std=c++17 -fno-exceptions -fno-rtti -ffunction-sections
       -fdata-sections -Wall -Wextra -Werror -Isrc)
objs=()
for src in $(find src -name '*.cpp' | sort); do
  obj="$out/$(echo "${src#src/}" | tr / _).o"
  "$CXX" "${flags[@]}" -c "$src" -o "$obj"
  objs+=("$obj")
done
echo "unit                          text    data     bss"
"$SIZE" "${objs[@]}" | awk 'NR > 1 {
    n = $6; sub(".*/", "", n); sub("\\.o$", "", n)
    printf "%-26s %7d %7d %7d\n", n, $1, $2, $3; t += $1; d += $2; b += $3 }
  END { printf "%-26s %7d %7d %7d\nflash (text + data): %d bytes; RAM (data + bss): %d bytes\n",
        "total", t, d, b, t + d, d + b }'
