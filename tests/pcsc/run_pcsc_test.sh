#!/usr/bin/env bash
# The PC/SC driver (libykifd.so) under a real pcscd, with the virtual reader
# (ykvirtual) behind it on a pseudo-terminal:
#   1. the reader and its six slots are listed; the contact, contactless and
#      SAM slots hold cards;
#   2. opensc-tool reads the contact card's ATR and gets the answer to a
#      SELECT whose 61xx it follows with GET RESPONSE;
#   3. a Mifare Classic block is read through the reader's own APDUs (load
#      key, authenticate, read binary), written and read back; a wrong key
#      gives 63 00, a read without authentication 69 82;
#   4. javax.smartcardio lists the reader and exchanges an APDU (with a JDK);
#      a YKDP reader on a pseudo-terminal is a PC/SC reader as well;
#   5. card events through the virtual reader's control FIFO (--control):
#      a client waiting on a slot sees the contact card and the Mifare card
#      leave and come back; a type A processor card (ISO 14443-4) in the
#      field shows the ATR built from its ATS and answers a SELECT; a card
#      taken out while an APDU to it is held in the reader (delay) gives the
#      client an error, pcscd lives on and the card works once back;
#   6. the reader itself replaced: the reader.conf.d entry names a symbolic
#      link to the pseudo-terminal, and a new ykvirtual (with or without
#      cards) takes the old one's place behind it; the driver reconnects;
#   7. pcscd survives the virtual reader killed in the middle of a run of
#      APDUs and a client killed inside a transaction, and the reader works
#      again afterwards;
#   8. with the libusb test double preloaded into a second pcscd, two USB
#      readers named as pcscd's hotplug names them (bus and address) are
#      opened and listed, each channel reaching the reader at its address
#      (told apart by serial number in the driver's debug log).
#
# pcscd runs in a private mount namespace: a tmpfs over /run (its socket
# and pid file), an empty folder over pcsc-lite's driver folder (no hotplug
# bundle matches anything) and its own reader.conf.d (-c), so a system
# pcscd is never touched. Needs root (for the namespace), pcscd and
# opensc-tool; otherwise the test is skipped (exit 77).
#
#   run_pcsc_test.sh --driver libykifd.so --virtual ykvirtual --client ykpcsc_client
#                    --pcscd PCSCD --work DIR [--java JAVA --javac JAVAC]
#                    [--usbdouble libykusbdouble.so]
set -uo pipefail

args=("$@")
java="" javac="" pcscd="" usbdouble="" in_namespace=0
while [ $# -gt 0 ]; do
  case $1 in
    --driver) driver=$2; shift ;;
    --virtual) virtual=$2; shift ;;
    --client) client=$2; shift ;;
    --pcscd) pcscd=$2; shift ;;
    --work) work=$2; shift ;;
    --java) java=$2; shift ;;
    --javac) javac=$2; shift ;;
    --usbdouble) usbdouble=$2; shift ;;
    --in-namespace) in_namespace=1 ;;
    *) echo "$0: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
for v in driver virtual client work; do
  if [ -z "${!v:-}" ]; then echo "$0: --$v is missing" >&2; exit 2; fi
done

skip() { echo "SKIPPED: $*"; exit 77; }

if [ "$in_namespace" = 0 ]; then
  [ "$(id -u)" = 0 ] || skip "needs root (pcscd runs in a private mount namespace)"
  [ -n "$pcscd" ] && [ -x "$pcscd" ] || pcscd=$(command -v pcscd || true)
  [ -n "$pcscd" ] || skip "pcscd is not installed (Debian: pcscd)"
  command -v opensc-tool >/dev/null || skip "opensc-tool is not installed (Debian: opensc)"
  command -v unshare >/dev/null || skip "unshare is not installed (util-linux)"
  unshare --mount --propagation private true 2>/dev/null || skip "no private mount namespace here (unshare --mount fails)"
  rm -rf "$work"
  mkdir -p "$work"
  # The whole run is bounded; the namespace ends with it.
  exec timeout -k 5 100 unshare --mount --propagation private -- "$0" "${args[@]}" --pcscd "$pcscd" --in-namespace
