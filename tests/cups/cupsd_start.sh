#!/usr/bin/env bash
# Starts a private CUPS scheduler in the folder given as $1 and sets up the two
# queues the printing tests use:
#   LumenBrookPDF    a PDF printer (printer-driver-cups-pdf), one-sided;
#   LumenBrookDuplex a queue that offers two-sided printing and prints to /dev/null.
# Extra queues for the benchmark: $2 more PDF queues named LumenBrookBench1...
# The scheduler listens only on DIR/cups.sock; clients reach it with
# CUPS_SERVER=DIR/cups.sock, so nothing touches the machine's own queues.
set -euo pipefail
dir=$1
extra_queues=${2:-0}

if [ -f "$dir/cupsd.pid" ] && kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
  kill "$(cat "$dir/cupsd.pid")" || true
  sleep 0.5
fi
rm -rf "$dir"
mkdir -p "$dir"/{spool,cache,state,tmp,log,ppd}
chmod 0755 "$dir"
chmod 1777 "$dir/tmp"

cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
Browsing No
DefaultAuthType None
LogLevel warn
MaxLogSize 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
FileDevice Yes
Sandboxing Relaxed
CONF

# cupsd -f stays in the foreground; it is sent to the background here and its
# process id is kept for the clean-up step.
cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
echo $! >"$dir/cupsd.pid"

export CUPS_SERVER=$dir/cups.sock
for _ in $(seq 1 100); do
  if [ -S "$dir/cups.sock" ] && lpstat -r >/dev/null 2>&1; then break; fi
  sleep 0.1
done
lpstat -r >/dev/null

lpadmin -p LumenBrookPDF -v cups-pdf:/ -E -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null
lpadmin -p LumenBrookDuplex -v file:/dev/null -E -m drv:///sample.drv/laserjet.ppd -o Option1=True 2>/dev/null
for i in $(seq 1 "$extra_queues"); do
  lpadmin -p "LumenBrookBench$i" -v file:/dev/null -E -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null
done
lpadmin -d LumenBrookPDF
