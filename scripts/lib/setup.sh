# Shared set-up for scripts/run and scripts/test: installs what is missing on Debian 12, then the
# front-end packages. Sourced, not run.

ZELKOR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export ZELKOR_ROOT

zelkor_log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Packages the app needs to build and run.
ZELKOR_APT_BUILD=(build-essential cmake pkg-config git libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev libpq-dev libmariadb-dev freetds-dev libsodium-dev
  libarchive-dev libbrotli-dev libidn2-dev gnome-keyring dbus-daemon nodejs)
# Packages only the test suites need.
ZELKOR_APT_TEST=(libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev webkit2gtk-driver xvfb xauth dbus-x11 clang-format
  postgresql mariadb-server chromium imagemagick openssl python3 curl qpdf poppler-utils minisign desktop-file-utils)

zelkor_install_apt() {
  local missing=()
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  zelkor_log "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

zelkor_check_node() {
  local version major minor
  version=$(node --version 2>/dev/null | tr -d v)
  major=${version%%.*}
  minor=$(echo "$version" | cut -d. -f2)
  if [ -z "$version" ] || [ "$major" -lt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -lt 19 ]; }; then
    echo "Node.js 20.19 or newer is needed (found '${version:-none}')." >&2
    return 1
  fi
}

zelkor_install_npm() {
  cd "$ZELKOR_ROOT" || return 1
  # npm ci only when the lockfile changed since the last install.
  local stamp=node_modules/.zelkor-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    zelkor_log "Installing front-end packages"
    npm ci --no-audit --no-fund --loglevel=error || return 1
    cp package-lock.json "$stamp"
  fi
}

zelkor_build_ui() {
  cd "$ZELKOR_ROOT" || return 1
  zelkor_log "Building the front end"
  npx ng build --progress=false >"$ZELKOR_ROOT/build/ui-build.log" 2>&1 || { cat "$ZELKOR_ROOT/build/ui-build.log"; return 1; }
}

zelkor_build_host() {
  local preset="$1"
  cd "$ZELKOR_ROOT" || return 1
  zelkor_log "Building the host ($preset)"
  local log="$ZELKOR_ROOT/build/host-$preset.log"
  cmake --preset "$preset" >"$log" 2>&1 || { cat "$log"; return 1; }
  cmake --build --preset "$preset" -j "$(nproc)" >>"$log" 2>&1 || { grep -E "error|Error" "$log" | head -40; return 1; }
}
