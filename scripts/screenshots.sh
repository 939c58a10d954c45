#!/usr/bin/env bash
# Starts the program under Xvfb in a program directory of its own and saves pictures of its window:
# docs/window-list.png with a few list entries, docs/window-empty.png with an emptied list.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target qelvarin_window make_list_fixture -- -j2 >/dev/null
mkdir -p docs

# The window sits at (50, 50); without a window manager there is no frame around it.
shoot() {
  local output=$1
  shift
  local dir
  dir=$(mktemp -d)
  cp build/Qelvarin5.0 "$dir/"
  build/tests/gui/make_list_fixture "$dir" "$@"
  mkdir -p "$dir/home"
  HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_CONFIG_HOME="$dir/home/config" \
    XDG_RUNTIME_DIR="$dir/home" \
    xvfb-run -a -s "-screen 0 520x640x24" bash -c '
      "$1/Qelvarin5.0" &
      pid=$!
      /usr/bin/python3 - "$2" <<"PYTHON"
import os, sys, time
from PIL import ImageGrab
box = (50, 50, 50 + 399, 50 + 516)
display = os.environ["DISPLAY"]
for _ in range(100):  # until the window has been drawn
    if ImageGrab.grab(xdisplay=display).getpixel((60, 300)) != (0, 0, 0):
        break
    time.sleep(0.1)
time.sleep(0.5)
ImageGrab.grab(bbox=box, xdisplay=display).save(sys.argv[1])
PYTHON
      kill "$pid"' _ "$dir" "$output"
  rm -rf "$dir"
  echo "saved $output"
}

shoot docs/window-list.png \
  "/home/user/文档/财务报表2023" \
  "/home/user/照片/家庭相册" \
  "/home/user/工作/项目资料" \
  "/home/user/工作/2024年度/客户合同与报价单/华东区/上海分公司/第三季度"
shoot docs/window-empty.png
