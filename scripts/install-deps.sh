#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent and quick when all is there.
set -euo pipefail

packages=(
  # build
  cmake make g++ pkg-config
  php8.2-dev php8.2-cli php8.2-cgi php8.2-fpm php8.2-opcache
  # the engine-bound tests and the stubs: the embedded engine, and the parser gen_stub.php needs
  libphp8.2-embed php-parser
  libprotobuf-dev protobuf-compiler libprotoc-dev libzmq3-dev libre2-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  # tests: Debian's own python3 with its modules, and the servers the end-to-end tests start
  python3 python3-pytest python3-zmq python3-protobuf
  nginx apache2 libapache2-mod-php8.2
  # SQL capture: the database extensions, and the servers the database tests start themselves
  php8.2-sqlite3 php8.2-mysql php8.2-pgsql mariadb-server mariadb-client postgresql
  # fuzzing (tests/fuzz/run-fuzz.sh, scripts/fuzz-cache-reader.sh)
  clang-14 libclang-rt-14-dev
  # benchmarks
  wrk apache2-utils libbenchmark-dev valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# One installer at a time: parallel builds on one machine share the package database.
if [ -z "${PALLIX_DEPS_LOCKED:-}" ]; then
  exec env PALLIX_DEPS_LOCKED=1 flock /tmp/pallix-install-deps.lock "$0" "$@"
fi

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The end-to-end tests start their own nginx, Apache, php-fpm and database instances; the packaged services stay off.
for s in nginx apache2 php8.2-fpm mariadb postgresql; do
  $sudo systemctl disable --now "$s" >/dev/null 2>&1 || $sudo service "$s" stop >/dev/null 2>&1 || true
done