fi

# --- inside the namespace ---------------------------------------------------------

fail=0
problem() { echo "FAIL: $*"; fail=1; }
note() { echo "--- $*"; }

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.2
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mount -t tmpfs ykpcsc-run /run || { echo "FAIL: cannot mount a tmpfs over /run"; exit 1; }
mkdir -p /run/pcscd
dropdir=$(pkg-config --variable=usbdropdir libpcsclite 2>/dev/null || true)
[ -n "$dropdir" ] || dropdir=/usr/lib/pcsc/drivers
mkdir -p "$work/no-drivers" "$work/reader.conf.d"
if [ -d "$dropdir" ]; then
  mount --bind "$work/no-drivers" "$dropdir" || problem "cannot hide $dropdir"
fi

link=$work/ttyYK   # what the driver opens; points at the current virtual reader
vr_count=0
vr_pid=""
# start_virtual ARGS...: a new ykvirtual; the link then points at it.
start_virtual() {
  vr_count=$((vr_count + 1))
  local out=$work/ykvirtual.$vr_count
  "$virtual" "$@" >"$out.out" 2>"$out.err" &
  vr_pid=$!
  pids+=("$vr_pid")
  for _ in $(seq 50); do
    [ -s "$out.out" ] && break
    sleep 0.1
  done
  local pty
  pty=$(head -n 1 "$out.out")
  [ -c "$pty" ] || { problem "ykvirtual $vr_count printed no pseudo-terminal"; return 1; }
  ln -sfn "$pty" "$link.new" && mv -T "$link.new" "$link"
}

c() { timeout 20 "$client" "$@"; }
# expect_output NAME EXTENDED-REGEX CLIENT-ARGS...: a line of the client's output matches.
expect_output() {
  local name=$1 pattern=$2; shift 2
  local out
  out=$(c "$@" 2>&1)
  if grep -Eq "$pattern" <<<"$out"; then
    echo "ok   $name"
  else
    problem "$name: expected /$pattern/, got:"
    sed 's/^/     /' <<<"$out"
  fi
}

# --- pcscd with the driver ---------------------------------------------------------
control=$work/control   # the first virtual reader's card commands
# -v: the control answers and the held commands go to its standard error.
start_virtual --cards -v --control "$control"
control_log=$work/ykvirtual.$vr_count.err
# A YKDP reader as well, reached the same way with ":ykdp".
dp_control=$work/control.dp
"$virtual" --family ykdp --cards -v --control "$dp_control" >"$work/ykvirtual.dp.out" 2>"$work/ykvirtual.dp.err" &
pids+=("$!")
for _ in $(seq 50); do [ -s "$work/ykvirtual.dp.out" ] && break; sleep 0.1; done
dp_pty=$(head -n 1 "$work/ykvirtual.dp.out")
cat >"$work/reader.conf.d/ykvirtual" <<EOF
FRIENDLYNAME "YK Virtual"
DEVICENAME $link
LIBPATH $driver

FRIENDLYNAME "YK Virtual DP"
DEVICENAME $dp_pty:115200:ykdp
LIBPATH $driver
EOF
YKIFD_DEBUG=1 "$pcscd" --foreground --debug --config "$work/reader.conf.d" >"$work/pcscd.log" 2>&1 &
pcscd_pid=$!
pids+=("$pcscd_pid")

note "readers"
readers=""
for _ in $(seq 60); do
  readers=$(c list 2>/dev/null)
  [ "$(grep -c 'YK Virtual' <<<"$readers")" = 12 ] && break
  sleep 0.2
