# Shared by the fake pgrep and pkill (sourced, not run).
#
# A fake terminal writes FAKE_MT5_STATE_DIR/procs/<pid> while it runs:
# line 1 its command line, line 2 the path of the fake wine script. A pid
# counts only while `ps` still shows that script for it, so a pid recycled
# by some other program after a fake died is never matched.

fake_procs_log() {
  [ -n "${FAKE_MT5_STATE_DIR:-}" ] || return 0
  tool=$1
  shift
  mkdir -p "$FAKE_MT5_STATE_DIR"
  printf '%s %s\n' "$tool" "$*" >>"$FAKE_MT5_STATE_DIR/$tool.log"
}

# Sets FAKE_PROCS_MATCHED to the live fake pids whose command line matches
# the pattern (the last operand, an extended regular expression); fails
# when there is none.
fake_procs_match() {
  FAKE_PROCS_MATCHED=""
  pattern=""
  for a in "$@"; do
    case $a in -*) ;; *) pattern=$a ;; esac
  done
  [ -n "${FAKE_MT5_STATE_DIR:-}" ] && [ -d "$FAKE_MT5_STATE_DIR/procs" ] && [ -n "$pattern" ] || return 1
  for f in "$FAKE_MT5_STATE_DIR"/procs/*; do
    [ -f "$f" ] || continue
    pid=${f##*/}
    marker=$(sed -n 2p "$f")
    args=$(ps -ww -o args= -p "$pid" 2>/dev/null) || args=""
    case $args in
      *"$marker"*) ;;
      *)
        rm -f "$f"
        continue
        ;;
    esac
    if sed -n 1p "$f" | grep -Eq -- "$pattern"; then
      FAKE_PROCS_MATCHED="$FAKE_PROCS_MATCHED $pid"
    fi
  done
  [ -n "$FAKE_PROCS_MATCHED" ]
}
