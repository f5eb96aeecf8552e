#!/usr/bin/env bash
# How tarnova-host keeps the collection and the device file when runs are killed, disks fill up
# and two runs meet. Not part of the tests (it takes minutes); ./tarnova reliability runs it.
#
#   bench/reliability.sh [BUILD_DIR] [KILLS] [RECORDS]
#
# For each attempt it prints nothing; at the end, what it tried and what it found. It exits 1
# when any attempt left a file that is neither the old one nor the new one, a temporary file
# that the next run did not clear, or a next run that did not finish the sync.
set -uo pipefail
# Each run starts with the signals' default dispositions (env --default-signal), as from a
# terminal: a non-interactive shell starts background jobs with SIGINT ignored, and tarnova-host
# leaves a signal its caller ignored ignored.
build=${1:-build/release}
kills=${2:-200}
records=${3:-20000}
host="$build/host/tarnova-host"
gen="$build/bench/tarnova-gen"
root=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$host" ] && [ -x "$gen" ] || { echo "reliability: build $build first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnova-reliability.XXXXXX")
trap 'umount "$work/disk" 2>/dev/null; rm -rf "$work"' EXIT
"$gen" "$records" --seed 5 >"$work/original.cdb"
cp "$root/tests/fixtures/host/registry.reg" "$work/registry.reg"
bad=0

layout() {  # layout FOLDER: a fresh documents folder with the original collection
  rm -rf "$1"
  mkdir -p "$1/Documents/Tarnova"
  cp "$work/original.cdb" "$1/Documents/Tarnova/TarnovaMain.cdb"
}
sync_in() {  # sync_in FOLDER [extra args]: one quiet run, as this process (for a signal's pid)
  local folder=$1
  shift
  exec env --default-signal=INT,HUP,TERM "$host" sync --registry "$work/registry.reg" --documents "$folder/Documents" \
    --device "$folder/device.ipd" --create-device --quiet "$@" >/dev/null 2>"$folder/stderr"
}
sync_wait() { (sync_in "$@"); }
leftovers() { find "$1" -name '*.tarnova-*.tmp' | wc -l; }

# What an uninterrupted run makes of the collection.
layout "$work/clean"
start=$(date +%s.%N)
sync_wait "$work/clean" || { echo "reliability: the clean run failed" >&2; exit 1; }
seconds=$(echo "$(date +%s.%N) - $start" | bc)
new_cdb="$work/clean/Documents/Tarnova/TarnovaMain.cdb"
new_device="$work/clean/device.ipd"

# Is FOLDER's pair of files one of the two sound states: both old, or both new (a device
# written with the collection keeping its marks is sound too: the next run sends them again)?
state_of() {
  local folder=$1 cdb=$1/Documents/Tarnova/TarnovaMain.cdb
  if cmp -s "$cdb" "$work/original.cdb"; then
    if [ ! -e "$folder/device.ipd" ]; then echo old; elif cmp -s "$folder/device.ipd" "$new_device"; then echo device-only; else echo torn; fi
  elif cmp -s "$cdb" "$new_cdb"; then
    if cmp -s "$folder/device.ipd" "$new_device"; then echo new; else echo torn; fi
  else
    echo torn
  fi
}
declare -A seen
finish_check() {  # the next run must finish the sync whatever was left
  local folder=$1
  sync_wait "$folder" || { echo "  next run failed: $(cat "$folder/stderr")"; bad=1; return; }
  if [ "$(state_of "$folder")" != new ] || [ "$(leftovers "$folder")" -ne 0 ]; then
    echo "  the next run did not finish the sync in $folder"
    bad=1
  fi
}

# 1. kill -9 and the three polite signals at random moments of a large sync.
for ((i = 0; i < kills; i++)); do
  folder="$work/kill"
  layout "$folder"
  signal=$(((i % 4 == 0) ? 9 : (i % 4 == 1) ? 15 : (i % 4 == 2) ? 2 : 1))
  delay=$(echo "scale=3; $((RANDOM % 1000)) * $seconds / 1000" | bc)
  (sync_in "$folder") &
  pid=$!
  sleep "$delay"
  kill -"$signal" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=$?
  state=$(state_of "$folder")
  [ "$signal" != 9 ] && [ "$(leftovers "$folder")" -ne 0 ] && state="$state+temporary"
  seen["signal $signal: exit $status, $state"]=$((${seen["signal $signal: exit $status, $state"]:-0} + 1))
  [[ $state == torn* || $state == *temporary ]] && bad=1
  finish_check "$folder"
