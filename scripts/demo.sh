#!/usr/bin/env bash
# The demo: both helpers doing their real work on embedded defaults, with local stand-ins.
#
#   scripts/demo.sh BUILD_DIR      (BUILD_DIR built with PELLOW_TEST_SEAMS=ON; `make demo` does it)
#
# GitHub is played by tests/fake_github/fake_github.py (HTTPS on loopback, its own throw-away CA);
# the git server by tests/git_server/git_https_server.py on 127.0.0.1:443. github-helper reaches
# the stand-in through the test seams of its build (PELLOW_TEST_CONNECT_TO, PELLOW_TEST_CAINFO);
# git through http.curloptResolve and http.sslCAInfo. Everything lives in one temporary folder,
# with its own HOME, and is removed at the end together with every process the demo started.
set -euo pipefail

build=${1:-build}
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build/bin" && pwd)"
build="$(cd "$build" && pwd)"
for program in github-helper suite-setup-helper veltra-codesign veltra-test-app; do
  [ -x "$bin/$program" ] || { echo "demo: $bin/$program is missing; run 'make demo'" >&2; exit 1; }
done
if ! grep -q '^PELLOW_TEST_SEAMS:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "demo: $build was not configured with -DPELLOW_TEST_SEAMS=ON; run 'make demo'" >&2
  exit 1
