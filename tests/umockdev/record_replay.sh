#!/usr/bin/env bash
# A session recorded with NORVANE_RECORD against the emulated device under
# umockdev (the libusb module), then replayed by the simulation module from
# a scenario {"replay": ...}: the results must be the same.
# Usage: record_replay.sh DEVICE_PROGRAM LIBUSB_MODULE_DIR SIM_MODULE_DIR
set -euo pipefail
device=$1
libusb_dir=$2
sim_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
octave() {
  octave-cli --no-gui --norc --no-history --quiet --eval "$1" 2>&1 |
    grep -v "^error: ignoring const execution_exception& while preparing to exit$" || true
}

unset NORVANE_USB_IDS NORVANE_SIM_SCENARIO
NORVANE_RECORD="$scratch/session.jsonl" umockdev-wrapper "$device" guid -- \
  octave-cli --no-gui --norc --no-history --quiet \
  --eval "addpath('$libusb_dir'); addpath('$here'); replay_session('$scratch/recorded.mat')"
test -s "$scratch/session.jsonl" || { echo "record_replay: nothing was recorded" >&2; exit 1; }

printf '{"realTime": false, "replay": "session.jsonl", "transcript": "replayed.jsonl", "device": {}}\n' \
  >"$scratch/replay.json"
NORVANE_SIM_SCENARIO="$scratch/replay.json" \
  octave "addpath('$sim_dir'); addpath('$here'); replay_session('$scratch/replayed.mat')"
out=$(octave "addpath('$here'); check_replayed('$scratch/recorded.mat', '$scratch/replayed.mat')")
echo "$out"
if ! grep -q '^NORVANE REPLAY SAME$' <<<"$out" || grep -q mismatch "$scratch/replayed.jsonl"; then
  echo "record_replay: the replay differs from the recording" >&2
  echo "--- recorded" >&2; cut -c1-200 "$scratch/session.jsonl" >&2
  echo "--- replayed" >&2; cut -c1-200 "$scratch/replayed.jsonl" >&2
  exit 1
fi
echo "record_replay: $(grep -c '"kind":"command"' "$scratch/session.jsonl") command blocks replayed alike"
