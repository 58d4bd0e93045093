#!/bin/bash
# The viewer end to end against TigerVNC's vncviewer, in one run (native
# only, never a CI test): x11vnc serves an Xvfb desktop on which the pump
# paints frames at a paced rate; each viewer runs alone on a second Xvfb,
# where the probe times paint->visible and counts whole frames; the viewer's
# CPU comes from /proc/PID/stat over a fixed window of frames. Viewers
# alternate, each case repeated, unpinned and pinned to one core.
#
#   bench/viewer/run.sh [TAVRIX_BINARY] [REPETITIONS]
#
# BENCH_CASES (comma-separated "mode pin" pairs) and BENCH_KINDS narrow it.
# Default binary: build/product/tavrix (build it with the product preset).
# BENCH_BASELINE names a second build (e.g. before a change); its kinds
# base-fit and base-1:1 then run in the same alternation.
# Needs Xvfb, x11vnc, vncviewer (tigervnc-viewer), xdotool, cc and the X11
# and Xext headers. Prints one table row per viewer and mode with medians.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tavrix=$(realpath "${1:-$here/../../build/product/tavrix}")
reps=${2:-3}
window_s=12       # measured window
warm_s=4          # frames before the window
calib_s=6         # calibration screen before the frames
remote_w=1920 remote_h=1080
for tool in Xvfb x11vnc vncviewer xdotool cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done
[ -x "$tavrix" ] || { echo "missing viewer binary: $tavrix"; exit 1; }
baseline=""
if [ -n "${BENCH_BASELINE:-}" ]; then
  baseline=$(realpath "$BENCH_BASELINE")
  [ -x "$baseline" ] || { echo "missing baseline binary: $baseline"; exit 1; }
fi
work=$(mktemp -d /tmp/viewer-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/pump" "$here/pump.c" -lX11 -lXext || exit 1
cc -O2 -o "$work/probe" "$here/probe.c" -lX11 -lXext || exit 1

free_display() {
  local n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

server_dpy=$(free_display 140)
Xvfb ":$server_dpy" -screen 0 ${remote_w}x${remote_h}x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
viewer_dpy=$(free_display $((server_dpy + 1)))
Xvfb ":$viewer_dpy" -screen 0 2560x1440x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 2
port=$(free_port)
x11vnc -display ":$server_dpy" -rfbport "$port" -localhost -nopw -noxdamage -wait 5 -defer 5 -forever -shared \
  -quiet >"$work/x11vnc.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.2; done

# One measurement: viewer kind (tavrix-fit, tavrix-1:1, vncviewer), pump mode
# (full, small), pinning (none, or a core number). Prints
# "cpu_ms_per_frame p50_ms p95_ms frames_seen frames_painted rss_mb".
measure() {
  local kind=$1 mode=$2 pin=$3 hz=5 rx=0 ry=0 rw=$remote_w rh=$remote_h
  if [ "$mode" = small ]; then hz=30 rx=400 ry=300 rw=200 rh=100; fi
  local frames_s=$((warm_s + window_s + 3))
  local run="$work/run.$RANDOM"
  mkdir -p "$run/home" "$run/xdg" "$run/tmp"
  local taskset=()
  [ "$pin" != none ] && taskset=(taskset -c "$pin")
  DISPLAY=":$server_dpy" "$work/pump" "$mode" "$calib_s" "$frames_s" "$hz" "$run/pump.log" &
  local pump=$!
  sleep 0.5
  if [ "$kind" = vncviewer ]; then
    DISPLAY=":$viewer_dpy" HOME="$run/home" "${taskset[@]}" vncviewer -AutoSelect=0 -PreferredEncoding=ZRLE \
      -FullColor=1 -NoJPEG=1 -ViewOnly=1 -RemoteResize=0 -SecurityTypes=None "127.0.0.1::$port" \
      >"$run/viewer.log" 2>&1 &
  else
    if [ "${kind#base-}" != "$kind" ]; then cp "$baseline" "$run/tavrix"; else cp "$tavrix" "$run/tavrix"; fi
    DISPLAY=":$viewer_dpy" HOME="$run/home" XDG_CONFIG_HOME="$run/xdg" TMPDIR="$run/tmp" "${taskset[@]}" \
      "$run/tavrix" --connect 127.0.0.1 "$port" >"$run/viewer.log" 2>&1 &
  fi
  local viewer=$!
  if [ "$kind" = tavrix-1:1 ] || [ "$kind" = base-1:1 ]; then
    local wid
    wid=$(DISPLAY=":$viewer_dpy" timeout 30 xdotool search --sync --onlyvisible --name "VNC / RDP" | head -1)
    sleep 1
    DISPLAY=":$viewer_dpy" xdotool mousemove 290 58 click 1
    DISPLAY=":$viewer_dpy" xdotool windowsize "$wid" 2266 1212
    DISPLAY=":$viewer_dpy" xdotool mousemove 2500 1400
  fi
  # The probe finds the picture on the calibration screen and then watches.
  DISPLAY=":$viewer_dpy" "$work/probe" $rx $ry $rw $rh $remote_w $((calib_s + frames_s + 2)) "$run/probe.log" &
  local probe=$!
  # The measured window: from warm_s seconds into the frames on.
  local start_ns=$(( $(date +%s%N) + calib_s * 1000000000 - 500000000 + warm_s * 1000000000 ))
  sleep $(awk -v s="$start_ns" -v n="$(date +%s%N)" 'BEGIN{printf "%.3f", (s-n)/1e9}')
  local t0 c0 t1 c1 rss
  t0=$(awk '{print $1}' /proc/uptime)
  c0=$(awk '{print $14 + $15}' "/proc/$viewer/stat")
  local m0; m0=$(python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))')
  sleep "$window_s"
  c1=$(awk '{print $14 + $15}' "/proc/$viewer/stat")
  local m1; m1=$(python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))')
  rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$viewer/status")
  wait "$pump" "$probe"
  kill "$viewer" 2>/dev/null
  wait "$viewer" 2>/dev/null
  local tick; tick=$(getconf CLK_TCK)
  python3 - "$run/pump.log" "$run/probe.log" "$m0" "$m1" "$c0" "$c1" "$tick" "$rss" <<'PY'
import sys
pump, probe, m0, m1, c0, c1, tick, rss = sys.argv[1:]
m0, m1 = int(m0), int(m1)
painted = {}
for line in open(pump):
    n, t = line.split(); painted[int(n) % 4096] = int(t)
seen = {}
try:
    for line in open(probe):
        if line.startswith("picture"): continue
        n, t = line.split(); seen.setdefault(int(n), int(t))
except FileNotFoundError:
    pass
window = [n for n, t in painted.items() if m0 <= t < m1]
lat = sorted((seen[n] - painted[n]) / 1e6 for n in window if n in seen)
cpu = (int(c1) - int(c0)) * 1000.0 / int(tick)
per = cpu / len(window) if window else float("nan")
q = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))] if lat else float("nan")
print("%.2f %.1f %.1f %d %d %s" % (per, q(0.5), q(0.95), len(lat), len(window), rss))
PY
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

