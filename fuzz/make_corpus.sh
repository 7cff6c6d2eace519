#!/usr/bin/env bash
# Writes the fuzzer's seed corpus (fuzz/corpus/) from the input decoding
# documented in fuzz/steps.cpp: each seed is one scenario, in hex bytes.
# Usage: fuzz/make_corpus.sh [directory]
set -euo pipefail
out="${1:-$(dirname "$0")/corpus}"
mkdir -p "$out"

# seed NAME HEX... : writes the bytes to $out/NAME.
seed() {
  local name="$1" hex escaped="" byte
  shift
  hex="$(echo "$*" | tr -d ' \n')"
  while [ -n "$hex" ]; do
    byte="${hex:0:2}"
    hex="${hex:2}"
    escaped+="\\x$byte"
  done
  printf "$escaped" >"$out/$name"
}
# le32 N: N as four little-endian hex bytes.
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
le16() { printf '%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }

# Calls: 00, name, results, argument count, arguments (class, shape, values).
OPEN="00 01 01 00"
CLOSE="00 02 00 00"
VERS="00 00 01 00"
read32() { echo "00 04 01 01 02 01 01 c0 $(le32 "$1")"; }  # int32 count
read16() { echo "00 05 01 01 02 01 01 c0 $(le32 "$1")"; }
# words CMD VALUE...: a uint32 1 x k argument (values below 64).
words() {
  local cmd="$1" v list=""
  shift
  for v in "$@"; do list+="$(printf '%02x' "$v") "; done
  echo "00 $cmd 01 01 03 04 $(le16 $#) $(printf '%02x' $(($# > 8 ? 8 : $#))) $list"
}
ECHO="0a 00 01"   # the firmware echoes command words as a response
DATA="0a 00 02"   # ... answers data requests
HEADER="0a 00 03" # ... answers with a header of N = first word
# in LENGTHSEL... : one IN transfer on device 0 (length, content, timing, delay, error).
in_() { echo "01 00 $*"; }
# response N SHAPE TIMING: a response of N words on device 0.
response() { echo "02 00 $(le16 "$1") $2 $3"; }
# out TIMING DELAY TAKESSEL ERROR: how device 0 takes the next write.
out_() { echo "03 00 $*"; }

seed open_vers_close 01 $OPEN $VERS $CLOSE $VERS
seed open_no_device 00 $OPEN "$(read32 16)" $CLOSE
seed open_twice 01 $OPEN $OPEN $CLOSE $CLOSE
seed writecmd 01 $OPEN "$(words 03 5)" "$(words 03)"
seed writecmd_512_words 01 $OPEN "00 03 01 01 03 07 03 01 05" "00 06 01 01 03 07 02 01 05"
seed exec_echo 01 $OPEN $ECHO "$(words 06 1 2 3)" "$(words 06)"
seed exec_header_firmware 01 $OPEN $HEADER "$(words 06 9)" "$(read32 64)"
seed getdata 01 $OPEN $DATA "$(words 07 1 2 0 2)" "$(words 07 1 2 3 1)"
seed read_silent 01 $OPEN "$(read32 16)" "$(read16 16)" $VERS
seed read_pattern 01 $OPEN "$(in_ 04 e8 03 01 11 01 00 00)" "$(read32 1000)" "$(read16 1000)"
seed readi16_limit 01 $OPEN "$(in_ 05 0b 01 22 01 00 00)" "$(read16 524288)" "$(read16 524289)"
seed read_zero_length 01 $OPEN "$(in_ 00 00 00 01 00 00)" "$(read32 16)" "$(read32 0)"
seed read_short_long 01 $OPEN "$(in_ 03 05 01 33 01 00 00)" "$(in_ 04 00 50 01 44 01 00 00)" \
  "$(read32 16)" "$(read32 16384)" "$(read32 16385)"
for n in 0 1 2 4097 4098 65535; do
  seed "header_n_$n" 01 $OPEN "$(response "$n" 00 01)" "$(words 06 1)" "$(response "$n" 00 81)" \
    "$(words 07 0 0 0 0)" "$(words 06 1)"
done
for k in 1 2 3; do
  seed "header_${k}_bytes" 01 $OPEN "$(in_ 01 $(printf '%02x' $((k - 1))) 02 00 ff ff 01 00 00)" \
    "$(words 06 1)" "$(words 06 1)"
done
seed response_too_long 01 $OPEN "$(response 4 02 01)" "$(words 06 1)" "$(read32 4)"
seed response_too_short 01 $OPEN "$(response 4 03 01)" "$(words 06 1)"
seed response_late 01 $OPEN "$(response 3 00 41)" "$(words 06 1)" "$(words 06 1)"
seed write_partial 01 $OPEN "$(out_ 01 00 03 00)" "$(words 03 1)" "$(out_ 00 00 01 00)" "$(words 06 1)"
seed write_refused 01 $OPEN "$(out_ 04 00 00 00)" "$(words 03 1)" "$(out_ 04 01 00 ff 1f000000)" \
  "$(words 07 0 0 0 1)"
seed write_stall 01 $OPEN "$(out_ 03 00 00 00)" "$(words 03 1)" "04 00 02 03 00 00" "$(words 03 2)"
seed read_stall 01 $OPEN "$(in_ 04 00 10 01 00 03 00 00)" "$(read32 16)" "$(read32 16)"
seed read_after_wait 01 $OPEN "$(in_ 02 01 00 02 00 00)" "$(read32 4)" "$(read32 4)"
seed read_fails 01 $OPEN "$(in_ 02 01 00 04 00 01)" "$(read32 4)" "$(in_ 02 01 00 04 01 03)" \
  "$(read32 4)"
seed refused_open 01 "08 00 00" $OPEN "08 00 00" $OPEN
seed vanish_mid_read 01 $OPEN "$(in_ 02 01 00 81 01 00)" "$(read32 4)" "$(read32 4)" $OPEN "$(read32 4)"
seed vanish_mid_exec 01 $OPEN "$(in_ 02 00 00 83 01 00)" "$(words 06 1)" $OPEN "$(words 06 1)"
seed unplug_between 01 $OPEN "06 00" "$(read32 4)" "$(words 03 1)" $OPEN "07 00" $OPEN
seed not_present 01 "09 00" $OPEN "09 00" $OPEN
seed unload_open 01 $OPEN 0c "$(read32 4)" $OPEN 0c
seed host_faults 01 "0b 07" $OPEN "0b 02" $VERS "0b 01" $OPEN "0b 04" "$(words 03 1)"
seed names 01 "00 08 01 00 01" "00 09 00 00 02" "00 0a 01 00 03 41" "00 0b 01 00 04 00" \
  "00 0c 02 00 05 52 65 61 64 00" "00 0d 01 00" "00 0e 01 00" "00 0f 01 00"
seed arguments 01 $OPEN "00 04 01 01 01 01 01 10" "00 04 01 02 02 01 01 04 02 01 01 04" \
  "00 03 01 01 02 04 02 00 02 01 02" "00 06 01 01 00 04 03 00 03 41 42 43" "00 07 01 01 04" \
  "00 04 01 01 02 00 00" "00 03 01 01 03 06 04 01 02 03 04" "00 05 02 01 02 01 01 3f"
for layout in 0 1 2 3 4 5 6 7 8 9; do
  seed "layout_$layout" 00 "07 0$layout" $OPEN "$(read32 4)" "07 00" $OPEN
done
# Each platform operation failing in turn: during Open, and during an exchange.
for op in $(seq 0 21); do
  hex="$(printf '%02x' "$op")"
  seed "fault_open_$hex" 01 "05 $hex 00" $OPEN "05 $hex 01" $OPEN "$(read32 4)" $OPEN
  seed "fault_exec_$hex" 01 $OPEN $ECHO "05 $hex 00" "$(words 06 1 2)" "05 $hex 81 ff 1f000000" \
    "$(words 07 1 2 0 1)" "$(words 06 1)" $CLOSE
done

# Steps on the links (an opcode from d0 to fe, then the link step's kind).
# link_open DEVICE: "LinkOpen" of device DEVICE's path, one result.
link_open() { echo "e0 00 00 $1 01 00"; }
# typed KIND NLHS FORM [NUMBER] DATA [ALONE]: a typed call (kind 0
# ExecCmdTyped, 1 ReadTyped, 2 ReadI16Typed, 3 GetDataTyped, 4
# WriteCmdTyped); NUMBER is the number's bytes (00 K: the K-th link open by
# path), none for form 2; DATA its own.
typed() { echo "e0 04 $*"; }
# The number of the K-th open link; of the link of "Open"; closed; stale.
NTH() { echo "00 $(printf '%02x' "$1")"; }
NOPEN="02 00"
NCLOSED="03 00"
NSTALE="04 00"
# wdata W...: words (below 64, at most 7) as a typed command's data.
wdata() {
  local list="" v
  for v in "$@"; do list+="$(printf '%02x' "$v") "; done
  echo "00 $(printf '%02x' $#) $list"
}
link_close() { echo "e0 01 $1 00 00"; }
link_status() { echo "e0 02 $1 01"; }
ECHO1="0a 01 01"

seed links_two_devices 02 $ECHO $ECHO1 "$(link_open 00)" "$(link_open 01)" \
  "$(typed 00 02 00 "$(NTH 0)" "$(wdata 1 2 3)")" "$(typed 00 02 00 "$(NTH 1)" "$(wdata 5 6)")" \
  "$(link_status "$(NTH 0)")" "$(link_status "$(NTH 1)")" "$(link_close "$(NTH 0)")" \
  "$(typed 00 02 00 "$(NTH 0)" "$(wdata 7)")" "$(link_close "$(NTH 0)")"
seed links_beside_open 02 $OPEN $ECHO "$(link_open 00)" "$(link_open 01)" "$(link_status "05 00")" \
  "$(typed 00 02 00 "$NOPEN" "$(wdata 4)")" "$(typed 00 02 02 "$(wdata 4)")" $CLOSE \
  "$(typed 00 02 00 "$NOPEN" "$(wdata 4)")" $OPEN $OPEN
seed links_full 00 "e0 07 93" $(for d in $(seq 0 18); do link_open "$(printf '%02x' "$d")"; done) \
  "$(link_close "$(NTH 3)")" "$(link_open 12)" "$(link_open 12)"
seed links_unload_stale 02 $ECHO "$(link_open 00)" "$(typed 00 01 00 "$(NTH 0)" "$(wdata 1)")" 0c \
  $ECHO "$(link_open 00)" "$(typed 00 02 00 "$NSTALE" "$(wdata 2)")" \
  "$(typed 00 02 00 "$(NTH 0)" "$(wdata 3)")" "$(link_status "$NSTALE")"
seed links_closed_number 01 $ECHO "$(link_open 00)" "$(link_close "$(NTH 0)")" \
  "$(typed 00 02 00 "$NCLOSED" "$(wdata 1)")" "$(link_status "$NCLOSED")" "$(link_open 00)" \
  "$(typed 00 02 00 "$NCLOSED" "$(wdata 1)")" "$(link_close "$NCLOSED")"
seed links_unplug_replug 02 $ECHO1 "$(link_open 00)" "$(link_open 01)" "06 00" \
  "$(typed 00 02 00 "$(NTH 0)" "$(wdata 1)")" "$(typed 00 02 00 "$(NTH 1)" "$(wdata 2)")" \
  "e0 07 00" "$(link_open 00)" "$(link_close "$(NTH 0)")" "$(link_open 00)" \
  "$(typed 00 02 00 "$(NTH 1)" "$(wdata 3)")"
# A stall, a silent device and a failing platform call on one link while
# the other is used.
seed links_fault_beside 02 $ECHO1 "$(link_open 00)" "$(link_open 01)" \
  "$(in_ 04 00 10 01 00 03 00 00)" "$(typed 01 02 00 "$(NTH 0)" "00 03")" \
  "$(typed 00 02 00 "$(NTH 1)" "$(wdata 1)")" "$(typed 01 02 00 "$(NTH 0)" "00 03")" \
  "05 0a 00" "$(typed 00 02 00 "$(NTH 0)" "$(wdata 1)")" "$(typed 00 02 00 "$(NTH 1)" "$(wdata 2)")"
seed links_getdata_two 02 $DATA "0a 01 02" "$(link_open 00)" "$(link_open 01)" \
  "$(typed 03 02 00 "$(NTH 0)" "00 01 05")" "$(typed 03 02 00 "$(NTH 1)" "00 02 09")" \
  "$(typed 02 02 00 "$(NTH 1)" "00 05")" "$(typed 04 02 00 "$(NTH 0)" "$(wdata 9 9)")"
# Paths: a flipped letter, none such, empty, a NUL inside, input bytes, the
# long ones; no argument, two, a number; no result, two.
seed links_odd_paths 01 "e0 00 02 00 05 01 00" "e0 00 03 01 00" "e0 00 04 01 00" \
  "e0 00 05 00 41 01 00" "e0 00 06 04 4c 69 6e 6b 01 00" "e0 00 07 00 00 01 00" \
  "e0 00 07 00 01 01 00" "e0 00 07 00 04 01 00" "e0 00 00 00 01 01" "e0 00 00 00 01 02" \
  "e0 00 00 00 01 03" "e0 00 00 00 00 00" "e0 00 00 00 02 00" "$(link_open 00)" "$(link_open 00)"
# Numbers: zero, never given (all bits, the next, input bytes), another
# class, complex, empty, 1 x 2, null; with each typed command.
for k in 00 01 02 03 04; do
  # Data each command takes: no words, a count of 4 bytes, one block.
  case $k in 01 | 02) d="00 02" ;; 03) d="00 01 00" ;; *) d="00 00" ;; esac
  seed "links_odd_numbers_$k" 01 $ECHO "$(link_open 00)" "$(typed $k 02 00 "05 00" "$d")" \
    "$(typed $k 02 00 "06 00" "$d")" "$(typed $k 02 00 "06 01" "$d")" \
    "$(typed $k 02 00 "06 02 07 00 00 00" "$d")" "$(typed $k 02 00 "07 00 00" "$d")" \
    "$(typed $k 02 00 "07 00 01" "$d")" "$(typed $k 02 00 "08 00 00" "$d")" \
    "$(typed $k 02 00 "08 00 01" "$d")" "$(typed $k 02 00 "08 00 02" "$d")" \
    "$(typed $k 02 00 "09 00" "$d")" "$(typed $k 01 03 "$(NTH 0)" "$d" 01)" \
    "$(typed $k 00 03 "$(NTH 0)" "$d" 00)" "$(typed $k 02 00 "$(NTH 0)" "03 ${d#00 }")" \
    "$(typed $k 02 00 "$(NTH 0)" "04 ${d#00 }")" "$(typed $k 02 00 "$(NTH 0)" "05 07 01")" \
    "$(typed $k 02 00 "$(NTH 0)" "05 02")" "$(typed $k 02 02 "03 ${d#00 }")" \
    "$(typed $k 01 00 "$(NTH 0)" "$d")"
done
# The host refusing text, a matrix, a matrix's data, around link commands.
seed links_host_faults 01 "0b 02" "$(link_open 00)" "0b 04" "$(link_open 00)" "0b 01" \
  "$(link_open 00)" "$(link_open 00)" "0b 02" "$(typed 00 02 00 "$(NTH 0)" "$(wdata 1)")" "0b 04" \
  "$(link_status "$(NTH 0)")" "0b 04" "$(typed 01 02 00 "$(NTH 0)" "00 02")" "e0 03 00 01" \
  "e0 03 01 01" "e0 03 02 01" "0b 02" "e0 03 00 01"