done

# 2. Full disks: the data folder and the device on a small disk of several sizes.
size=$(stat -c %s "$work/original.cdb")
device_size=$(stat -c %s "$new_device")
mkdir -p "$work/disk"
if mount -t tmpfs -o size=$((size * 4)) tmpfs "$work/disk" 2>/dev/null; then
  umount "$work/disk"
  for percent in 105 120 150 180 200 220 250 300; do
    mount -t tmpfs -o size=$(((size + device_size) * percent / 100)) tmpfs "$work/disk"
    layout "$work/disk/run"
    sync_wait "$work/disk/run"
    status=$?
    state=$(state_of "$work/disk/run")
    [ "$(leftovers "$work/disk/run")" -ne 0 ] && state="$state+temporary"
    seen["disk of ${percent}% of both files: exit $status, $state"]=1
    [[ $state == torn* || $state == *temporary ]] && bad=1
    [ "$status" = 0 ] && [ "$state" != new ] && bad=1
    # With room again, the next run finishes.
    cp -a "$work/disk/run" "$work/after-disk"
    umount "$work/disk"
    finish_check "$work/after-disk"
    rm -rf "$work/after-disk"
  done
else
  seen["full disks: not tried, no tmpfs can be mounted here (run as root)"]=1
fi

# 3. Two runs at once.
for ((i = 0; i < 20; i++)); do
  folder="$work/pair"
  layout "$folder"
  (sync_in "$folder" --wait 120) &
  first=$!
  (sync_in "$folder" --wait 120) &
  second=$!
  wait "$first"
  a=$?
  wait "$second"
  b=$?
  state=$(state_of "$folder")
  seen["two runs at once: exits $a and $b, $state"]=$((${seen["two runs at once: exits $a and $b, $state"]:-0} + 1))
  [ "$state" != new ] && bad=1
done

# Closed standard descriptors (as some launchers leave them) and pipes whose reader ends early:
# the run finishes as it would have, and its exit status is the sync's.
streams_in() {  # streams_in FOLDER HOW: one run, its standard streams as HOW leaves them
  local folder=$1 how=$2
  local run=(env --default-signal=PIPE "$host" sync --registry "$work/registry.reg"
    --documents "$folder/Documents" --device "$folder/device.ipd" --create-device)
  # With pipefail, a pipeline's status is tarnova-host's: true and head end with 0.
  case $how in
    "all three closed") "${run[@]}" <&- >&- 2>&- ;;
    "stderr closed") "${run[@]}" >/dev/null 2>&- ;;
    "--json | true") "${run[@]}" --json 2>/dev/null | true ;;
    "--json | head -c1") "${run[@]}" --json 2>/dev/null | head -c1 >/dev/null ;;
    "--trace - | head -c1") "${run[@]}" --trace - 2>/dev/null | head -c1 >/dev/null ;;
    "2>&1 | head -c1") "${run[@]}" 2>&1 | head -c1 >/dev/null ;;
    "--dry-run 2>&1 | head -c1") "${run[@]}" --dry-run 2>&1 | head -c1 >/dev/null ;;
  esac
}
for how in "all three closed" "stderr closed" "--json | true" "--json | head -c1" \
  "--trace - | head -c1" "2>&1 | head -c1" "--dry-run 2>&1 | head -c1"; do
  for ((i = 0; i < 5; i++)); do
    folder="$work/streams"
    layout "$folder"
    streams_in "$folder" "$how"
    status=$?
    state=$(state_of "$folder")
    [ "$(leftovers "$folder")" -ne 0 ] && state="$state+temporary"
    grep -qs -e "tarnova-host:" -e "== Tarnova" "$folder/Documents/Tarnova/synclog.txt" &&
      state="$state+output in the log"
    key="standard streams, $how: exit $status, $state"
    seen["$key"]=$((${seen["$key"]:-0} + 1))
    expected=new
    [[ $how == --dry-run* ]] && expected=old
    { [ "$status" != 0 ] || [ "$state" != "$expected" ]; } && bad=1
  done
done

echo "reliability: $records records, an uninterrupted sync takes ${seconds} s"
for key in "${!seen[@]}"; do printf '  %-70s %s\n' "$key" "${seen[$key]}"; done | sort
if [ "$bad" = 0 ]; then echo "reliability: every file was old or new, whole; every next run finished"; fi
exit "$bad"
