#!/usr/bin/env bash
# window_test.sh MOXI XCLOSE SAMPLE TMPDIR - the window driver in a real X server: starts
# its own Xvfb on a free display number (stopped by its pid at the end), shows the sample
# with GAINIT=window, compares a screenshot of the window pixel for pixel with the PNG
# snapshot of the same picture, at scale 1 and resized to scale 2, and checks that a key in
# the window, a key on the console and the window's close button each end the key wait
# with status 0, and that SIGTERM ends the run and takes the window away. Then the title,
# window:N against the display's size, bad scales, and displays that show nothing: a
# DISPLAY nobody answers on, SDL's offscreen driver, each with its line on standard error.
# Last, the message box of a failed run without a terminal, and none with one.
set -uo pipefail
moxi=$1 xclose=$2 sample=$3 tmp=$4
rm -rf "$tmp" && mkdir -p "$tmp"
pass=0 fail=0
ok() { echo "ok: $*"; pass=$((pass + 1)); }
bad() { echo "FAILED: $*"; fail=$((fail + 1)); }

# Sanitizer builds: SDL, X11 and Mesa keep memory until exit, which is not ours to free.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# Failed runs here have no terminal and a display: no message box but where it is tested.
export MOXI_MESSAGE_BOX=0

# 0. No display at all and no terminal, SDL_VIDEODRIVER forced to drivers that start
# (dummy, offscreen), that need a display (x11) or a device (kmsdrm, evdev), or that do not
# exist: no driver (status -2), SDL's own words or the driver's name, never a signal.
for v in x11 dummy offscreen kmsdrm evdev bogus; do
  for g in default window; do
    envs=(GAINIT=$g); [[ $g == default ]] && envs=(-u GAINIT)
    env -u DISPLAY -u WAYLAND_DISPLAY "${envs[@]}" SDL_VIDEODRIVER=$v setsid -w "$moxi" "$sample" \
      </dev/null >/dev/null 2>"$tmp/err"
    status=$?
    want="no display driver: $([[ $g == window ]] && echo "window: ")SDL_VIDEODRIVER=$v: "
    if [[ $status == 254 ]] && grep -q "$want\(SDL's video does not start (.\+)\|SDL's video driver $v shows nothing\)" "$tmp/err" &&
       [[ $(wc -l <"$tmp/err") == 1 ]]; then ok "SDL_VIDEODRIVER=$v, GAINIT=$g, no display: status -2, and why"
    else bad "SDL_VIDEODRIVER=$v, GAINIT=$g, no display: status $status, stderr '$(cat "$tmp/err")'"; fi
  done
done

# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" \
  >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