done
echo "$readers"
# pcscd names slot s of its reader n "FRIENDLYNAME nn ss".
rp=$(grep -o 'YK Virtual [0-9A-F][0-9A-F] 00$' <<<"$readers" | sed 's/ 00$//')
dp=$(grep -o 'YK Virtual DP [0-9A-F][0-9A-F] 00$' <<<"$readers" | sed 's/ 00$//')
for r in "$rp" "$dp"; do
  [ -n "$r" ] || { problem "a reader is not listed"; continue; }
  for slot in 00 01 02 03 04 05; do
    grep -q "^[0-9]* $r $slot\$" <<<"$readers" || problem "$r: slot $slot is not listed"
  done
done
[ -n "$rp" ] && [ -n "$dp" ] || { echo "FAILED"; tail -n 40 "$work/pcscd.log"; exit 1; }
contact=$(grep " $rp 00\$" <<<"$readers" | cut -d' ' -f1)

note "cards in the slots"
expect_output "contact card present with its ATR" "present ATR 3B680000594B56522D435055" wait "$rp 00" present 5000
expect_output "Mifare 1K present with the storage-card ATR" \
  "present ATR 3B8F8001804F0CA000000306030001000000006A" wait "$rp 01" present 5000
expect_output "SAM 1 present" "present ATR 3B680000594B56522D534D31" wait "$rp 02" present 5000

note "opensc-tool"
out=$(timeout 20 opensc-tool --reader "$contact" --atr 2>&1)
if grep -qi '^3b:68:00:00:59:4b:56:52:2d:43:50:55$' <<<"$out"; then echo "ok   opensc-tool --atr"; else
  problem "opensc-tool --atr: $out"; fi
# SELECT by name, case 4: the card answers 61 0E, OpenSC fetches the FCI.
out=$(timeout 20 opensc-tool --reader "$contact" --send-apdu 00:A4:04:00:06:F0:59:4B:56:52:01:00 2>&1)
if grep -q 'SW1=0x90, SW2=0x00' <<<"$out" && grep -qi '6F 0C 83 02 10 01 84 06 F0 59 4B 56 52 01' <<<"$out"; then
  echo "ok   opensc-tool --send-apdu SELECT (GET RESPONSE followed)"
else
  problem "opensc-tool --send-apdu: $out"
fi
# The driver follows 61xx itself, also for a SELECT without Le.
expect_output "61xx followed by the driver" "^6F0C830210018406F0594B5652019000$" apdu "$rp 00" 00A4040006F0594B565201

note "Mifare Classic through the reader's APDUs"
key_ok=FF82000006FFFFFFFFFFFF
key_bad=FF82000106A0A1A2A3A4A5
expect_output "UID" "^123456789000$" apdu "$rp 01" FFCA000000
expect_output "ATS of a storage card: not supported" "^6A81$" apdu "$rp 01" FFCA010000
out=$(c apdu "$rp 01" $key_ok FF860000050100006000 FFB0000010 FFB0000410 \
        FFD6000110000102030405060708090A0B0C0D0E0F FFB0000110 \
        $key_bad FF860000050100006001 FFB0000110 FF860000050100006000 FFB0000110 2>&1)
expected=$'9000\n9000\n1234567808080400594B5652000000009000\n6982\n9000\n000102030405060708090A0B0C0D0E0F9000\n9000\n6300\n6982\n9000\n000102030405060708090A0B0C0D0E0F9000'
if [ "$out" = "$expected" ]; then
  echo "ok   load key, authenticate, read block 0, read without authentication (69 82), write and read back,"
  echo "     wrong key (63 00), then the right key again"
else
  problem "Mifare sequence:"; diff <(echo "$expected") <(echo "$out") | sed 's/^/     /'
fi
out=$(c apdu "$rp 01" FFCA020000 FFB00001 FF00000000 2>&1)
if [ "$out" = $'6B00\n6700\n6A81' ]; then echo "ok   wrong P1 P2 (6B 00), wrong length (67 00), unknown instruction (6A 81)"; else
  problem "refused reader APDUs: $out"; fi
expect_output "SAM 1: GET CHALLENGE" "^[0-9A-F]{16}9000$" apdu "$rp 02" 0084000008

