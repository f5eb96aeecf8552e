#!/usr/bin/env bash
# How tarnova-host keeps the collection and the device file when runs are killed, disks fill up,
# two runs meet and other programs write the files during a run. Not part of the tests (it takes minutes); ./tarnova reliability runs it.
#
#   bench/reliability.sh [BUILD_DIR] [KILLS] [RECORDS] [CHANGES]
#
# For each attempt it prints nothing; at the end, what it tried and what it found. It exits 1
# when any attempt left a file that is neither the old one nor the new one, a temporary file
# that the next run did not clear, or a next run that did not finish the sync.
set -uo pipefail
# Each run starts with the signals' default dispositions (env --default-signal), as from a
# terminal: a non-interactive shell starts background jobs with SIGINT ignored, and tarnova-host
# leaves a signal its caller ignored ignored; SIGXFSZ, which a caller may ignore too, is reset
# so that a file-size limit is met as from a terminal.
build=${1:-build/release}
kills=${2:-200}
records=${3:-20000}
changes=${4:-20}  # runs during which another program writes the files, for each kind of write
host="$build/host/tarnova-host"
gen="$build/tools/tarnova-gen"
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
  exec env --default-signal=INT,HUP,TERM,XFSZ "$host" sync --registry "$work/registry.reg" --documents "$folder/Documents" \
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