moxi_pid=
cleanup() {
  [[ -n "$moxi_pid" ]] && kill "$moxi_pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  exec 5>&- 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.05; done
[[ -s "$tmp/display" ]] || { echo "FAILED: Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=:$(head -1 "$tmp/display")
echo "Xvfb pid $xvfb on $DISPLAY"

# The reference: the PNG snapshot of the same picture.
GAINIT=png:"$tmp/ref.png" setsid -w "$moxi" "$sample" </dev/null >/dev/null
convert "$tmp/ref.png" -filter point -resize 200% "$tmp/ref2.png"

# Starts moxi with GAINIT=window (or $1; "default": unset) and waits for its window.
# The console is a pseudo-terminal made by script(1), moxi's controlling terminal, which
# types what is written to a FIFO kept open on fd 5 (nothing until told to); with $2
# there is no terminal and standard input is the file $2. moxi_pid is moxi's own pid,
# run_pid the process to wait for (its status is moxi's).
start() {
  local input=${2:-} gainit=${1:-window}
  local cmd="echo \$\$ >'$tmp/pid'; exec '$moxi' '$sample' >'$tmp/out' 2>'$tmp/err'"
  rm -f "$tmp/pid" "$tmp/in"
  mkfifo "$tmp/in"
  exec 5<>"$tmp/in"
  local envs=(GAINIT="$gainit")
  [[ "$gainit" == default ]] && envs=(-u GAINIT)
  if [[ -z "$input" ]]; then
    env "${envs[@]}" script -qefc "$cmd" /dev/null <"$tmp/in" >/dev/null 2>&1 &
  else
    env "${envs[@]}" setsid -w sh -c "$cmd" <"$input" &
  fi
  run_pid=$!
  moxi_pid=
  for _ in $(seq 200); do [[ -s "$tmp/pid" ]] && break; sleep 0.02; done
  moxi_pid=$(cat "$tmp/pid" 2>/dev/null)
  [[ -n "$moxi_pid" ]] || { echo "moxi did not start"; return 1; }
  wid=
  for _ in $(seq 200); do
    wid=$(xdotool search --onlyvisible --name ' - MOXI$' 2>/dev/null | head -1)
    [[ -n "$wid" ]] && break
    sleep 0.05
  done
  [[ -n "$wid" ]] || { echo "no window: $(cat "$tmp/err") all: $(xdotool search --name MOXI) state $(cut -d' ' -f3 /proc/$moxi_pid/stat) syscall $(cut -c1-30 /proc/$moxi_pid/syscall) wchan $(cat /proc/$moxi_pid/wchan)"; kill "$moxi_pid" 2>/dev/null; wait $moxi_pid; echo "exit $?"; cat -v "$tmp/out"; moxi_pid=; return 1; }
}

# Waits until moxi sleeps in poll(2), its key wait; with $1, on that many descriptors.
key_wait() {
  local nr fds
  for _ in $(seq 200); do
    read -r nr _ fds _ <"/proc/$moxi_pid/syscall" 2>/dev/null || return 1
    case "$(uname -m):$nr" in
      x86_64:7|x86_64:271|aarch64:73) [[ -z "${1:-}" ]] || (( fds == $1 )) && return 0 ;;
    esac
    sleep 0.05
  done
  echo "key wait not seen: syscall $(cat /proc/$moxi_pid/syscall 2>&1 | cut -c1-20), stat $(cut -d' ' -f3 /proc/$moxi_pid/stat 2>&1)"
  return 1
}

# Waits for moxi's end and checks its status.
ends_with() {
  local want=$1 what=$2 status
  for _ in $(seq 100); do kill -0 "$moxi_pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$moxi_pid" 2>/dev/null; then
    bad "$what: still running"; kill "$moxi_pid"; wait "$run_pid"; moxi_pid=; return
  fi
  wait "$run_pid"; status=$?; moxi_pid=
  exec 5>&-
  if [[ "$status" == "$want" ]]; then ok "$what: status $status"; else bad "$what: status $status, want $want"; cat "$tmp/err"; fi
}

# Screenshot of the window compared with a reference; a few tries while it is drawn.
same_as() {
  local ref=$1 what=$2 ae
  for _ in $(seq 50); do
    import -window "$wid" "$tmp/shot.png" 2>/dev/null
    ae=$(compare -metric AE "$tmp/shot.png" "$ref" "$tmp/diff.png" 2>&1 >/dev/null)
    [[ "$ae" == 0 ]] && break
    sleep 0.1
  done
  if [[ "$ae" == 0 ]]; then ok "$what: the window shows the PNG snapshot pixel for pixel"
  else bad "$what: $ae pixels differ ($(identify -format '%wx%h' "$tmp/shot.png" 2>&1))"; cp "$tmp/shot.png" "$tmp/shot-$RANDOM.png"; fi
}

# 1. Pixels at scale 1 and after a resize to 1280 x 960; a key in the window ends it.
if start window:1 && key_wait; then
  geom=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  [[ "$geom" == 640x480 ]] && ok "window is 640x480" || bad "window is $geom"
  same_as "$tmp/ref.png" "scale 1"
  xdotool windowmove "$wid" 0 0
  xdotool windowsize "$wid" 1280 960
  same_as "$tmp/ref2.png" "resized to 1280x960"
  xdotool key --window "$wid" space
  ends_with 0 "key in the window"
else
  bad "no window or no key wait"; cat "$tmp/err"
fi

# 2. The close button.
if start && key_wait; then
  "$xclose" "$wid"
  ends_with 0 "close button"
else
  bad "no window for the close button"; cat "$tmp/err"
fi

# Context switches of all of moxi's threads so far.
switches() {
  cat /proc/"$moxi_pid"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n + 0}'
}

