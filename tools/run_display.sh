# What the run command (tools/run.sh, which sources this file) shows while
# the engine runs: every line stamped with this machine's time of day; the
# daemon's console answers and what it prints, its error reports from the
# board's syslog, and a one-line summary taken from the status pages the
# daemon rewrites, when the state or the alarms change and every ten
# seconds in between. Only what this run produced is shown: the files are
# followed from where the run found them.

stamp() { printf '%(%H:%M:%S)T %s\n' -1 "$1"; }
say() { stamp "run: $*"; }
complain() { stamp "run: $*" >&2; }

# A followed file's unfinished last line, by the name it is followed under:
# shown once its line feed arrives.
declare -A unfinished=()

# Shows the whole lines that arrived on descriptor $1 (a file opened for
# reading), each through show_<kind>; $2 names the file's unfinished line.
# The read leaves the descriptor just after what it took, so the next call
# goes on from there. At most $4 lines a call, when given: a daemon that
# prints without pause must not hold up the command's other duties, Ctrl-C
# first.
show_arrivals() {
  local fd=$1 name=$2 kind=$3 budget=${4:--1} line
  while [ "$budget" != 0 ] && IFS= read -r -u "$fd" line; do
    line=${unfinished[$name]-}$line
    unfinished[$name]=
    "show_$kind" "${line//$'\r'/}"
    budget=$((budget - 1))
  done
  [ "$budget" = 0 ] || unfinished[$name]=${unfinished[$name]-}$line
}

# The rest of an unfinished line, at the end of the run.
show_unfinished() {
  local name=$1 kind=$2
  [ -z "${unfinished[$name]-}" ] || "show_$kind" "${unfinished[$name]}"
  unfinished[$name]=
}

# The daemon prints each error report and sends it to the syslog too; the
# syslog holds them all, whether the console's output is on or not, so
# they are shown from there, once.
show_console() {
  case $1 in
    'ERROR in '*) ;;
    *) stamp "$1" ;;
  esac
}
show_exporter() { stamp "exporter: $1"; }

# A syslog line is "<board seconds> <level>: <text>"; an error report is
# two of them, its head ("ERROR in class::method(): ") and its message,
# joined again here.
syslog_head=
show_syslog() {
  local text=$1
  [[ $text =~ ^\ *[0-9]+\.[0-9]+\ [a-z]+:\ (.*)$ ]] && text=${BASH_REMATCH[1]}
  if [ -n "$syslog_head" ]; then
    text=$syslog_head$text
    syslog_head=
  elif [[ $text =~ ^ERROR\ in\ [^\ ]+\(\):\ ?$ ]]; then
    syslog_head=$text
    return
  fi
  stamp "syslog: $text"
}

# The board's syslog, followed across its rotation (the board renames a
# full syslog to syslog.0 and starts a new one).
syslog_file=
syslog_fd=
follow_syslog_from_its_end() {
  syslog_file=$1
  : >> "$syslog_file"
  exec {syslog_fd}<"$syslog_file"
  cat <&"$syslog_fd" >/dev/null
}
show_syslog_arrivals() {
  show_arrivals "$syslog_fd" syslog syslog "$@"
  if [ -e "$syslog_file" ] && ! [ "$syslog_file" -ef "/proc/$$/fd/$syslog_fd" ]; then
    show_arrivals "$syslog_fd" syslog syslog
    exec {syslog_fd}<&-
    exec {syslog_fd}<"$syslog_file"
    show_arrivals "$syslog_fd" syslog syslog
  fi
}

# The console's output file. "stdout on" reopens it and writes from its
# start again, over what is there: each "stdout on" therefore gets a new,
# empty file, read from its start, while the replaced one is still read for
# what the daemon writes to it before it takes the line.
console_file=
console_fd=
replaced_console_fd=
start_console_output() {
  if [ -n "$console_fd" ]; then
    if [ -n "$replaced_console_fd" ]; then
      show_arrivals "$replaced_console_fd" replaced console
      show_unfinished replaced console
      exec {replaced_console_fd}<&-
    fi
    show_arrivals "$console_fd" console console
    replaced_console_fd=$console_fd
    unfinished[replaced]=${unfinished[console]-}
    unfinished[console]=
  fi
  rm -f "$console_file"
  : > "$console_file"
  exec {console_fd}<"$console_file"
}
show_console_arrivals() {
  [ -z "$replaced_console_fd" ] || show_arrivals "$replaced_console_fd" replaced console "$@"
  [ -z "$console_fd" ] || show_arrivals "$console_fd" console console "$@"
}

# The summary, from the status pages. A page is rewritten in place, so one
# read half written is left for the next look.
www=
shown_state=
shown_alarms=
page_state= page_depth= page_dac= page_handled= page_errors= page_alarms=
summary_at=0
now=0
summary_handled=
summary_rate=

read_status_page() {
  local line state= depth= dac= whole=0
  while IFS= read -r line; do
    [[ $line =~ Server\ FSM\ State\ +([A-Z]+) ]] && state=${BASH_REMATCH[1]}
    [[ $line =~ Current\ buffer\ depth:[[:space:]]+(-?[0-9.]+) ]] && depth=${BASH_REMATCH[1]}
    [[ $line =~ Last\ DAC\ value:[[:space:]]+(.*)$ ]] && dac=${BASH_REMATCH[1]}
    [[ $line == *'</PRE></BODY>'* ]] && whole=1
  done < "$www/status.html"
  [ "$whole" = 1 ] && [ -n "$state" ] || return 1
  page_state=$state page_depth=$depth page_dac=$dac
}

