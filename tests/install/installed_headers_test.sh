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

# A client of the display library: a headless window, one grey picture through DirectDraw.
cat > "$scratch/display_client.cpp" <<'CPP'
#include <cstdio>
#include <vector>

#include "platform/window.h"
#include "velpo/DDrawDisplay.h"

int main() {
  if (!plat::win::Init(plat::win::Backend::kHeadless)) return 1;
  HWND top = plat::win::CreateTopLevel("client", 64, 48);
  HWND video = plat::win::CreateChild(top, 16, 8, 32, 24);
  CDDrawDisplay display;
  if (!display.DDrawDispCreate(video, 32, 24)) return 2;
  std::vector<unsigned char> picture(32 * 24 * 3 / 2, 128);  // mid grey
  if (!display.DDrawDispUpdate(video, nullptr, picture.data())) return 3;
  std::vector<uint32_t> pixels(64 * 48);
  if (!plat::win::ReadPixels(top, pixels.data(), 64, 48)) return 4;
  if (pixels[20 * 64 + 30] != 0x828282 || pixels[0] != 0) return 5;  // grey inside the window only
  std::printf("display client ok\n");
  plat::win::Shutdown();
  return 0;
}
CPP
# shellcheck disable=SC2046
"$cxx" -std=c++20 -Wall -Wextra -Werror "${flags[@]}" "$scratch/display_client.cpp" -o "$scratch/display_client" \
  $(pkg-config --cflags --libs velpo qorwindow)
(cd "$scratch" && LD_LIBRARY_PATH="$pcdir/.." "$scratch/display_client")