# 3. A key on the console counts too. While nobody types, the wait sleeps on the X
# connection and the terminal together: no loop that wakes many times a second.
if start && key_wait; then
  c0=$(switches); sleep 1; c1=$(switches)
  if (( c1 - c0 <= 10 )); then ok "the key wait sleeps: $((c1 - c0)) wake-ups in a second"
  else bad "the key wait woke $((c1 - c0)) times in a second"; fi
  printf x >&5
  ends_with 0 "key on the console"
else
  bad "no window for the console key"
fi

# 4. SIGTERM while waiting: the run ends by the signal and the window goes away.
if start && key_wait; then
  kill -TERM "$moxi_pid"
  ends_with 143 "SIGTERM"
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name ' - MOXI$' >/dev/null 2>&1 || break
    sleep 0.05
  done
  if xdotool search --onlyvisible --name ' - MOXI$' >/dev/null 2>&1; then bad "window still there after SIGTERM"
  else ok "window gone after SIGTERM"; fi
else
  bad "no window for SIGTERM"
fi

# 4b. A desktop that says it scales by 2 (HiDPI): the window starts at 1280 x 960.
if GDK_SCALE=2 start && key_wait; then
  geom=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  [[ "$geom" == 1280x960 ]] && ok "GDK_SCALE=2: window starts at 1280x960" || bad "GDK_SCALE=2: window is $geom"
  printf x >&5
  ends_with 0 "GDK_SCALE=2 run"
else
  bad "no window with GDK_SCALE=2"
fi

# 5. The console text of a window run is written (the window hides no console).
grep -q "Comment = MOXI sample picture" "$tmp/out" && ok "console text written" || bad "console text missing"

# 6. No display server: GAINIT=window is no resident driver (status -2).
DISPLAY= WAYLAND_DISPLAY= GAINIT=window setsid -w "$moxi" "$sample" </dev/null >/dev/null 2>&1
status=$?
[[ $status == 254 ]] && ok "no display: status -2" || bad "no display: status $status"

# 7. Default choice with a display: the window.
if start default; then
  ok "default is the window when a display can be opened"
  printf x >&5
  ends_with 0 "default window, console key"
else
  bad "no window by default"; cat "$tmp/out" "$tmp/err"
fi

# 8. Standard input at its end (as a desktop launcher gives): the window still waits for
#    its own key: once the end of input is read it sleeps on the X connection alone.
if start window /dev/null && key_wait 1; then
  kill -0 "$moxi_pid" 2>/dev/null && ok "end of input: the window stays" || bad "end of input closed the window"
  xdotool key --window "$wid" space
  exec 5>/dev/null
  ends_with 0 "end of input, key in the window"
else
  bad "end of input: no window or no key wait"; cat "$tmp/err"
fi

# 9. The title names the picture as it was given.
if start window:1 && key_wait; then
  name=$(xdotool getwindowname "$wid")
  [[ "$name" == "$sample - MOXI" ]] && ok "title: NAME - MOXI" || bad "title is '$name'"
  printf x >&5
  ends_with 0 "title run"
else
  bad "no window for the title"
fi

# 10. window:N larger than the display (1280 x 1024 here): the largest whole scale that
#     fits, said on standard error; a scale that fits is taken without a word.
for n in 3 16; do
  if start "window:$n" && key_wait; then
    geom=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    [[ "$geom" == 1280x960 ]] && ok "window:$n opens at scale 2" || bad "window:$n is $geom"
    grep -q "window:$n does not fit the display's usable area (1280 x 1024); shown at scale 2" "$tmp/err" \
      && ok "window:$n: reduction said on stderr" || { bad "window:$n: stderr '$(cat "$tmp/err")'"; }
    printf x >&5
    ends_with 0 "window:$n run"
  else
    bad "no window for window:$n"; cat "$tmp/err"
  fi
