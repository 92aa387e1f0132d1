#!/usr/bin/env bash
# Installs kavro into fresh prefixes and builds the C host in consumer/
# against each installed tree, through find_package(kavro) and through
# pkg-config, then runs it. The shared tree is the build under test; the
# static tree is configured anew from the sources with BUILD_SHARED_LIBS=OFF
# and BUILD_TESTING=OFF. Each tree is moved after installing, so both package
# files must find the rest relative to themselves.
#
# install_test.sh SOURCE_DIR BUILD_DIR GENERATOR
set -euo pipefail
source_dir=$1
build_dir=$2
generator=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $what"
    sed 's/^/    /' "$work/check.log" | tail -30
  fi
}

# The files of an installed tree, by GNUInstallDirs (lib, or lib64 where the
# system asks for it).
check_tree() {  # check_tree PREFIX KIND(shared|static)
  local prefix=$1 kind=$2 libdir
  libdir=$(cd "$prefix" && dirname "$(find . -name kavro.pc -path '*/pkgconfig/*')")
  libdir=${libdir#./}
  libdir=${libdir%/pkgconfig}
  echo "$libdir" >"$work/$kind.libdir"
  for file in include/kavro.h bin/kavro share/man/man1/kavro.1 "$libdir/pkgconfig/kavro.pc" \
      "$libdir/cmake/kavro/kavroConfig.cmake" "$libdir/cmake/kavro/kavroConfigVersion.cmake" \
      "$libdir/cmake/kavro/kavroTargets.cmake"; do
    check "$kind tree has $file" test -f "$prefix/$file"
  done
  if [ "$kind" = shared ]; then
    check "shared tree has libkavro.so -> libkavro.so.1" \
      test "$(readlink -f "$prefix/$libdir/libkavro.so")" = "$(readlink -f "$prefix/$libdir/libkavro.so.1")"
    check "SONAME is the ABI number's" \
      bash -c "objdump -p '$prefix/$libdir/libkavro.so.1' | grep -Eq 'SONAME +libkavro\.so\.1$'"
  else
    check "static tree has libkavro.a" test -f "$prefix/$libdir/libkavro.a"
    check "static tree has no shared library" \
      bash -c "! ls '$prefix/$libdir'/libkavro.so* 2>/dev/null"
  fi
  check "$kind tree's tool runs" "$prefix/bin/kavro" --version
}

# Runs a built consumer in a directory of its own.
run_consumer() {  # run_consumer BINARY LIBDIR
  local run_dir
  run_dir=$(mktemp -d "$work/run.XXXX")
  (cd "$run_dir" && LD_LIBRARY_PATH=$2 "$1")
}

consume_with_cmake() {  # consume_with_cmake PREFIX KIND
  local prefix=$1 kind=$2 dir=$work/cmake-$2
  check "$kind: consumer configures with find_package(kavro)" \
    cmake -S "$here/consumer" -B "$dir" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix"
  check "$kind: consumer builds against kavro::kavro" cmake --build "$dir"
  check "$kind: consumer built with CMake runs" run_consumer "$dir/consumer" ""
  # The version file turns down a request for another major version.
  check "$kind: find_package(kavro 3) is refused" \
    bash -c "! cmake -S '$here/consumer' -B '$work/cmake-$kind-v3' -G '$generator' \
      -DCMAKE_PREFIX_PATH='$prefix' -DKAVRO_WANTED_VERSION=3"
}

consume_with_pkg_config() {  # consume_with_pkg_config PREFIX KIND
  local prefix=$1 kind=$2 libdir static=""
  libdir=$prefix/$(cat "$work/$kind.libdir")
  [ "$kind" = static ] && static=--static
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  local version flags
  version=$(pkg-config --modversion kavro)
  flags=$(pkg-config $static --cflags --libs kavro)
  check "$kind: pkg-config names the moved tree" \
    bash -c "pkg-config --variable=includedir kavro | grep -q '^$prefix/'"
  check "$kind: consumer builds with pkg-config" \
    cc -std=c99 -o "$work/pc-$kind" "$here/consumer/consumer.c" \
      "-DKAVRO_EXPECTED_VERSION=\"$version\"" $flags
  check "$kind: consumer built with pkg-config runs" run_consumer "$work/pc-$kind" "$libdir"
  if [ "$kind" = static ]; then
    check "static: consumer needs no libkavro.so" \
      bash -c "! objdump -p '$work/pc-$kind' | grep -q 'NEEDED.*libkavro'"
  fi
  unset PKG_CONFIG_PATH
}

# The shared tree: the build under test.
cmake --install "$build_dir" --prefix "$work/staged-shared" >/dev/null
mv "$work/staged-shared" "$work/shared"
check_tree "$work/shared" shared
consume_with_cmake "$work/shared" shared
consume_with_pkg_config "$work/shared" shared

# The static tree, from a build without the tests: it must configure without
# GoogleTest and Google Benchmark.
static_build=$work/static-build
check "static build configures with BUILD_TESTING=OFF" \
  cmake -S "$source_dir" -B "$static_build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
check "BUILD_TESTING=OFF looks for neither GoogleTest nor Google Benchmark" \
  bash -c "! grep -Eq '^(GTest|benchmark)_DIR:' '$static_build/CMakeCache.txt'"
check "static build builds" cmake --build "$static_build"
cmake --install "$static_build" --prefix "$work/staged-static" >/dev/null
mv "$work/staged-static" "$work/static"
check_tree "$work/static" static
consume_with_cmake "$work/static" static
consume_with_pkg_config "$work/static" static

echo "install: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
