#!/usr/bin/env bash
# Starts the program under Xvfb in a program directory of its own and saves pictures of its window
# and of its dialogs, working it with xdotool as a user would:
#   docs/window-list.png    the window with a few list entries
#   docs/window-empty.png   the window with an emptied list
#   docs/dialog-folder.png  the folder browser of "加密文件夹"
#   docs/dialog-file.png    the open-file dialog of "解密"
#   docs/input-box.png      the password box of "解密所选文件"
#   docs/message-box.png    a message box
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target qelvarin_window make_list_fixture -- -j2 >/dev/null
mkdir -p docs

entries=(
  "/home/user/文档/财务报表2023"
  "/home/user/照片/家庭相册"
  "/home/user/工作/项目资料"
  "/home/user/工作/2024年度/客户合同与报价单/华东区/上海分公司/第三季度"
)

# shoot OUTPUT STEPS [list entries...]: starts the program over a list of these entries, runs the
# xdotool steps (see drive below) and saves the screen's top left corner. The window sits at
# (50, 50); without a window manager there is no frame around it and dialogs open over it.
shoot() {
  local output=$PWD/$1 steps=$2
  shift 2
  local dir
  dir=$(mktemp -d)
  cp build/Qelvarin5.0 "$dir/"
  build/tests/gui/make_list_fixture "$dir" "$@"
  mkdir -p "$dir/home/文档/报表" "$dir/home/照片" "$dir/run"
  chmod 700 "$dir/run"
  HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_CONFIG_HOME="$dir/home/config" \
    XDG_RUNTIME_DIR="$dir/run" \
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      cd "$HOME"
      "$1/Qelvarin5.0" &
      pid=$!
      /usr/bin/python3 - "$2" "$3" <<"PYTHON"
import os, subprocess, sys, time
from PIL import ImageGrab
output, steps = sys.argv[1], sys.argv[2]
display = os.environ["DISPLAY"]
def grab(box=None):
    return ImageGrab.grab(bbox=box, xdisplay=display)
for _ in range(100):  # until the window has been drawn
    if grab().getpixel((60, 300)) != (0, 0, 0):
        break
    time.sleep(0.1)
time.sleep(1)
def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)
def click(x, y, button="1"):
    xdo("mousemove", str(x), str(y), "click", button)
    time.sleep(0.4)
box = (50, 50, 50 + 399, 50 + 516)
for step in filter(None, steps.split(";")):
    kind, _, arg = step.partition(" ")
    if kind == "click":
        click(*arg.split())
    elif kind == "type":
        xdo("type", "--delay", "20", arg)
    elif kind == "key":
        xdo("key", arg)
    elif kind == "wait":
        time.sleep(float(arg))
    elif kind == "box":
        box = tuple(int(v) for v in arg.split())
time.sleep(0.8)
grab(box).save(output)
PYTHON
      kill "$pid"' _ "$dir" "$output" "$steps"
  rm -rf "$dir"
  echo "saved ${output#"$PWD"/}"
}

# Places in the window: 编辑框1, 编辑框2, 加密文件夹, 解密, 编辑框3, the list's first row.
edit1="click 300 120"
edit2="click 300 160"
encrypt="click 113 233"
decrypt="click 233 233"
edit3="click 300 281"
row1="click 200 352"
dialogs="box 0 0 780 540"

shoot docs/window-list.png "" "${entries[@]}"
shoot docs/window-empty.png "key Return"
shoot docs/dialog-folder.png "$edit1;type mima2024;$edit2;type mima2024;$encrypt;wait 1;$dialogs" \
  "${entries[@]}"
shoot docs/dialog-file.png "$edit3;type mima2024;$decrypt;wait 1;$dialogs" "${entries[@]}"
shoot docs/input-box.png "$row1;click 200 352 3;click 250 365;wait 1;box 0 0 620 620" "${entries[@]}"
shoot docs/message-box.png "$edit1;type mima2024;$edit2;type mima2025;$encrypt;box 0 0 620 620" \
  "${entries[@]}"