if [ -n "$java" ] && [ -n "$javac" ]; then
  note "javax.smartcardio"
  pcsclib=""
  for f in /usr/lib/*/libpcsclite.so.1 /usr/lib/libpcsclite.so.1 /lib/*/libpcsclite.so.1; do
    [ -e "$f" ] && { pcsclib=$f; break; }
  done
  mkdir -p "$work/java"
  cat >"$work/java/ListAndSend.java" <<'EOF'
import java.util.HexFormat;
import java.util.List;
import javax.smartcardio.*;

public class ListAndSend {
    public static void main(String[] args) throws Exception {
        List<CardTerminal> terminals = TerminalFactory.getDefault().terminals().list();
        CardTerminal contact = null;
        for (CardTerminal t : terminals) {
            System.out.println("TERMINAL " + t.getName());
            if (t.getName().equals(args[0])) contact = t;
        }
        Card card = contact.connect("*");
        System.out.println("ATR " + HexFormat.of().withUpperCase().formatHex(card.getATR().getBytes()));
        ResponseAPDU r = card.getBasicChannel().transmit(
            new CommandAPDU(HexFormat.of().parseHex("00A4040006F0594B56520100")));
        System.out.println("ANSWER " + HexFormat.of().withUpperCase().formatHex(r.getBytes()));
        card.disconnect(false);
    }
}
EOF
  if timeout 60 "$javac" -d "$work/java" "$work/java/ListAndSend.java" 2>"$work/java/javac.log"; then
    out=$(timeout 30 "$java" -Dsun.security.smartcardio.library="$pcsclib" -cp "$work/java" ListAndSend "$rp 00" 2>&1)
    if grep -q "^TERMINAL $rp 00\$" <<<"$out" && grep -q "^TERMINAL $dp 05\$" <<<"$out" &&
       grep -q '^ATR 3B680000594B56522D435055$' <<<"$out" &&
       grep -q '^ANSWER 6F0C83021001840[6]F0594B565201' <<<"$out" && grep -q '9000$' <<<"$out"; then
      echo "ok   javax.smartcardio lists the slots and exchanges a SELECT"
    else
      problem "javax.smartcardio:"; sed 's/^/     /' <<<"$out"
    fi
  else
    problem "javac failed: $(cat "$work/java/javac.log")"
  fi
else
  echo "no JDK given: javax.smartcardio not tried"
fi

note "the YKDP reader"
expect_output "YKDP contact card" "present ATR 3B680000594B56522D435055" wait "$dp 00" present 5000
expect_output "YKDP Mifare card" "present ATR 3B8F8001804F0CA000000306030001000000006A" wait "$dp 01" present 5000
expect_output "YKDP SELECT" "^6F0C830210018406F0594B5652019000$" apdu "$dp 00" 00A4040006F0594B56520100
out=$(c apdu "$dp 01" $key_ok FF860000050100006000 FFB0000010 2>&1)
if [ "$out" = $'9000\n9000\n1234567808080400594B5652000000009000' ]; then echo "ok   YKDP Mifare block 0"; else
  problem "YKDP Mifare block 0: $out"; fi