# 4. Clock changes. The host names a backup by the local time (time() in the zone of TZ); the
# machine's clock is not ours to set, so the zone jumps instead, by up to a day either way
# between runs. Each run finds a device and a collection of its own. After each, the device's
# backups must be the states the last runs found, the one just made among them, and a backup
# of the earlier form (dated ahead by a clock that was wrong then) must go first.
zones=(UTC-14 UTC+12 UTC UTC+11 UTC-13 UTC+6 UTC-1 UTC+12 UTC-14 UTC+3 UTC+12 UTC-12 UTC+1 UTC-14)
folder="$work/clock"
layout "$folder"
cp "$new_device" "$folder/device.ipd"
echo old-form >"$folder/device.ipd.29991231-235959.bak"
made=() went_back=0 own_kept=0 in_order=0 old_form_first=1 previous_stamp=""
for ((i = 0; i < ${#zones[@]}; i++)); do
  "$gen" 40 --seed $((100 + i)) >"$folder/Documents/Tarnova/TarnovaMain.cdb"
  cp "$folder/device.ipd" "$work/clock-state-$i"
  TZ=${zones[i]} env --default-signal=INT,HUP,TERM "$host" sync --registry "$work/registry.reg" \
    --documents "$folder/Documents" --device "$folder/device.ipd" --rebuild >/dev/null 2>"$folder/stderr" ||
    { echo "  clock: run $i failed: $(cat "$folder/stderr")"; bad=1; continue; }
  backup=$(sed -n "s|^tarnova-host:   backup of the old file: \($folder/device\.ipd\..*\)|\1|p" "$folder/stderr")
  made+=("$backup")
  stamp=${backup#"$folder/device.ipd."}
  stamp=${stamp%%.*}
  [ -n "$previous_stamp" ] && [[ $stamp < $previous_stamp ]] && went_back=$((went_back + 1))
  previous_stamp=$stamp
  [ -n "$backup" ] && cmp -s "$backup" "$work/clock-state-$i" && own_kept=$((own_kept + 1))
  # The newest five made, each holding the state its run found, and nothing else but the
  # old-form backup while fewer than five were made.
  expected=$(for ((j = ${#made[@]} > 5 ? ${#made[@]} - 5 : 0; j < ${#made[@]}; j++)); do echo "${made[j]}"; done)
  [ "${#made[@]}" -lt 5 ] && expected=$(printf '%s\n%s' "$expected" "$folder/device.ipd.29991231-235959.bak")
  found=$(ls "$folder"/device.ipd.*.bak | sort)
  whole=1
  for ((j = ${#made[@]} > 5 ? ${#made[@]} - 5 : 0; j < ${#made[@]}; j++)); do
    cmp -s "${made[j]}" "$work/clock-state-$j" || whole=0
  done
  if [ "$found" = "$(echo "$expected" | sort)" ] && [ "$whole" = 1 ]; then
    in_order=$((in_order + 1))
  else
    echo "  clock: after run $i (TZ=${zones[i]}) the backups are:" $found
    bad=1
  fi
  [ "${#made[@]}" -ge 5 ] && [ -e "$folder/device.ipd.29991231-235959.bak" ] && old_form_first=0
done
runs=${#zones[@]}
seen["clock: runs across time zones (local time went back in $went_back)"]=$runs
seen["clock: runs whose own backup was kept, holding the device it found"]=$own_kept
seen["clock: runs after which the backups were the newest 5 states, in order"]=$in_order
[ "$own_kept" = "$runs" ] && [ "$in_order" = "$runs" ] && [ "$old_form_first" = 1 ] || bad=1
[ "$old_form_first" = 1 ] || echo "  clock: the old-form backup outlived five numbered ones"

# 5. Failed runs keep no backup: on full disks of several sizes (a device rewritten in place
# where no new file fits beside it is kept as a copy first), with backups of earlier runs
# beside both files. A run that fails must leave those as they were and add none; no run may
# leave a backup that is the live file under a second name. A fault here, as in 4, makes the
# script exit 1.
backups_of() {  # backups_of FOLDER: every backup with its inode and checksum
  find "$1" -name '*.bak' -printf '%p %i\n' | sort | while read -r path inode; do
    echo "$path $inode $(cksum <"$path")"
  done
}
live_shared() {  # live_shared FOLDER: how many backups share an inode with a live file
  local live
  live=$(stat -c %i "$1/device.ipd" "$1/Documents/Tarnova/TarnovaMain.cdb")
  find "$1" -name '*.bak' -printf '%i\n' | grep -cxF "$live"
}
if mount -t tmpfs -o size=$((size * 4)) tmpfs "$work/disk" 2>/dev/null; then
  umount "$work/disk"
  for percent in 105 120 150 180 200 220 250 300; do
    mount -t tmpfs -o size=$(((size + device_size) * percent / 100)) tmpfs "$work/disk"
    folder="$work/disk/run"
    layout "$folder"
    cp "$new_device" "$folder/device.ipd"
    echo "an older device" >"$folder/device.ipd.20260101-000000.1.bak"
    echo "an older collection" >"$folder/Documents/Tarnova/TarnovaMain.cdb.20260101-000000.1.bak"
    before=$(backups_of "$folder")
    sync_wait "$folder"
    status=$?
    after=$(backups_of "$folder")
    shared=$(live_shared "$folder")
    if [ "$status" = 0 ]; then
      added=$(($(echo "$after" | wc -l) - $(echo "$before" | wc -l)))
      outcome="synced, $added backup(s) added"
    elif [ "$after" = "$before" ]; then
      outcome="failed, backups as they were"
    else
      outcome="failed, backups changed"
      bad=1
    fi
    [ "$shared" != 0 ] && { outcome="$outcome, $shared the live file"; bad=1; }
    seen["backups on a disk of ${percent}% of both files: exit $status, $outcome"]=1
    umount "$work/disk"
  done
else
  seen["backups on full disks: not tried, no tmpfs can be mounted here (run as root)"]=1
fi
# Five runs on a device that may not be written, each failing after the collection's backup
# was taken.
folder="$work/read-only"
layout "$folder"
cp "$new_device" "$folder/device.ipd"
echo "an older collection" >"$folder/Documents/Tarnova/TarnovaMain.cdb.20260101-000000.1.bak"
chmod a-w "$folder/device.ipd"
before=$(backups_of "$folder") failed=0
for ((i = 0; i < 5; i++)); do sync_wait "$folder" || failed=$((failed + 1)); done
after=$(backups_of "$folder")
outcome=$([ "$after" = "$before" ] && echo "backups as they were" || echo "backups changed")
seen["five runs on a read-only device: $failed failed, $outcome, $(live_shared "$folder") the live file"]=1
[ "$after" = "$before" ] && [ "$(live_shared "$folder")" = 0 ] || bad=1
# And a run killed between a backup and its replace leaves the live file under a backup's name
# at worst, which the next run must remove.
killed_shared=0 left_shared=0
for ((i = 0; i < 20; i++)); do
  folder="$work/kill-backups"
  layout "$folder"
  cp "$new_device" "$folder/device.ipd"
  (sync_in "$folder") &
  pid=$!
  sleep "$(echo "scale=3; $((RANDOM % 1000)) * $seconds / 1000" | bc)"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$(live_shared "$folder")" != 0 ] && killed_shared=$((killed_shared + 1))
  sync_wait "$folder" || { echo "  next run failed: $(cat "$folder/stderr")"; bad=1; }
  [ "$(live_shared "$folder")" != 0 ] && left_shared=$((left_shared + 1))
done
seen["kill -9 of a run with backups: the live file left as a backup $killed_shared time(s), by the next run"]=$left_shared
[ "$left_shared" = 0 ] || bad=1

# 6. Other programs during a run. A file-size limit (ulimit -f) below and above what the run
# writes: a write past it fails the run, nothing changes, no temporary is left. Another
# program appends a line to the collection, saves it anew by rename (as editors do), or puts
# a new device file in place, at a random moment of a run: what it wrote must be there after
# the run, whatever the run did.
largest=$(stat -c %s "$new_device")
[ "$(stat -c %s "$new_cdb")" -gt "$largest" ] && largest=$(stat -c %s "$new_cdb")
for percent in 10 50 90 110 200; do
  folder="$work/limit"
  layout "$folder"
  (ulimit -f $((largest * percent / 100 / 1024)) && sync_in "$folder")
  status=$?
  state=$(state_of "$folder")
  [ "$(leftovers "$folder")" -ne 0 ] && state="$state+temporary"
  seen["file-size limit of ${percent}% of the larger new file: exit $status, $state"]=1
  [[ $state == torn* || $state == *temporary ]] && bad=1
  [ "$status" = 0 ] && [ "$state" != new ] && bad=1
  [ "$status" != 0 ] && [ "$state" != old ] && bad=1
  finish_check "$folder"
done
line=$(tail -n 1 "$work/original.cdb")
{ cat "$work/original.cdb"; printf '%s\n' "$line"; } >"$work/edited.cdb"
{ cat "$new_cdb"; printf '%s\n' "$line"; } >"$work/appended-to-new.cdb"
# A change made before the run read the collection is synced with it.
layout "$work/early"
cp "$work/edited.cdb" "$work/early/Documents/Tarnova/TarnovaMain.cdb"
sync_wait "$work/early"
early_cdb="$work/early/Documents/Tarnova/TarnovaMain.cdb"
# Another handheld's file: the small fixture collection synced onto a handheld with an address
# book, which a run that wrote over that file would lose. A file put in place before the run read
# the device is the handheld the run syncs: its address book stays.
mkdir -p "$work/other/Documents/Tarnova"
cp "$root/tests/fixtures/host/TarnovaMain.cdb" "$work/other/Documents/Tarnova/"
cp "$root/tests/fixtures/ipd/other_databases.ipd" "$work/other/device.ipd"
sync_wait "$work/other" && cp "$work/other/device.ipd" "$work/other.ipd"
layout "$work/early-device"
cp "$work/other.ipd" "$work/early-device/device.ipd"
sync_wait "$work/early-device"
early_device="$work/early-device/device.ipd"
for change in append rename device; do
  for ((i = 0; i < changes; i++)); do
    folder="$work/meanwhile"
    layout "$folder"
    cdb="$folder/Documents/Tarnova/TarnovaMain.cdb"
    delay=$(echo "scale=3; $((RANDOM % 1000)) * $seconds / 1000" | bc)
    (sync_in "$folder") &
    pid=$!
    sleep "$delay"
    case $change in
      append) printf '%s\n' "$line" >>"$cdb" ;;
      rename) cp "$work/edited.cdb" "$cdb.saving" && mv "$cdb.saving" "$cdb" ;;
      device) cp "$work/other.ipd" "$folder/device.saving" && mv "$folder/device.saving" "$folder/device.ipd" ;;
    esac
    wait "$pid"
    status=$?
    case $change in
      append | rename)
        if cmp -s "$cdb" "$work/edited.cdb" || cmp -s "$cdb" "$early_cdb" ||
          { [ $change = append ] && cmp -s "$cdb" "$work/appended-to-new.cdb"; }; then
          kept=kept
        else
          kept=lost
        fi
        ;;
      device)
        if cmp -s "$folder/device.ipd" "$work/other.ipd" || cmp -s "$folder/device.ipd" "$early_device"; then
          kept=kept
        else
          kept=lost
        fi
        ;;
    esac
    [ "$(leftovers "$folder")" -ne 0 ] && kept="$kept+temporary"
    key="another program's $change during a run: exit $status, its change $kept"
    seen["$key"]=$((${seen["$key"]:-0} + 1))
    [ "$kept" != kept ] && bad=1
    sync_wait "$folder" || { echo "  next run failed: $(cat "$folder/stderr")"; bad=1; }
  done
done

# 7. Closed standard descriptors (as some launchers leave them) and pipes whose reader ends early:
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