done
if start window:2 && key_wait; then
  [[ ! -s "$tmp/err" ]] && ok "window:2 fits: nothing on stderr" || bad "window:2: stderr '$(cat "$tmp/err")'"
  printf x >&5
  ends_with 0 "window:2 run"
else
  bad "no window for window:2"
fi

# 11. Scales outside 1..16 are refused as such: no driver (status -2), and why.
for v in 0 17 abc; do
  GAINIT=window:$v setsid -w "$moxi" "$sample" </dev/null >/dev/null 2>"$tmp/err"
  status=$?
  if [[ $status == 254 ]] && grep -q "GAINIT=window:$v: the scale must be 1 to 16" "$tmp/err" &&
     ! grep -q "names no display driver" "$tmp/err"; then ok "window:$v: the scale must be 1 to 16"
  else bad "window:$v: status $status, stderr '$(cat "$tmp/err")'"; fi
done

# 12. Displays that show nothing. A display number nobody listens on:
stale=:$(( $(head -1 "$tmp/display") + 50 ))
DISPLAY=$stale GAINIT=window setsid -w "$moxi" "$sample" </dev/null >/dev/null 2>"$tmp/err"
status=$?
[[ $status == 254 ]] && grep -q "no display driver: window: DISPLAY=$stale does not answer" "$tmp/err" \
  && ok "stale DISPLAY, GAINIT=window: no driver, and why" || bad "stale DISPLAY: status $status, stderr '$(cat "$tmp/err")'"
# ... chosen automatically without a terminal: no driver at once (the run must not wait
# on an invisible window). The time is measured and shown.
t0=$(date +%s%N)
DISPLAY=$stale WAYLAND_DISPLAY=wayland-77 timeout 10 setsid -w env -u GAINIT "$moxi" "$sample" \
  </dev/null >/dev/null 2>"$tmp/err"
status=$? ms=$(( ($(date +%s%N) - t0) / 1000000 ))
echo "stale DISPLAY, automatic choice: ended after $ms ms"
if [[ $status == 254 ]] && ((ms < 1000)) &&
   grep -q "no display driver: DISPLAY=$stale does not answer, WAYLAND_DISPLAY=wayland-77 does not answer, no terminal; GAINIT=png:FILE" "$tmp/err"
then ok "stale DISPLAY, automatic choice: no driver in $ms ms"
else bad "stale DISPLAY, automatic choice: status $status after $ms ms, stderr '$(cat "$tmp/err")'"; fi
# ... with a terminal: the automatic choice goes on to it (its alternate screen appears),
# and a key there, typed once the key wait is reached, ends the run.
rm -f "$tmp/pid" "$tmp/in" && mkfifo "$tmp/in" && exec 5<>"$tmp/in"
DISPLAY=$stale timeout 20 script -qfec "echo \$\$ >'$tmp/pid'; exec env -u GAINIT '$moxi' '$sample'" \
  /dev/null <"$tmp/in" >"$tmp/tty.out" 2>&1 &
run_pid=$!
for _ in $(seq 200); do [[ -s "$tmp/pid" ]] && grep -q $'\e\[?1049h' "$tmp/tty.out" && break; sleep 0.05; done
moxi_pid=$(cat "$tmp/pid" 2>/dev/null)
[[ -n "$moxi_pid" ]] && key_wait && printf x >&5
wait "$run_pid"
status=$? moxi_pid=
exec 5>&-
grep -q $'\e\[?1049h' "$tmp/tty.out" && [[ $status == 0 ]] \
  && ok "stale DISPLAY with a terminal: the picture goes to the terminal" \
  || bad "stale DISPLAY with a terminal: status $status, $(head -c 300 "$tmp/tty.out" | cat -v)"
