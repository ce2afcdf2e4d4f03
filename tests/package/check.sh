#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a separate consumer program against
# it twice: once through find_package(lfc), once through pkg-config.
# Usage: check.sh BUILD_DIR PACKAGE_SOURCE_DIR CXX [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 src=$2 cxx=$3 flags=${4:-}
prefix=$(mktemp -d /tmp/lfc-package-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
libdir=$prefix/usr/lib
[[ -d $libdir ]] || libdir=$(dirname "$(find "$prefix" -name 'liblfc.so*' | head -1)")

cmake -S "$src/consumer" -B "$prefix/cmake-build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$prefix/cmake-build/consumer"

pcdir=$(dirname "$(find "$prefix" -name lfc.pc | head -1)")
# shellcheck disable=SC2046
"$cxx" $flags "$src/consumer/main.cpp" -o "$prefix/pc-consumer" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs lfc)
LD_LIBRARY_PATH=$libdir "$prefix/pc-consumer"
echo "package: find_package and pkg-config consumers built and ran"