# The counters of the statistics page that count a fault. The link's
# drops are left out: a full reorder buffer drops while the engine waits in
# SYNC, as it should.
declare -A error_counters=(
  ["CRC Errors"]=1 ["Sequence Errors"]=1 ["Bad Datagrams"]=1 ["Unknown Types"]=1
  ["Segment CRC Errors"]=1 ["Retx Timeouts"]=1 ["Dropped Messages"]=1
  [messageSentCountFail]=1 [messageRecvCountFail]=1 [messageRecvCountTout]=1
  [crcErrorCount]=1 [messageMismatchCount]=1 [commandFailureCount]=1
  ["Far Ahead Segments"]=1 ["HDP Refused Frames"]=1 ["Foreign Datagrams"]=1 ["Refused Connections"]=1
)
read_statistics_page() {
  local line handled= errors=0 whole=0
  while IFS= read -r line; do
    [[ $line =~ Handled\ Packets:[[:space:]]+([0-9]+) ]] && handled=${BASH_REMATCH[1]}
    if [[ $line =~ ^[[:space:]]*([A-Za-z][A-Za-z ]*):[[:space:]]+(-?[0-9]+)[[:space:]]*$ ]] &&
       [ -n "${error_counters[${BASH_REMATCH[1]}]-}" ]; then
      # The counters are unsigned, printed as signed numbers.
      local count=${BASH_REMATCH[2]}
      if [ "${count:0:1}" = - ]; then
        errors=$((errors + 4294967296 - 10#${count#-}))
      else
        errors=$((errors + 10#$count))
      fi
    fi
    [[ $line == *'</PRE></BODY>'* ]] && whole=1
  done < "$www/statistics.html"
  [ "$whole" = 1 ] && [ -n "$handled" ] || return 1
  page_handled=$handled page_errors=$errors
}

read_alarms_page() {
  local line alarms= whole=0
  while IFS= read -r line; do
    if [[ $line =~ ^\ \ ([A-Z0-9/ ]+[A-Z0-9])$ ]]; then
      alarms+=${alarms:+|}${BASH_REMATCH[1]}
    fi
    [[ $line == *'</PRE></BODY>'* ]] && whole=1
  done < "$www/alarms.html"
  [ "$whole" = 1 ] || return 1
  page_alarms=$alarms
}

# This machine's time in microseconds, into now.
read_now() { now=${EPOCHREALTIME/[.,]/}; now=$((10#$now)); }

# How far the board's clock is behind this machine's at its rate, from the
# record the board keeps in its root: "on time" within a tenth of a
# second, else the seconds (a board that cannot keep its rate on this
# machine runs slower and says so here).
board_lag() {
  local line lag
  IFS= read -r line < "$root/board_record" 2>/dev/null || { printf 'board time unknown'; return; }
  [[ $line =~ lag_ns=([0-9]+) ]] || { printf 'board time unknown'; return; }
  lag=$((BASH_REMATCH[1] / 100000000))
  if [ "$lag" = 0 ]; then
    printf 'board on time'
  else
    printf 'board %d.%d s behind' $((lag / 10)) $((lag % 10))
  fi
}

# The rate of packets handled since the last summary. A count lower than
# the last one was cleared by a link restart meanwhile: what it shows now
# was handled since.
show_summary() {
  local now=$1 rate=${summary_rate:--}
  if [ -n "$summary_handled" ] && [ $((now - summary_at)) -ge 500000 ]; then
    local handled=$((page_handled - summary_handled))
    [ "$handled" -ge 0 ] || handled=$page_handled
    local tenths=$((handled * 10000000 / (now - summary_at)))
    rate=$((tenths / 10)).$((tenths % 10))
  fi
  summary_rate=$rate summary_handled=$page_handled summary_at=$now
  stamp "$page_state: $rate packets/s, $page_errors errors, buffer depth $page_depth packets, DAC $page_dac, $(board_lag)"
}

# Shows what changed on the pages: the state and the alarms at once, the
# summary every $1 microseconds.
show_page_changes() {
  local every=$1 alarm
  [ -f "$www/status.html" ] && [ -f "$www/statistics.html" ] && [ -f "$www/alarms.html" ] || return 0
  read_status_page && read_statistics_page && read_alarms_page || return 0
  if [ "$page_alarms" != "$shown_alarms" ]; then
    local IFS='|'
    for alarm in $page_alarms; do
      [[ "|$shown_alarms|" == *"|$alarm|"* ]] || stamp "alarm raised: $alarm"
    done
    for alarm in $shown_alarms; do
      [[ "|$page_alarms|" == *"|$alarm|"* ]] || stamp "alarm cleared: $alarm"
    done
    shown_alarms=$page_alarms
  fi
  read_now
  if [ "$page_state" != "$shown_state" ] || [ $((now - summary_at)) -ge "$every" ]; then
    shown_state=$page_state
    show_summary "$now"
  fi
}
