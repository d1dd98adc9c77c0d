#!/usr/bin/env bash
# `cmake --install` of a built tree into a DESTDIR, as a package build does:
# the two programs side by side in bin, the desktop entry (validated with
# desktop-file-validate, its Exec and Icon naming what is installed), the
# icon in the hicolor sizes, the udev rule under lib/udev/rules.d. The
# installed dezizovav runs a headless scan and finds its desktop program
# beside itself, with nothing taken from the build folder. With --window it
# also opens the installed program's window under Xvfb and checks that the
# entry's StartupWMClass is the window's class (what docks match on).
#   install_test.sh <build-dir> [--window]
set -uo pipefail
build=$(realpath "$1")
window=0
[[ ${2:-} == --window ]] && window=1
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

dest=$work/root
DESTDIR=$dest cmake --install "$build" --prefix /usr > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install failed" >&2; exit 1; }
usr=$dest/usr

for program in dezizovav dezizovav-desktop; do
  [[ -x $usr/bin/$program ]] || fail "bin/$program is not installed"
  # Neither a run path nor a resolved library may point into the build folder.
  if readelf -d "$usr/bin/$program" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "bin/$program keeps a run path into the build folder"
  fi
  if ldd "$usr/bin/$program" 2>/dev/null | grep -qF "$build"; then fail "bin/$program loads a library from the build folder"; fi
done

entry=$usr/share/applications/dezizovav.desktop
if [[ -f $entry ]]; then
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
  value() { sed -n "s/^$1=//p" "$entry"; }
  [[ -x $usr/bin/$(value Exec | cut -d' ' -f1) ]] || fail "Exec=$(value Exec) is not an installed program"
  [[ -n $(value Name) && -n $(value Comment) && -n $(value Categories) ]] || fail "Name, Comment or Categories missing"
  wm_class=$(value StartupWMClass)
  [[ -n $wm_class ]] || fail "no StartupWMClass"
  icon=$(value Icon)
else
  fail "share/applications/dezizovav.desktop is not installed"
  icon=dezizovav
fi

for size in 16 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  if [[ ! -f $png ]]; then
    fail "no ${size}x${size} icon named $icon"
    continue
  fi
  # The PNG's own width and height (IHDR) must be the folder's size.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $w == "$size" && $h == "$size" ]] || fail "the ${size}x${size} icon is ${w}x${h}"
done

cmp -s "$usr/lib/udev/rules.d/70-dezizovav.rules" "$(dirname "$0")/../../packaging/linux/70-dezizovav.rules" ||
  fail "lib/udev/rules.d/70-dezizovav.rules is not the shipped rule"

# The installed program, started from an unrelated folder with no display.
cd "$work"
runenv=(env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$work/local" HOME="$work/home" XDG_RUNTIME_DIR="$work/run")
mkdir -p "$work/run" && chmod 700 "$work/run"
out=$("${runenv[@]}" timeout 60 "$usr/bin/dezizovav" --headless-scan 2> "$work/scan.err")
code=$?
[[ $code == 0 && $out == HEADLESS_SCAN_JSON* ]] ||
  fail "installed --headless-scan: exit $code, output '$out', errors: $(cat "$work/scan.err")"
# Without a mode it becomes the installed desktop program, which then finds no display.
"${runenv[@]}" timeout 60 "$usr/bin/dezizovav" > /dev/null 2> "$work/desktop.err"
grep -q "cannot open the display" "$work/desktop.err" ||
  fail "installed dezizovav did not start its desktop program: $(head -c 2000 "$work/desktop.err")"

if ((window)); then
  mkdir -p "$work/home/.config" "$work/home/.cache" "$work/home/.local/share" "$work/tmp"
  cat > "$work/window.sh" <<'INNER'
#!/usr/bin/env bash
# Prints the WM_CLASS of the installed program's window, then ends it.
"$1" > "$2" 2>&1 &
pid=$!
window=
for _ in $(seq 1 300); do
  window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  [[ -n $window ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
[[ -n $window ]] && xprop -id "$window" WM_CLASS
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INNER
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/local" \
          XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
          XDG_DATA_HOME="$work/home/.local/share" \
          timeout 120 dbus-run-session -- xvfb-run -a bash "$work/window.sh" "$usr/bin/dezizovav" "$work/window.log" 2>/dev/null)
  # WM_CLASS(STRING) = "<instance>", "<class>"
  class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<< "$got")
  [[ -n $class ]] || fail "the installed program showed no window: $(head -c 2000 "$work/window.log")"
  [[ -z $class || $class == "${wm_class:-}" ]] || fail "StartupWMClass=${wm_class:-} but the window's class is $class"
fi

((failures == 0)) && echo "install: all passed"
exit $((failures > 0))