note "card events through the control FIFO"
# ctl COMMAND: one command to the virtual reader (the FIFO $control, the
# answers in $control_log), which must answer ok.
ctl() {
  local before
  before=$(grep -c "^control $*: " "$control_log")
  timeout 5 bash -c 'printf "%s\n" "$1" >"$2"' _ "$*" "$control" || { problem "ctl $*: cannot write"; return 1; }
  for _ in $(seq 50); do
    [ "$(grep -c "^control $*: " "$control_log")" -gt "$before" ] && break
    sleep 0.1
  done
  grep "^control $*: " "$control_log" | tail -n 1 | grep -q ': ok$' || problem "ctl $*: no ok from the virtual reader"
}
# event NAME SLOT present|empty PATTERN COMMAND: a client already waiting on
# the slot sees it change to the state once the command is carried out.
event() {
  local name=$1 slot=$2 state=$3 pattern=$4 command=$5 out=$work/event.out
  c wait "$slot" "$state" 8000 >"$out" 2>&1 &
  local waiter=$!
  for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done   # it has seen the slot as it is
  ctl "$command"
  wait "$waiter"
  if [ "$(head -n 1 "$out" | cut -d' ' -f2)" != "$state" ] && grep -Eq "$pattern" "$out"; then
    echo "ok   $name"
  else
    problem "$name: expected a change to /$pattern/, got:"; sed 's/^/     /' "$out"
  fi
}
contact_atr="ATR 3B680000594B56522D435055"
mifare_atr="ATR 3B8F8001804F0CA000000306030001000000006A"
event "contact card taken out" "$rp 00" empty "STATE empty" "remove 0"
event "contact card put back" "$rp 00" present "present $contact_atr" "insert 0"
expect_output "the contact card answers again" "^[0-9A-F]{16}9000$" apdu "$rp 00" 0084000008
event "SAM 2 taken out" "$rp 03" empty "STATE empty" "remove 3"
event "SAM 2 put back" "$rp 03" present "present ATR 3B680000594B56522D534D32" "insert 3"
event "Mifare card out of the field" "$rp 01" empty "STATE empty" "field none"
event "Mifare card back in the field" "$rp 01" present "present $mifare_atr" "field mifare"
# A card leaves the field before the next one comes in.
event "Mifare card out again" "$rp 01" empty "STATE empty" "field none"
# The processor card's ATR: 3B 84 80 01, its historical bytes "YKVR", the check byte.
event "type A processor card in the field" "$rp 01" present "present ATR 3B848001594B565213$" "field cpu"
expect_output "ISO 14443-4 card: UID" "^08594B569000$" apdu "$rp 01" FFCA000000
expect_output "ISO 14443-4 card: SELECT relayed, FCI" "^6F0C830210018406F0594B5652019000$" \
  apdu "$rp 01" 00A4040006F0594B56520100
out=$(c apdu "$rp 01" 0084000008 FFB0000010 2>&1)
if grep -Eq '^[0-9A-F]{16}9000$' <<<"$(head -n 1 <<<"$out")" && [ "$(tail -n 1 <<<"$out")" = 6A81 ]; then
  echo "ok   ISO 14443-4 card: GET CHALLENGE relayed, no Mifare read on it (6A 81)"
else
  problem "ISO 14443-4 card APDUs: $out"
fi
event "the processor card leaves the field" "$rp 01" empty "STATE empty" "field none"
event "the Mifare card back in the field" "$rp 01" present "present $mifare_atr" "field mifare"

note "a card taken out while an APDU to it is held in the reader"
ctl "delay 1500"
held_before=$(grep -c '^holding C031 ' "$control_log")
started=$(date +%s)
c apdu "$rp 00" 0084000008 >"$work/midapdu.out" 2>&1 &
mid_pid=$!
for _ in $(seq 100); do
  [ "$(grep -c '^holding C031 ' "$control_log")" -gt "$held_before" ] && break
  sleep 0.1
done
if [ "$(grep -c '^holding C031 ' "$control_log")" -gt "$held_before" ]; then
  ctl "remove 0"
  wait "$mid_pid"
  mid_rc=$?
  ctl "delay 0"
  if [ "$mid_rc" = 1 ] && grep -q '^ERROR SCardTransmit' "$work/midapdu.out"; then
    echo "ok   the client gets an error after $(( $(date +%s) - started )) s: $(cat "$work/midapdu.out")"
  else
    problem "APDU during the removal (exit $mid_rc): $(cat "$work/midapdu.out")"
  fi
else
  problem "the APDU never reached the reader"
  ctl "delay 0"
  wait "$mid_pid"
