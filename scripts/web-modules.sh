# Where the web check's DevTools client is fetched to, as its lock file
# names it: the user's cache, outside the project, one folder a lock file.
# Sourced by scripts/test, which fetches it, and bench/run, which uses it.
web_modules_dir() {
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/veldrask/web-$(sha256sum tests/web/package-lock.json | cut -c1-16)"
}
