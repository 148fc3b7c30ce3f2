#!/usr/bin/env bash
# Set-up for a fresh Debian machine: the packages the builds and tests need (installed only when
# missing), the npm packages at their locked versions (the live page's assets in web/, the
# emulator in emu/), and the two board images (build-rp2350/, build-rp2040/), which the emulator's
# tests run. With --host, only what the host build needs (the main job). With --fuzz, also clang
# and its fuzzing runtime. ZEB_WERROR=ON makes the image builds treat warnings as errors;
# ZEB_BUILD_PREFIX (default "build") names their folders, PREFIX-rp2350 and PREFIX-rp2040.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: tools/setup.sh [--host | --fuzz]" >&2; }
fuzz=0
host_only=0
for a in "$@"; do
  case "$a" in
    --fuzz) fuzz=1 ;;
    --host) host_only=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "tools/setup.sh: unknown argument '$a'" >&2; usage; exit 2 ;;
  esac
done
# --fuzz is the whole set-up and then clang; --host is less than the whole: not both.
if [ $fuzz = 1 ] && [ $host_only = 1 ]; then
  echo "tools/setup.sh: --host and --fuzz are one or the other" >&2
  usage
  exit 2
fi

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/httplib.h ] || need+=(libcpp-httplib-dev)
[ -f /usr/include/unicorn/unicorn.h ] || need+=(libunicorn-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
# The lab's archive: SQLite files and PostgreSQL servers.
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
[ -f /usr/include/postgresql/libpq-fe.h ] || need+=(libpq-dev)
# The Python module zeb and its tests, for Debian's own python3 (not one earlier on PATH).
[ -f /usr/include/pybind11/pybind11.h ] || need+=(python3-pybind11)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
/usr/bin/python3 -c 'import pytest' 2>/dev/null || need+=(python3-pytest)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
if [ $host_only = 0 ]; then
  command -v arm-none-eabi-g++ >/dev/null || need+=(gcc-arm-none-eabi libnewlib-arm-none-eabi)
  command -v chromium >/dev/null || need+=(chromium)
  command -v sigrok-cli >/dev/null || need+=(sigrok-cli)
  # The archive's tests start a private PostgreSQL server of their own.
  ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || need+=(postgresql)
fi
if [ $fuzz = 1 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}"
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [ -f web/package-lock.json ]; then
  echo "== live page packages (npm ci in web/)"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
[ $host_only = 1 ] && exit 0

echo "== emulator packages (npm ci in emu/)"
(cd emu && npm ci --no-audit --no-fund --loglevel=error)

for chip in rp2350 rp2040; do
  echo "== board image $chip"
  dir="${ZEB_BUILD_PREFIX:-build}-$chip"
  cmake -S . -B "$dir" -DZEB_PLATFORM=$chip -DZEB_WERROR="${ZEB_WERROR:-OFF}" >/dev/null
  cmake --build "$dir" -j2
done