fi
kill -0 "$pcscd_pid" 2>/dev/null || problem "pcscd died"
expect_output "contact slot empty after the removal" "STATE empty" wait "$rp 00" empty 5000
event "the card back in after the removal" "$rp 00" present "present $contact_atr" "insert 0"
expect_output "and it works again" "^[0-9A-F]{16}9000$" apdu "$rp 00" 0084000008

note "card events on the YKDP reader"
rp_control=$control rp_control_log=$control_log
control=$dp_control control_log=$work/ykvirtual.dp.err
event "YKDP contact card taken out" "$dp 00" empty "STATE empty" "remove 0"
event "YKDP contact card put back" "$dp 00" present "present $contact_atr" "insert 0"
event "YKDP Mifare card out of the field" "$dp 01" empty "STATE empty" "field none"
event "YKDP type A processor card in the field" "$dp 01" present "present ATR 3B848001594B565213$" "field cpu"
expect_output "YKDP ISO 14443-4 card: SELECT relayed" "^6F0C830210018406F0594B5652019000$" \
  apdu "$dp 01" 00A4040006F0594B56520100
control=$rp_control control_log=$rp_control_log

note "cards out: a virtual reader without cards takes the old one's place"
old=$vr_pid
start_virtual -v   # -v: every command it receives goes to its standard error
empty_log=$work/ykvirtual.$vr_count.err
kill "$old"
expect_output "contact card removed" "STATE empty" wait "$rp 00" empty 8000
expect_output "contactless card removed" "STATE empty" wait "$rp 01" empty 8000
# The slots stay empty once the driver talks to the reader without cards.
for _ in $(seq 50); do grep -q ' seq ' "$empty_log" && break; sleep 0.1; done
grep -q ' seq ' "$empty_log" || problem "the driver did not reconnect to the reader without cards"
sleep 1
expect_output "contact seat empty on the reader without cards" "STATE empty" wait "$rp 00" empty 1000
expect_output "field empty on the reader without cards" "STATE empty" wait "$rp 01" empty 1000

note "cards in again"
old=$vr_pid
start_virtual --cards
kill "$old"
expect_output "contact card inserted" "present ATR 3B680000594B56522D435055" wait "$rp 00" present 8000
expect_output "contactless card inserted" "present ATR 3B8F8001804F0CA0" wait "$rp 01" present 8000
expect_output "the new reader answers" "^[0-9A-F]{16}9000$" apdu "$rp 00" 0084000008

note "the virtual reader killed in the middle of a run of APDUs"
timeout 30 "$client" loop "$rp 00" 0084000008 100000 >"$work/loop.out" 2>&1 &
loop_pid=$!
pids+=("$loop_pid")
sleep 1
old=$vr_pid
start_virtual --cards
{ kill -9 "$old"; wait "$old"; } 2>/dev/null
wait "$loop_pid"
cat "$work/loop.out"
grep -Eq '^ANSWERED [1-9]' "$work/loop.out" && grep -q '^FIRST ERROR' "$work/loop.out" \
  || problem "the run of APDUs did not stop with an error"
kill -0 "$pcscd_pid" 2>/dev/null || problem "pcscd died"
# The card went with the reader: pcscd sees it leave, then come back.
expect_output "card gone with the reader" "STATE empty" wait "$rp 00" empty 8000
expect_output "card back after the reader came back" "present" wait "$rp 00" present 8000
expect_output "the reader works again" "^[0-9A-F]{16}9000$" apdu "$rp 00" 0084000008

note "a client killed inside a transaction"
# Started directly, so that the kill reaches the client itself.
"$client" hold "$rp 00" 15000 >"$work/hold.out" 2>&1 &
hold_pid=$!
pids+=("$hold_pid")
for _ in $(seq 50); do grep -q 'IN TRANSACTION' "$work/hold.out" && break; sleep 0.1; done
grep -q 'IN TRANSACTION' "$work/hold.out" || problem "no transaction began: $(cat "$work/hold.out")"
{ kill -9 "$hold_pid"; wait "$hold_pid"; } 2>/dev/null
# pcscd ends the dead client's transaction and resets the card; a client
# that connected in the middle of that may see the reset, so a new
# connection is tried up to three times.
for attempt in 1 2 3; do
  out=$(c apdu "$rp 00" 0084000008 2>&1)
  grep -Eq '^[0-9A-F]{16}9000$' <<<"$out" && break
  sleep 0.5
