# Where the checks' npm modules are fetched to, as their lock files name
# them: the user's cache, outside the project, one folder a lock file. The
# web check's DevTools client (tests/web) and the documents' Hjson parser
# (tests/docs). Sourced by scripts/test, which fetches them, bench/run and
# scripts/check-docs, which use them.
modules_dir() {
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/veldrask/$1-$(sha256sum "tests/$1/package-lock.json" | cut -c1-16)"
}
web_modules_dir() { modules_dir web; }
docs_modules_dir() { modules_dir docs; }
