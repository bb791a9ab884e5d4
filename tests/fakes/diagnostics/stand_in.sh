# Shared body of the diagnostic stand-ins (ps, df, vm_stat, sysctl, kill,
# killall, wine). They never touch a process: each only records its call and
# prints what the test prepared.
#
# The test names a scratch folder in PELLONEX_FAKE_DIAG. The stand-in for
# NAME appends one line "NAME ARG..." to calls.log there, prints NAME.out
# when that file exists (and NAME.err on standard error), and exits with the
# number in NAME.status (0 when there is none). Only shell built-ins and
# /bin/cat are used, so the stand-ins work on a PATH that holds nothing but
# this folder.
name=${0##*/}
dir=$PELLONEX_FAKE_DIAG
[ -n "$dir" ] && [ -d "$dir" ] || { echo "$name stand-in: PELLONEX_FAKE_DIAG is not set" >&2; exit 97; }
{
  printf '%s' "$name"
  for arg in "$@"; do printf ' %s' "$arg"; done
  printf '\n'
} >> "$dir/calls.log"
[ -f "$dir/$name.out" ] && /bin/cat "$dir/$name.out"
[ -f "$dir/$name.err" ] && /bin/cat "$dir/$name.err" >&2
status=0
[ -f "$dir/$name.status" ] && read -r status < "$dir/$name.status"
exit "$status"
