#!/usr/bin/env bash
# Makes the screenshots of docs/guide.md from the real program: synthetic frames from
# starloom-cli, a workspace stacked by it, then the desktop program under Xvfb, driven by
# synthesized keys and clicks (xdotool) and photographed with ImageMagick's import.
#   tools/make_screenshots.sh [build folder, default build/release] [output folder, default docs/images]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=${2:-docs/images}
cli=$build/cli/starloom-cli
program=$build/ui/starloom
for tool in "$cli" "$program"; do
    [ -x "$tool" ] || { echo "missing $tool: build first (./dev build)" >&2; exit 1; }
done
for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing $tool (./dev installs it)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A night's frames: six synthetic luminance frames of a star field, stacked by the command line.
"$cli" --quiet sample "$work/lights" --frames 6 --seed 7
"$cli" --quiet stack "$work/lights" -o "$work/night.tif" --workspace "$work/night.starloom" --hdr

# A cloudy night: four frames and one without a star (a plain FITS frame of zeros, 1360 x 1024),
# which the stack leaves out and names (the command line exits 3 for that).
"$cli" --quiet sample "$work/cloudy" --frames 4 --seed 7
{
    for card in "SIMPLE  =                    T" "BITPIX  =                   16" "NAXIS   =                    2" \
                "NAXIS1  =                 1360" "NAXIS2  =                 1024" "EXPTIME =                 40.0" "END"; do
        printf '%-80s' "$card"
    done
    printf '%2320s' ''
    head -c $((968 * 2880)) /dev/zero
} > "$work/cloudy/zz-clouded.fts"
"$cli" --quiet stack "$work/cloudy" -o "$work/cloudy.tif" --workspace "$work/cloudy.starloom" || [ $? -eq 3 ]
# One-shot colour frames, for the colour group.
"$cli" --quiet sample "$work/colour" --frames 3 --seed 3 --camera DSI-II-C
"$cli" --quiet stack "$work/colour" -o "$work/colour.tif" --workspace "$work/colour.starloom"
# A longer night for the Info tab: a dozen frames, the sharpest 75 % of them stacked with
# sigma clipping, so the table and the plot show frames left out and the rejected share.
"$cli" --quiet sample "$work/night2" --frames 12 --seed 11
"$cli" --quiet stack "$work/night2" -o "$work/quality.tif" --workspace "$work/quality.starloom" \
    --rejection sigma --keep-best 75 || [ $? -eq 3 ]

# The session under Xvfb, in its own script so that xvfb-run gives it the display.
cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
program=$1 work=$2 out=$3
export QT_QPA_PLATFORM=xcb
shot() { # name: the whole screen, the program's window on it
    sleep 1.5
    import -window root "$out/$1.png"
}
key() { xdotool key --clearmodifiers "$@"; sleep 0.5; }
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.5; }
launch() { # [workspace]: the program (opening the workspace from its command line), 1200 x 800
    if [ $# -gt 0 ]; then "$program" "\"$1\"" & else "$program" & fi
    pid=$!
    sleep 4
    xdotool search --sync --name '^Starloom$' windowsize 1200 800 windowmove 0 0 >/dev/null
}
quit() { kill "$pid"; wait "$pid" 2>/dev/null || true; }
# open_stack workspace: the program with the workspace, then its stack at Fit (a click on its
# row, a double click on its picture).
open_stack() {
    launch "$1"
    click 60 56
    xdotool mousemove 720 470 click --repeat 2 --delay 80 1; sleep 1
}

# First launch: no workspace.
launch
shot first-launch
quit

# The stacked workspace, opened from the command line.
open_stack "$work/night.starloom"
shot stack
# The Brighten tab of the command pane, then back to Home.
click 457 29
shot brighten
click 321 29
# Two wheel notches zoom in around the pointer; a drag moves the picture.
xdotool mousemove 900 300; sleep 0.3
xdotool click 4; sleep 0.8
xdotool click 4; sleep 0.8
shot zoomed
xdotool mousemove 720 470 mousedown 1 mousemove 620 400 mousemove 520 330 mouseup 1; sleep 0.8
shot panned
# A frame of the stack, shown as the stack sees it.
click 80 88
shot frame
# Deleting the stack asks first; No keeps it.
click 60 56
key Delete
shot delete-question
key Escape
quit

# The Info tab of a stack (its frames and their quality), then of one of its frames.
open_stack "$work/quality.starloom"
click 593 29
shot info
# The third frame, which the sharpest-75 % selection leaves out.
click 80 104
click 593 29
shot frame-info
quit

# The cloudy night: the starless frame's row and its Alignment group say why it is left out;
# then Edit > Preferences... with the threads of the computation.
launch "$work/cloudy.starloom"
click 60 56
click 80 136
shot frame-status
key alt+e
key p
shot preferences
key Escape
quit

# A colour stack's Brighten tab: the colour group with its white balance.
launch "$work/colour.starloom"
click 60 56
click 457 29
shot colour-group
quit
SESSION
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1200x800x24" "$work/session.sh" "$(pwd)/$program" "$work" "$out"
ls "$out"