declare -A results
# BENCH_CASES / BENCH_KINDS narrow the run, e.g. BENCH_CASES="full none"
# BENCH_KINDS="vncviewer tavrix-fit".
IFS=',' read -r -a cases <<<"${BENCH_CASES:-full none,full 0,small none}"
default_kinds="vncviewer tavrix-fit tavrix-1:1"
[ -n "$baseline" ] && default_kinds="vncviewer base-fit tavrix-fit base-1:1 tavrix-1:1"
read -r -a kinds <<<"${BENCH_KINDS:-$default_kinds}"
for c in "${cases[@]}"; do
  set -- $c
  mode=$1 pin=$2
  for r in $(seq "$reps"); do
    for k in "${kinds[@]}"; do
      [ "$mode" = small ] && [ "${k#*-}" = 1:1 ] && continue
      line=$(measure "$k" "$mode" "$pin")
      echo "# $mode pin=$pin rep=$r $k: $line" >&2
      results["$mode|$pin|$k"]+="$line"$'\n'
    done
  done
done

printf "| case | viewer | CPU ms/frame | vs vncviewer | latency p50 / p95 ms | frames seen / painted | RSS MB |\n"
printf "|---|---|---|---|---|---|---|\n"
for c in "${cases[@]}"; do
  set -- $c
  mode=$1 pin=$2
  ref=$(printf "%s" "${results[$mode|$pin|vncviewer]:-}" | awk 'NF{print $1}' | median)
  for k in "${kinds[@]}"; do
    data=${results[$mode|$pin|$k]:-}
    [ -z "$data" ] && continue
    cpu=$(printf "%s" "$data" | awk 'NF{print $1}' | median)
    p50=$(printf "%s" "$data" | awk 'NF{print $2}' | median)
    p95=$(printf "%s" "$data" | awk 'NF{print $3}' | median)
    seen=$(printf "%s" "$data" | awk 'NF{print $4}' | median)
    painted=$(printf "%s" "$data" | awk 'NF{print $5}' | median)
    rss=$(printf "%s" "$data" | awk 'NF{print $6}' | median)
    ratio=$(awk -v a="$cpu" -v b="$ref" 'BEGIN{ if (b > 0) printf "%.2fx", a / b; else print "-" }')
    label="$mode"; [ "$pin" != none ] && label="$mode, pinned"
    printf "| %s | %s | %s | %s | %s / %s | %s / %s | %s |\n" "$label" "$k" "$cpu" "$ratio" "$p50" "$p95" "$seen" \
      "$painted" "$rss"
  done
done