done
if grep -Eq '^[0-9A-F]{16}9000$' <<<"$out"; then echo "ok   another client gets the card (attempt $attempt)"; else
  problem "another client does not get the card: $out"; fi
kill -0 "$pcscd_pid" 2>/dev/null || problem "pcscd died"

if [ -n "$usbdouble" ]; then
  # pcscd keeps 16 slots in all, so the USB readers get a pcscd of their own.
  note "two USB readers, named as pcscd's hotplug names them (libusb test double, no cards)"
  kill "$pcscd_pid"
  for _ in $(seq 50); do kill -0 "$pcscd_pid" 2>/dev/null || break; sleep 0.1; done
  mkdir -p "$work/reader.conf.d.usb"
  # The double puts its devices on bus 1 at addresses 1, 2, ... in list
  # order: another maker's device at 1 (no reader, so address and reader
  # number differ), the readers USB1 and USB2 at 2 and 3. Each channel must
  # reach the reader at its own address, whatever order pcscd creates them in.
  usb_serials=(YKVR000000000001 YKVR000000000002)
  for n in 1 2; do
    cat >"$work/reader.conf.d.usb/ykusb$n" <<EOF
FRIENDLYNAME "YK Virtual USB $n"
DEVICENAME usb:0483/594b:libudev:0:/dev/bus/usb/001/00$((n + 1))
LIBPATH $driver
EOF
  done
  LD_PRELOAD="$usbdouble" YKUSBDOUBLE_DEVICES=1234:5678:OTHER,0483:594B:${usb_serials[0]},0483:594B:${usb_serials[1]} YKIFD_DEBUG=1 \
    "$pcscd" --foreground --debug --config "$work/reader.conf.d.usb" >"$work/pcscd.usb.log" 2>&1 &
  pcscd_pid=$!
  pids+=("$pcscd_pid")
  for _ in $(seq 60); do
    readers=$(c list 2>/dev/null)
    [ "$(grep -c 'YK Virtual USB 1' <<<"$readers")" = 6 ] && [ "$(grep -c 'YK Virtual USB 2' <<<"$readers")" = 6 ] && break
    sleep 0.2
  done
  for n in 1 2; do
    [ "$(grep -c "YK Virtual USB $n" <<<"$readers")" = 6 ] || problem "USB reader $n's six slots are not listed: $readers"
    grep -q "ykifd info: USB: the reader at bus 1 address $((n + 1)) is USB$n" "$work/pcscd.usb.log" ||
      problem "the channel of address $((n + 1)) did not open USB$n"
    grep -q "ykifd debug: USB: the reader at bus 1 address $((n + 1)) has serial number ${usb_serials[n - 1]}" \
      "$work/pcscd.usb.log" || problem "the channel of address $((n + 1)) did not reach ${usb_serials[n - 1]}"
    # pcscd numbers its readers in the order it creates them.
    contact=$(grep -o "YK Virtual USB $n [0-9A-F][0-9A-F] 00$" <<<"$readers" | head -n 1)
    expect_output "USB reader $n answers: its contact seat is empty" "STATE empty" wait "${contact:-YK Virtual USB $n ?? 00}" \
      empty 5000
  done
  [ "$(grep -c 'ykifd info: USB: reader opened' "$work/pcscd.usb.log")" = 2 ] ||
    problem "the two USB readers were not opened once each: $(grep 'ykifd info: USB:' "$work/pcscd.usb.log")"
fi

if [ "$fail" != 0 ]; then
  echo "--- pcscd log (last 60 lines)"
  tail -n 60 "$work/pcscd.log"
  echo "FAILED"
  exit 1
fi
echo "PASSED"