fi
# The GitHub origins this build was configured with.
cached() { sed -n "s|^$1:[A-Z]*=||p" "$build/CMakeCache.txt"; }
web_url=$(cached PELLOW_GITHUB_WEB_URL)
api_url=$(cached PELLOW_GITHUB_API_URL)
web_host=${web_url#https://}
api_host=${api_url#https://}

# ---------------------------------------------------------------------------------------------
# Presentation

if [ -t 1 ]; then bold=$'\033[1m' dim=$'\033[2m' plain=$'\033[0m'; else bold='' dim='' plain=''; fi
step=0
chapter() { printf '\n%s######## %s%s\n' "$bold" "$(neutral "$*")" "$plain"; }
say() { step=$((step + 1)); printf '\n%s== %d. %s%s\n' "$bold" "$step" "$(neutral "$*")" "$plain"; }
# What the demo prints names the build folder $BUILD and its temporary folder $DEMO, so that a
# recorded run (docs/demo-transcript.md) shows no developer's paths.
neutral() {
  local text=${1//"$build"/\$BUILD}
  [ -z "${work:-}" ] || text=${text//"$work"/\$DEMO}
  printf '%s' "$text"
}
note() { printf '%s\n' "$(neutral "$*")" | fold -s -w 96 | sed 's/^/   /'; }
show() { sed -e "s|$build|\$BUILD|g" -e "s|$work|\$DEMO|g" -e 's/^/     | /'; }  # indents a program's own output
shown_command() {
  local text
  text=$(neutral "$*")
  printf '   %s$ %s%s\n' "$dim" "$text" "$plain"
}
fail() { printf '\ndemo: %s\n' "$*" >&2; exit 1; }

# ask JSON-REQUEST: runs github-helper in JSON request mode, shows the request and its exact
# answer, and leaves the answer in $answer.
ask() {
  local status=0
  printf '   request -> %s\n' "$1"
  answer=$(printf '%s' "$1" | "$bin/github-helper") || status=$?
  printf '   answer  <- %s   (exit %d)\n' "$answer" "$status"
  [ "$status" -eq 0 ] || fail "github-helper failed"
}
# field JSON PYTHON-EXPRESSION: a value out of a JSON text (`a` is the parsed document).
field() { python3 -c 'import json,re,sys; a=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }

# ---------------------------------------------------------------------------------------------
# The demo's own folder and the processes it starts; all of them go away on the way out.

work=$(mktemp -d /tmp/pellow-demo.XXXXXX)
fake_pid='' git_pid='' git_in='' xvfb_pid=''
cleanup() {
  local status=$?
  set +e
  # Suite apps started by the launch step run detached; find them by the bundle they run from.
  for exe in /proc/[0-9]*/exe; do
    target=$(readlink "$exe" 2>/dev/null) || continue
    case $target in "$work"/*)
      pid=${exe#/proc/}; pid=${pid%/exe}
      kill "$pid" 2>/dev/null ;;
    esac
  done
  # Both stand-ins stop at the end of their input and remove their keys and CA.
  [ -n "${FAKE[1]:-}" ] && exec {FAKE[1]}>&-
  [ -n "$git_in" ] && exec {git_in}>&-
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  for pid in $fake_pid $git_pid; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then
    printf '\n%sThe demo removed its folder and stopped every process it started.%s\n' "$bold" "$plain"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A home of the demo's own: nothing of the user's keyring, git configuration or apps is touched.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
chmod 700 "$HOME"
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$HOME/.gitconfig" GIT_TERMINAL_PROMPT=0
unset GIT_ASKPASS SSH_ASKPASS GIT_SSL_CAINFO

chapter "Pellow helpers demo"
note "Everything below runs the real programs from $bin (\$BUILD is the build folder given to the \
demo). GitHub and the git server are local stand-ins on 127.0.0.1; the demo works in a temporary \
folder shown as \$DEMO, with a home of its own, and removes it at the end."

# ---------------------------------------------------------------------------------------------
chapter "Signing in to GitHub and reading repositories with github-helper"

say "Start a local GitHub stand-in over HTTPS"
fixtures="$work/fixtures"
mkdir -p "$fixtures"
cp "$root"/tests/fixtures/github/*.json "$fixtures/"
# GitHub's documented device-code answer, for this build's web origin and with a poll interval of
# 2 s instead of 5 so that the demo does not wait long.
python3 - "$root/tests/fixtures/github/device-code.json" "$fixtures/demo-device-code.json" \
  "$web_url" <<'EOF'
import json, sys
body = json.load(open(sys.argv[1]))
body["verification_uri"] = sys.argv[3] + "/login/device"
body["interval"] = 2
json.dump(body, open(sys.argv[2], "w"), indent=2)
EOF
# What the renewal hands out: a new access token and a new refresh token.
cat >"$fixtures/demo-token-renewed.json" <<'EOF'
{
  "access_token": "ghu_RenewedDemoToken0000000000000000000",
  "expires_in": 28800,
  "refresh_token": "ghr_RenewedDemoRefresh00000000000000000000000000000000000000000000000000000000",
  "refresh_token_expires_in": 15811200,
  "scope": "",
  "token_type": "bearer"
}
EOF
coproc FAKE { exec python3 "$root/tests/fake_github/fake_github.py" \
  --hosts "$web_host,$api_host" --fixtures "$fixtures"; }
fake_pid=$FAKE_PID
read -r -t 30 ready <&"${FAKE[0]}" || fail "the GitHub stand-in did not start"
fake_port=$(field "$ready" 'a["port"]')
fake_ca=$(field "$ready" 'a["ca"]')
# The test seams of this build: requests for the GitHub hosts go to the stand-in's port, and the
# stand-in's CA is the one trusted. The URLs themselves stay https://$web_host/...
export PELLOW_TEST_CONNECT_TO="$web_host:443:127.0.0.1:$fake_port,$api_host:443:127.0.0.1:$fake_port"
export PELLOW_TEST_CAINFO="$fake_ca"
note "The stand-in listens on 127.0.0.1:$fake_port with a certificate for $web_host and \
$api_host from a CA it made for this run. github-helper is the test-seam build: it is told \
(PELLOW_TEST_CONNECT_TO, PELLOW_TEST_CAINFO) to connect there and to trust that CA."
# stand_in COMMAND-JSON: one scripted command to the stand-in; its answer in $stand_in_answer.
stand_in() {
  printf '%s\n' "$1" >&"${FAKE[1]}"
  read -r -t 10 stand_in_answer <&"${FAKE[0]}" || fail "the GitHub stand-in stopped answering"
  case $stand_in_answer in *'"error"'*) fail "stand-in: $stand_in_answer" ;; esac
}
route() { stand_in "{\"op\":\"route\",\"route\":$1}"; }

say "Nobody is signed in yet"
ask '{"operation":"status"}'

say "Sign-in, step 1: \"begin\" asks GitHub for a device code"
route '{"method":"POST","path":"/login/device/code","body_file":"demo-device-code.json"}'
ask '{"operation":"begin"}'
code=$(field "$answer" 'json.dumps(a["ok"], separators=(",", ":"))')
interval=$(field "$answer" 'a["ok"]["interval"]')
note "The app now shows: \"Open $(field "$answer" 'a["ok"]["verificationURL"]') and enter the \
code $(field "$answer" 'a["ok"]["userCode"]')\". It keeps the device-code object and hands it back \
with every \"poll\"."

say "Sign-in, step 2: \"poll\" every ${interval} s until the user has approved"
note "The stand-in answers \"authorization_pending\" twice, as GitHub does while the user is \
still typing the code, and then approves: it hands out a token and the account behind it."
route '{"method":"POST","path":"/login/oauth/access_token","times":2,"body":"{\"error\":\"authorization_pending\"}"}'
route '{"method":"POST","path":"/login/oauth/access_token","times":1,"body_file":"token-expiring.json"}'
route '{"method":"GET","path":"/user","body_file":"user.json"}'
status=''
for attempt in $(seq 10); do
  sleep "$interval"
  ask "{\"operation\":\"poll\",\"code\":$code}"
  status=$(field "$answer" 'a.get("ok", {}).get("status", "")')
  case $status in
    authorized) break ;;
    slowDown) interval=$(field "$answer" 'a["ok"]["interval"]') ;;
    pending) ;;
    *) fail "the sign-in did not complete" ;;
  esac
done
[ "$status" = authorized ] || fail "the stand-in never approved the sign-in"
credential=$(field "$answer" 'json.dumps(a["ok"]["credential"], separators=(",", ":"))')
note "Poll $attempt was approved. The credential object is not stored yet: the app decides."

say "Sign-in, step 3: \"save\" stores the credential, \"status\" reports the account"
ask "{\"operation\":\"save\",\"credential\":$credential}"
ask '{"operation":"status"}'
item="$XDG_DATA_HOME/PellowGitHub/Keychain/com.pemberhollo.pellow.github.v1+github-app.item"
note "This session has no desktop keyring (no session bus), so the credential is one private \
file, readable by its owner only:"
ls -l "$item" | sed "s|$work|\$DEMO|" | show

say "Check the repository the user typed: \"repository\""
ask '{"operation":"repository","repository":"https://github.com/octocat/notes"}'
remote=$(field "$answer" 'a["ok"]["remote"]')
note "The answer carries the canonical name, the default branch and the address to clone: $remote"

say "List what the GitHub App may reach: \"installations\", then \"repositories\" of one"
ask '{"operation":"installations"}'
installation=$(field "$answer" 'a["ok"]["items"][0]["id"]')
ask "{\"operation\":\"repositories\",\"installation\":$installation}"
ask "{\"operation\":\"repositories\",\"installation\":$installation,\"page\":2}"
note "Each answer says whether another page follows (\"hasMore\")."

# ---------------------------------------------------------------------------------------------
chapter "git over HTTPS with github-helper as its credential helper"

account=$(field "$credential" 'a["accountID"]')
helper_config="$bin/github-helper credential $account"
git_ok=1
# Taken by the end-to-end tests is fine: the git server waits for its turn.
if ! reason=$(python3 -c '
import errno, socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", 443))
except OSError as error:
    if error.errno != errno.EADDRINUSE:
        print(error.strerror)
        raise SystemExit(1)'); then
  git_ok=0
  say "Skipped: git needs 127.0.0.1:443 ($reason)"
  note "git sends the port along with the host name when it is not 443, and github-helper answers \
only for the plain GitHub web host, so the git server must listen on 127.0.0.1:443. Binding a port \
below 1024 needs root (or CAP_NET_BIND_SERVICE), and nothing else may listen there; run \
'make demo' as root to see git at work."
fi

if [ "$git_ok" -eq 1 ]; then
  say "Start a git server over HTTPS that knows only the current access token"
  repos="$work/git-server"
  mkdir -p "$repos/octocat" "$work/seed"
  git init -q --bare -b main "$repos/octocat/notes.git"
  git -C "$repos/octocat/notes.git" config http.receivepack true
  cat >"$GIT_CONFIG_GLOBAL" <<EOF
[user]
	name = Pellow Demo
	email = demo@example.invalid
EOF
  git init -q -b main "$work/seed"
  echo "# Notes" >"$work/seed/README.md"
  git -C "$work/seed" add README.md
  git -C "$work/seed" commit -q -m "First note"
  git -C "$work/seed" push -q "$repos/octocat/notes.git" main
  token_file="$work/server-token"
  field "$credential" 'a["accessToken"]' >"$token_file"
  mkfifo "$work/git-server.in"
  python3 "$root/tests/git_server/git_https_server.py" --root "$repos" --token-file "$token_file" \
    --hosts "$web_host" --log "$work/git-server.log" <"$work/git-server.in" >"$work/git-server.out" &
  git_pid=$!
  exec {git_in}>"$work/git-server.in"
  # Up to five minutes: while the end-to-end tests hold port 443 the server waits for it.
  for _ in $(seq 3000); do [ -s "$work/git-server.out" ] && break; sleep 0.1; done
  read -r ready <"$work/git-server.out" || fail "the git server did not start"
  git_ca=$(field "$ready" 'a["ca"]')
  # The stand-in's wiring only: github.com resolves to loopback and its CA is trusted. None of
  # this is what the app configures.
  git config --global http.curloptResolve "$web_host:443:127.0.0.1"
  git config --global http.sslCAInfo "$git_ca"
  note "It serves $web_host/octocat/notes.git with git's own http-backend and asks for Basic \
authentication: user \"x-access-token\", password = the current token."

  say "Clone with github-helper as the credential helper"
  note "These settings are all the app configures; --config stores them in the clone:"
  shown_command git clone --config credential.helper= --config "'credential.helper=$helper_config'" \
    --config credential.useHttpPath=true "$remote" notes
  git clone --config credential.helper= --config "credential.helper=$helper_config" \
    --config credential.useHttpPath=true "$remote" "$work/notes" 2>&1 | show || fail "git clone failed"
  note "The clone's own configuration:"
  git -C "$work/notes" config --local --get-regexp '^credential' | show

  say "What git asks and what github-helper answers"
  request=$(printf 'protocol=https\nhost=%s\npath=octocat/notes.git\n' "$web_host")
  shown_command "printf 'protocol=https\\nhost=$web_host\\npath=octocat/notes.git\\n' | github-helper credential $account get"
  printf '%s\n' "$request" | "$bin/github-helper" credential "$account" get | show

  say "Commit a note and push"
  printf 'Shopping: milk, bread\n' >"$work/notes/shopping.md"
  git -C "$work/notes" add shopping.md
  git -C "$work/notes" commit -q -m "Add shopping list"
  shown_command git push origin main
  git -C "$work/notes" push origin main 2>&1 | show || fail "git push failed"

  say "Eight hours later: the access token has expired"
  note "The demo stands in for the passing time by saving the same credential with an expiry an \
hour in the past. The refresh token is still good. From now on the git server accepts only the \
token that GitHub hands out on renewal."
  expired=$(python3 -c '
import json, sys, time
c = json.loads(sys.argv[1])
c["expiresAt"] = time.time() - 978307200 - 3600  # seconds since 2001-01-01
print(json.dumps(c, separators=(",", ":")))' "$credential")
  ask "{\"operation\":\"save\",\"credential\":$expired}"
  renewed=$(field "$(cat "$fixtures/demo-token-renewed.json")" 'a["access_token"]')
  printf '%s' "$renewed" >"$token_file"
  stand_in '{"op":"reset"}'
  route '{"method":"POST","path":"/login/oauth/access_token","body_file":"demo-token-renewed.json"}'

  say "Commit another note and push: the token is renewed on the way"
  printf 'Call the plumber on Monday\n' >"$work/notes/todo.md"
  git -C "$work/notes" add todo.md
  git -C "$work/notes" commit -q -m "Add a to-do"
  shown_command git push origin main
  git -C "$work/notes" push origin main 2>&1 | show || fail "git push with renewal failed"
  stand_in '{"op":"requests"}'
  note "What the GitHub stand-in received during that push:"
  field "$stand_in_answer" '"\n".join(r["method"] + " https://" + r["host"] + r["path"] + "  " + re.sub("(refresh_token=.{8})[^&]*", r"\1...", r["body"]) for r in a["requests"])' | show
  note "The renewed credential is stored: the next request from git is answered with it, \
without another renewal."
  printf '%s\n' "$request" | "$bin/github-helper" credential "$account" get | show
  note "The notes repository on the server:"
  git --git-dir "$repos/octocat/notes.git" log --format='%h %s' main | show
  note "Passwords the server accepted, in order, with the number of requests that used each:"
  python3 -c '
import json, sys
seen = []
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry["status"] != 401 and (not seen or seen[-1][0] != entry["password"]):
        seen.append([entry["password"], 0])
    if entry["status"] != 401:
        seen[-1][1] += 1
for password, count in seen:
    print("%s  (%d requests)" % (password, count))' "$work/git-server.log" | show

  exec {git_in}>&-
  wait "$git_pid" 2>/dev/null || true
  git_in='' git_pid=''
fi

say "Back in the app: sign out with \"disconnect\""
ask '{"operation":"disconnect"}'
ask '{"operation":"status"}'

# ---------------------------------------------------------------------------------------------
chapter "Verifying, connecting and launching the suite apps with suite-setup-helper"

say "Make the six suite apps as signed bundles"
anchor="$build/veltra-dev-anchor"
[ -f "$anchor/anchor.key" ] || fail "this build has a release trust anchor; the demo signs with \
the development anchor that a build without VELTRA_TRUST_ANCHOR makes"
suite="$work/suite"
"$root/tools/veltra-demo-bundles.sh" "$build" "$suite" >/dev/null ||
  fail "could not make the signed bundles with the anchor in $anchor"
apps="$suite/apps" registry="$suite/registry"
note "Each bundle is signed by veltra-codesign with a code-signing certificate of the suite \
team, issued by this build's development trust anchor ($anchor):"
shown_command veltra-codesign --key team.key --cert team.pem "\$DEMO/suite/apps/Sorel.app"
note "A bundle, its manifest and the detached CMS signature over the manifest:"
(cd "$apps" && find Sorel.app | sort) | show
python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), indent=2))' \
  "$apps/Sorel.app/Contents/_CodeSignature/CodeResources.json" | show
note "openssl checks the same signature against the anchor:"
openssl cms -verify -binary -inform DER -purpose any -out /dev/null \
  -in "$apps/Sorel.app/Contents/_CodeSignature/CodeResources.p7s" \
  -content "$apps/Sorel.app/Contents/_CodeSignature/CodeResources.json" \
  -CAfile "$anchor/anchor.pem" 2>&1 | show
note "The apps folder holds all six; the registry folder is private to this demo, so the helper \
runs isolated: it looks for the other apps only next to Pellow."
ls "$apps" | show

# suite ARGS...: runs suite-setup-helper for the Pellow bundle and the demo registry; shows its
# exact output and exit status, and leaves the output in $answer.
suite() {
  local status=0
  shown_command suite-setup-helper --app "$apps/Pellow.app" --registry "$registry" "$@"
  answer=$("$bin/suite-setup-helper" --app "$apps/Pellow.app" --registry "$registry" "$@") || status=$?
  printf '%s\n' "$answer" | show
  printf '     (exit %d)\n' "$status"
  return "$status"
}
# A readable table of an answer's apps.
table() {
  field "$answer" '"\n".join("%-8s %-26s added=%-5s running=%s" % (x["name"], x["bundleId"], str(x["added"]).lower(), str(x["running"]).lower()) for x in a["apps"]) or "(no apps)"' | show
}

say "All installed suite apps besides Pellow: --available"
suite --available || fail "--available failed"
table

say "Connect Pellow with Sorel: --add"
suite --add com.pemberhollo.sorel || fail "--add failed"
table

say "The connected apps (what Pellow lists by default, without the alert)"
suite || fail "the connected-apps listing failed"
table

say "Start Sorel in the background: --launch-destination"
suite --launch-destination com.pemberhollo.sorel || fail "--launch-destination failed"
table
note "The process it started, running Sorel's executable from its bundle:"
for exe in /proc/[0-9]*/exe; do
  target=$(readlink "$exe" 2>/dev/null) || continue
  case $target in "$apps"/*)
    pid=${exe#/proc/}; pid=${pid%/exe}
    printf 'pid %s  %s\n' "$pid" "${target//$work/\$DEMO}" ;;
  esac
done | show

say "The consent file it leaves in the registry folder"
ls -la "$registry/.suite-setup" | sed "s|$work|\$DEMO|" | tail -n +2 | show
python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), indent=2))' \
  "$registry/.suite-setup/consent-v1.json" | show
note "Shared by every suite app that uses this registry. Approving one pair switched the suite \
on for approved pairs only (\"pairOnly\"): every other pair of the six suite apps is blocked \
until it is approved in turn. \"approvedAt\" is the moment, in milliseconds since 1970."

say "A bundle that was changed after signing is not a suite app any more"
printf 'tampered\n' >>"$apps/Kesta.app/Contents/Resources/about.txt"
suite --available || fail "--available failed"
table
note "Kesta is gone from the list: its files no longer match the signed manifest."

say "Without --app and --registry the helper fails with status 1 and prints nothing"
status=0
out=$("$bin/suite-setup-helper") || status=$?
shown_command suite-setup-helper
printf '     output: "%s"  (exit %d)\n' "$out" "$status"
[ "$status" -eq 1 ] && [ -z "$out" ] || fail "expected status 1 and no output"

# ---------------------------------------------------------------------------------------------
chapter "A suite app built against the SDK: the example Sorel"

sdk="$build/sdk"
sorel_ok=0
say "Install this build's SDK into $sdk and build the example app against it"
if ! "$root/tests/sdk/sdk-check.sh" install "$build" "$sdk" >"$work/sdk-install.log" 2>&1; then
  note "Skipped: $(tail -n 1 "$work/sdk-install.log")"
else
  note "Headers, static libraries, CMake and pkg-config packages of both libraries, beside the \
helpers and their modules:"
  (cd "$sdk" && find include lib libexec -mindepth 1 -maxdepth 2 | sort) | show
  shown_command cmake -S examples/sorel -B "\$DEMO/sorel-build" -DCMAKE_PREFIX_PATH="$sdk"
  shown_command cmake --build "\$DEMO/sorel-build"
  "$root/tests/sdk/sdk-check.sh" example "$root" "$sdk" "$work/sorel-build" \
    >"$work/sorel-build.log" 2>&1 || fail "the example did not build (see $work/sorel-build.log)"
  note "examples/sorel uses nothing of this tree: find_package(VeltraSuiteSetup) and GTK 3. It \
runs the background reconcile with an executor that puts reconcile on the GTK main loop."

  say "Sign Sorel into the user's Applications folder, beside Pellow, and connect the two"
  shared="$HOME/.local/share/VeltraIntegration/registry/v1"
  (umask 077 && mkdir -p "$shared" "$HOME/Applications")
  cp -R "$work/sorel-build/Sorel.app" "$apps/Pellow.app" "$HOME/Applications/"
  shown_command veltra-codesign --key team.key --cert team.pem --anchor anchor.pem \
    "\$DEMO/home/Applications/Sorel.app"
  "$sdk/bin/veltra-codesign" --key "$suite/pki/team.key" --cert "$suite/pki/team.pem" \
    --anchor "$anchor/anchor.pem" "$HOME/Applications/Sorel.app" ||
    fail "veltra-codesign could not sign Sorel"
  note "The registry is now the one all suite apps of this user share, \
~/.local/share/VeltraIntegration/registry/v1, where Sorel looks by default."
  registry="$shared" apps_before="$apps" apps="$HOME/Applications"
  # The Sorel started above still runs (a stand-in that stays two minutes); with the shared
  # registry any genuine copy counts as running, and the helper would not start this one.
  for exe in /proc/[0-9]*/exe; do
    case $(readlink "$exe" 2>/dev/null) in "$apps_before"/*)
      pid=${exe#/proc/}; kill "${pid%/exe}" 2>/dev/null ;;
    esac
  done
  suite --add com.pemberhollo.sorel || fail "--add failed"
  table

  say "Start Sorel in the background, as Pellow does, on a private X display"
  Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/xvfb.display" ] && break; sleep 0.1; done
  [ -s "$work/xvfb.display" ] || fail "Xvfb did not start (see $work/xvfb.log)"
  export DISPLAY=":$(head -n 1 "$work/xvfb.display")" NO_AT_BRIDGE=1
  suite --launch-destination com.pemberhollo.sorel || fail "--launch-destination failed"
  table
  window=''
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Sorel' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no Sorel window"
  title=''
  for _ in $(seq 100); do
    title=$(xdotool getwindowname "$window")
    [ "$title" != Sorel ] && break
    sleep 0.2
  done
  note "Its window, titled after the apps its first reconcile found (docs/sorel-example.png shows it):"
  printf '%s\n' "\"$title\"" | show
  [ "$title" != Sorel ] || fail "Sorel's first reconcile did not come"

  say "Quit Sorel"
  sorel_pid=''
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$HOME/Applications/Sorel.app/Contents/MacOS/Sorel" ] &&
      { sorel_pid=${exe#/proc/}; sorel_pid=${sorel_pid%/exe}; break; }
  done
  [ -n "$sorel_pid" ] || fail "Sorel is not running"
  shown_command kill -TERM "$sorel_pid"
  kill -TERM "$sorel_pid"
  for _ in $(seq 100); do kill -0 "$sorel_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$sorel_pid" 2>/dev/null && fail "Sorel did not quit"
  note "SIGTERM quits Sorel as its Quit button does: it stops the bootstrap (no reconcile after \
that), lets go of a call waiting for the main loop, and leaves the main loop."
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid='' apps="$apps_before"
  unset DISPLAY NO_AT_BRIDGE
  sorel_ok=1
fi

chapter "Done"
if [ "$git_ok" -eq 1 ]; then git_done=", git clone and two pushes (one with a renewed token)"
git_skipped=''
else git_done='' git_skipped=" (git skipped: no port 443)"; fi
if [ "$sorel_ok" -eq 1 ]; then sorel_done=", and a suite app built against the SDK reconciled"
else sorel_done=''; fi
note "Both helpers did their real work: a device-flow sign-in, repository checks and \
listings$git_done, and the suite apps verified, connected and launched$sorel_done$git_skipped."
