#!/usr/bin/env bash
# One scenario: the emulated device under umockdev, and Octave loading the
# module built for the libusb platform, running check_<scenario>.m.
# Usage: run.sh SCENARIO DEVICE_PROGRAM MODULE_DIR
set -euo pipefail
scenario=$1
device=$2
module_dir=$3
here=$(cd "$(dirname "$0")" && pwd)

unset NORVANE_USB_IDS
device_scenario=$scenario
case "$scenario" in
  ids) export NORVANE_USB_IDS="0001:0002, 1209:4E56" ;;
  ids_unlisted) device_scenario=ids ;;
  exchanges | header_only) device_scenario=guid ;;
esac
exec umockdev-wrapper "$device" "$device_scenario" -- \
  octave-cli --no-gui --norc --no-history --quiet \
  --eval "addpath('$module_dir'); addpath('$here'); check_$scenario"
