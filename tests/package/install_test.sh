#!/usr/bin/env bash
# Builds the Debian package (scripts/package), installs it on this machine,
# checks what it installed, starts the installed program on the X display
# until its window maps, and removes the package again, also when a check
# fails. Files of the package that were already on the machine without a
# package (scripts/run installs the helper and the polkit action) are put
# back afterwards.
#
# Installing a package needs root: others skip (exit 77), as does a machine
# where the package is already installed (the test would remove it).
set -euo pipefail
root=$1
# shellcheck source=../support/script_checks.sh
. "$root/tests/support/script_checks.sh"

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
if dpkg-query -W -f='${db:Status-Status}' tavrio-qel 2>/dev/null | grep -qx installed; then
  skip "tavrio-qel is installed on this machine and this test would remove it (apt-get purge tavrio-qel first)"
fi
[ -n "${DISPLAY:-}" ] || fail "no X display (scripts/test runs the tests under Xvfb)"

deb=$("$root/scripts/package")
echo "package: $deb"

app_id=com.tavrio.qel_app
helper=/usr/libexec/tavrio-qel/tavrio-qel-vpn-helper
policy=/usr/share/polkit-1/actions/com.tavrio.qel.vpn-helper.policy
desktop=/usr/share/applications/$app_id.desktop
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
app_dir=/usr/lib/tavrio-qel

# What the package must pull in beyond the libraries it links: the programs
# it runs, TLS, the SVG loader and the font, and the libraries of the view.
depends=$(dpkg-deb -f "$deb" Depends)
for need in openvpn pkexec glib-networking librsvg2-common fonts-inter libwebkit2gtk-4.1-0 libgtkmm-3.0-1v5 \
  libsoup-3.0-0 libsecret-1-0; do
  grep -Eq "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
[ -n "$(dpkg-deb -f "$deb" Recommends)" ] || fail "no Recommends (a DNS helper)"
version=$(dpkg-deb -f "$deb" Version)

scratch=$(mktemp -d /tmp/qel-package.XXXXXX)
app_pid=
# Regular files and links of the package already on the machine without a
# package owning them.
mapfile -t shipped < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')
kept=()
for path in "${shipped[@]}"; do
  if [ -e "/$path" ] || [ -L "/$path" ]; then
    dpkg -S "/$path" >/dev/null 2>&1 || kept+=("$path")
  fi
done
[ ${#kept[@]} -eq 0 ] || tar -C / -cpf "$scratch/kept.tar" "${kept[@]}"

export DEBIAN_FRONTEND=noninteractive
apt_get=(apt-get -o DPkg::Lock::Timeout=900 -y -q)
remove() {
  if dpkg-query -W -f='${db:Status-Status}' tavrio-qel 2>/dev/null | grep -qx installed; then
    "${apt_get[@]}" purge tavrio-qel >"$scratch/purge.log" 2>&1 || cat "$scratch/purge.log" >&2
  fi
}
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  remove
  if [ -f "$scratch/kept.tar" ]; then tar -C / -xpf "$scratch/kept.tar"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

"${apt_get[@]}" install --no-install-recommends "$deb" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "apt-get could not install the package"; }

# pkexec runs only what nobody but root can change.
for path in "$helper" "$(dirname "$helper")"; do
  [ "$(stat -c '%u %g %a' "$path")" = "0 0 755" ] || fail "$path is $(stat -c '%U:%G %a' "$path"), not root:root 755"
done
[ -x "$helper" ] || fail "$helper is not a program"

# The polkit action: valid for polkit, matched by the helper's path, and its
# message names the app.
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy"
# Two actions, each bound to the helper and its first argument (pkexec
# checks argv1 only where it is set): connect keeps the answer for a while
# in an active session, the password rule always asks.
[ "$(xmllint --xpath 'count(//action)' "$policy")" = 2 ] || fail "the polkit file does not hold exactly two actions"
for expected in "connect auth_admin_keep" "password-rule auth_admin"; do
  read -r mode active <<<"$expected"
  action="//action[@id='com.tavrio.qel.vpn-helper.$mode']"
  annotated=$(xmllint --xpath "string($action/annotate[@key='org.freedesktop.policykit.exec.path'])" "$policy")
  [ "$annotated" = "$helper" ] || fail "the polkit action for $mode names '$annotated', not $helper"
  argv1=$(xmllint --xpath "string($action/annotate[@key='org.freedesktop.policykit.exec.argv1'])" "$policy")
  [ "$argv1" = "$mode" ] || fail "the polkit action for $mode is bound to the argument '$argv1'"
  for default in allow_any allow_inactive allow_active; do
    want=auth_admin
    [ "$default" = allow_active ] && want=$active
    got=$(xmllint --xpath "string($action/defaults/$default)" "$policy")
    [ "$got" = "$want" ] || fail "the polkit action for $mode has $default $got, not $want"
  done
  message=$(xmllint --xpath "string($action/message)" "$policy")
  [[ "$message" == *"TAVRIO QEL"* ]] || fail "the password prompt's message does not name the app: $message"
done
engine_path=$(sed -n 's/.*kInstalledPath = "\(.*\)";/\1/p' "$root/src/openvpn/helper_protocol.h")
[ "$engine_path" = "$helper" ] || fail "the engine runs the helper from '$engine_path', the package installs $helper"

# Desktop entry, AppStream and icon.
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"
released=$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")
[ "$released" = "$version" ] || fail "the newest release in $metainfo is '$released', the package is $version"
icon=$(sed -n 's/^Icon=//p' "$desktop")
xmllint --noout "/usr/share/icons/hicolor/scalable/apps/$icon.svg"
command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ "$(readlink -f "$(command -v "$command")")" = "$app_dir/qel_app" ] || fail "Exec=$command does not start $app_dir/qel_app"

