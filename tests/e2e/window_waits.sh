# Sourced by the window tests' scripts that run under Xvfb:
#   wait_until <seconds> <command>...   succeeds once the command does, fails
#                                       when that many seconds have passed
#   settled_screenshot <png>            a screenshot of the whole screen into
#                                       the file; succeeds when it is the same
#                                       as the one taken by the call before,
#                                       a second earlier (use it through
#                                       wait_until: the page paints on as its
#                                       reads answer)
wait_until() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    (( SECONDS < end )) || return 1
    sleep 0.2
  done
}
settled_last_frame=
settled_screenshot() {
  sleep 1
  import -window root "$1" || return 1
  local frame
  frame=$(convert "$1" rgb:- | md5sum)
  [[ $frame == "$settled_last_frame" ]] && return 0
  settled_last_frame=$frame
  return 1
}
