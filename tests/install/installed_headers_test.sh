#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a client of the engine and the server link
# from the installed headers and pkg-config files alone, then runs it.
#   installed_headers_test.sh BUILD_DIR CXX [FLAGS]   (FLAGS: the build's sanitizer options, if any)
set -euo pipefail
build=$1
cxx=$2
read -r -a flags <<< "${3:-}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log"
pcdir=$(dirname "$(find "$scratch/prefix" -name lumora.pc | head -n 1)")
[ -n "$pcdir" ] || { echo "lumora.pc was not installed"; exit 1; }

# Nothing of the engine's inner folders may be installed.
for inner in receiver components player manager log; do
  if [ -e "$scratch/prefix/include/lumora/$inner" ]; then
    echo "include/lumora/$inner is installed"; exit 1
  fi
done

cat > "$scratch/client.cpp" <<'CPP'
#include <cstdio>

#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "lumora/MediaDataRecord.h"
#include "lumora/TimeWord.h"
#include "vennet/Vennet.h"

// A relay client's view of a frame: its time of day and whether it is audio.
int main() {
  MediaDataRecord record{};
  record.timeWord = (2u << 24) | (3u << 16) | 4u;  // 00:02:03.004
  record.dateWord = 5u;                           // hour 5
  const unsigned ms = timeword::MillisOfDay(record.timeWord, record.dateWord);
  if (ms != 5u * 3600000u + 2u * 60000u + 3u * 1000u + 4u) return 1;
  if (timeword::IsAudio(record.timeWord)) return 2;
  if (CLumora::getInstance(-1) != nullptr) return 3;  // no such player
  std::printf("client ok\n");
  return 0;
}
CPP

export PKG_CONFIG_PATH=$pcdir
# shellcheck disable=SC2046
"$cxx" -std=c++20 -Wall -Wextra -Werror "${flags[@]}" "$scratch/client.cpp" -o "$scratch/client" \
  $(pkg-config --cflags --libs lumora vennet)
LD_LIBRARY_PATH="$pcdir/.." "$scratch/client"