# The program finds its library and its images beside its resolved path.
if ldd "$app_dir/qel_app" | grep -q "not found"; then
  ldd "$app_dir/qel_app" >&2
  fail "a library of the program is not found"
fi
ldd "$app_dir/qel_app" | grep -qF "$app_dir/lib/libapp_core.so" || fail "app_core is not loaded from $app_dir/lib"
# The web module is opened from the same lib directory on the first web page:
# root's alone, and with every library it needs present.
module="$app_dir/lib/qel_webkit.so"
[ -f "$module" ] || fail "the web module $module is not installed"
[ "$(stat -c '%U:%G %a' "$module")" = "root:root 644" ] || fail "$module is $(stat -c '%U:%G %a' "$module"), not root:root 644"
if ldd "$module" | grep -q "not found"; then
  ldd "$module" >&2
  fail "a library of the web module is not found"
fi
[ -f "$app_dir/assets/icons/power.svg" ] || fail "the images are not beside the program"

# The installed program, started by its command from another directory,
# maps its window. The service address is a closed local port: nothing
# leaves the machine.
(cd / && exec env -u QEL_ASSETS_DIR QEL_SERVICE_URL=https://127.0.0.1:9 "$command" >"$scratch/app.log" 2>&1) &
app_pid=$!
started=$(date +%s%N)
window=$(timeout 60 xdotool search --sync --all --onlyvisible --pid "$app_pid" --name '^TAVRIO QEL$' 2>/dev/null | head -n 1) || true
if [ -z "$window" ]; then
  cat "$scratch/app.log" >&2
  fail "the installed program showed no window within 60 s"
fi
echo "window $window mapped $((($(date +%s%N) - started) / 1000000)) ms after start"
xwininfo -id "$window" | grep -q "Map State: IsViewable" || fail "the window is not viewable"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended after mapping its window"
kill "$app_pid"
wait "$app_pid" || true
app_pid=

# A user's polkit rule, as the helper writes it: gone with the purge.
rule=/etc/polkit-1/rules.d/49-tavrio-qel-$(id -u).rules
[ -e "$rule" ] && cp -p "$rule" "$scratch/own.rules"
echo "// test" >"$rule"
remove
purged=yes
[ -e "$rule" ] && purged=no
if [ -f "$scratch/own.rules" ]; then cp -p "$scratch/own.rules" "$rule"; else rm -f "$rule"; fi
[ $purged = yes ] || fail "$rule is still there after the package was purged"
for path in "$helper" "$policy" "$app_dir"; do
  [ ! -e "$path" ] || fail "$path is still there after the package was removed"
done
echo "installed, checked, started and removed $(basename "$deb")"