# SDL's offscreen driver on a display that works: a window nobody sees is no window.
SDL_VIDEODRIVER=offscreen GAINIT=window setsid -w "$moxi" "$sample" </dev/null >/dev/null 2>"$tmp/err"
status=$?
[[ $status == 254 ]] && grep -q "SDL's video driver offscreen shows nothing" "$tmp/err" \
  && ok "offscreen video driver refused" || bad "offscreen: status $status, stderr '$(cat "$tmp/err")'"

# 13. A failed run without a terminal, as from a file manager: its line on standard error
#     as always, and the same line in a message box titled MOXI; the run waits until the
#     box is closed and then ends with the status it has without the box. Each case: the
#     status, the arguments, and the environment.
head -c 700 "$sample" >"$tmp/cut.jpg"
box_cases=(
  "254|$tmp/none.jpg|GAINIT=window"
  "1|$tmp/cut.jpg|GAINIT=window"
  "254|$sample|GAINIT=window:0"
  "254|$sample|GAINIT=term"
)
box_id() { xwininfo -root -tree 2>/dev/null | awk '$2 == "\"MOXI\":" {print $1; exit}'; }
for c in "${box_cases[@]}"; do
  IFS='|' read -r want file envv <<<"$c"
  env -u MOXI_MESSAGE_BOX "$envv" setsid -w "$moxi" "$file" </dev/null >"$tmp/out" 2>"$tmp/err" &
  run_pid=$!
  box=
  for _ in $(seq 200); do box=$(box_id); [[ -n "$box" ]] && break; sleep 0.05; done
  MOXI_MESSAGE_BOX=0 env "$envv" setsid -w "$moxi" "$file" </dev/null >"$tmp/out0" 2>"$tmp/err0"
  want_st=$?
  if [[ -z "$box" ]]; then
    bad "box $envv $file: no message box (on X11 SDL's box needs the core fonts of xfonts-base)"; kill "$run_pid" 2>/dev/null; wait "$run_pid"; continue
  fi
  kill -0 "$run_pid" 2>/dev/null && ok "box $envv $file: the run waits while the box is open" \
    || bad "box $envv $file: the run ended with the box open"
  "$xclose" "$box"
  for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$run_pid" 2>/dev/null; then bad "box $envv $file: closing the box did not end the run"; kill "$run_pid"; fi
  wait "$run_pid"; status=$?
  if [[ $status == "$want" && $want_st == "$want" ]] && cmp -s "$tmp/out" "$tmp/out0" &&
     cmp -s "$tmp/err" "$tmp/err0" && [[ -s "$tmp/err" ]]; then
    ok "box $envv $file: closed, status $status, console and stderr as without the box"
  else
    bad "box $envv $file: status $status (without the box $want_st, want $want), stderr '$(cat "$tmp/err")' / '$(cat "$tmp/err0")'"
  fi
done
# ... with a terminal (a pty of its own), or a run that shows its picture: no box, the run
# ends by itself (a box would keep it waiting until the deadline).
for c in "254|$tmp/none.jpg|GAINIT=window" "1|$tmp/cut.jpg|GAINIT=window"; do
  IFS='|' read -r want file envv <<<"$c"
  env -u MOXI_MESSAGE_BOX "$envv" timeout 20 script -qefc "'$moxi' '$file'" /dev/null </dev/null \
    >"$tmp/tty.out" 2>&1
  status=$?
  [[ $status == "$want" && -z "$(box_id)" ]] && ok "box $envv $file with a terminal: none, status $status" \
    || bad "box $envv $file with a terminal: status $status, box '$(box_id)'"
done
env -u MOXI_MESSAGE_BOX GAINIT=png:"$tmp/shown.png" timeout 20 setsid -w "$moxi" "$sample" </dev/null >/dev/null 2>&1
status=$?
[[ $status == 0 && -z "$(box_id)" ]] && ok "shown picture: no box, status 0" || bad "shown picture: status $status, box '$(box_id)'"

echo "window: $pass passed, $fail failed"
((fail == 0))
